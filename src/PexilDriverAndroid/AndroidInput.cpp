#include "PexilDriverAndroid/AndroidInput.h"

#include "PexilADB/ShellProtocol.h"
#include "PexilModel/PexilError.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace pexil::driverandroid {

model::Point TouchStroke::position(std::int64_t t) const
{
    if (samples.empty())
        return {};
    if (t <= samples.front().t)
        return { samples.front().x, samples.front().y };
    for (std::size_t k = 1; k < samples.size(); ++k) {
        const Sample& next = samples[k];
        if (next.t < t)
            continue;
        const Sample& previous = samples[k - 1];
        const double span = static_cast<double>(next.t - previous.t);
        const double fraction = span > 0 ? static_cast<double>(t - previous.t) / span : 0;
        return { previous.x + (next.x - previous.x) * fraction, previous.y + (next.y - previous.y) * fraction };
    }
    return { samples.back().x, samples.back().y };
}

namespace AndroidInput {

model::Point pixel(model::Point normalized, double width, double height)
{
    auto clamp = [](double value, double size) {
        if (std::isnan(value))
            return 0.0;
        return std::max(0.0, std::min(value * size, size - 1));
    };
    return { clamp(normalized.x, width), clamp(normalized.y, height) };
}

std::vector<TouchStroke> gesture(const std::vector<model::GesturePath>& paths, double width, double height)
{
    std::vector<TouchStroke> strokes;
    for (const model::GesturePath& path : paths) {
        TouchStroke stroke;
        const std::int64_t duration = std::max<std::int64_t>(path.durationMs, 1);
        const std::size_t n = path.points.size();
        for (std::size_t j = 0; j < n; ++j) {
            const std::int64_t t
                = n == 1 ? 0 : duration * static_cast<std::int64_t>(j) / static_cast<std::int64_t>(n - 1);
            const model::Point p = pixel(path.points[j], width, height);
            stroke.samples.push_back({ p.x, p.y, t });
        }
        if (n == 1)
            stroke.samples.push_back({ stroke.samples[0].x, stroke.samples[0].y, duration });
        strokes.push_back(std::move(stroke));
    }
    return strokes;
}

std::optional<KeyCode> keyCode(std::string_view character)
{
    if (character.size() != 1 || static_cast<unsigned char>(character[0]) > 127)
        return std::nullopt;
    const char c = character[0];
    if (c >= 'a' && c <= 'z')
        return KeyCode { 29 + (c - 'a'), false };
    if (c >= 'A' && c <= 'Z')
        return KeyCode { 29 + (c - 'A'), true };
    if (c >= '0' && c <= '9')
        return KeyCode { 7 + (c - '0'), false };
    if (c == ' ')
        return KeyCode { 62, false };
    return std::nullopt;
}

std::int64_t metaState(model::Modifiers modifiers)
{
    std::int64_t bits = 0;
    if (modifiers.contains(model::Modifiers::shift))
        bits |= 0x41;
    if (modifiers.contains(model::Modifiers::option))
        bits |= 0x12;
    if (modifiers.contains(model::Modifiers::control))
        bits |= 0x3000;
    if (modifiers.contains(model::Modifiers::command))
        bits |= 0x30000;
    if (modifiers.contains(model::Modifiers::globe))
        bits |= 0x8;
    return bits;
}

} // namespace AndroidInput

namespace AndroidStrokes {

namespace {

TouchStroke stroke(std::initializer_list<TouchStroke::Sample> samples)
{
    return TouchStroke { samples };
}

} // namespace

std::vector<TouchStroke> tap(model::Point p, int count)
{
    std::vector<TouchStroke> strokes;
    for (int k = 0; k < std::max(count, 1); ++k)
        strokes.push_back(stroke({ { p.x, p.y, tapSpacing * k }, { p.x, p.y, tapSpacing * k + tapContact } }));
    return strokes;
}

std::vector<TouchStroke> longPress(model::Point p, std::int64_t durationMs)
{
    return { stroke({ { p.x, p.y, 0 }, { p.x, p.y, std::max<std::int64_t>(durationMs, 1) } }) };
}

std::vector<TouchStroke> swipe(model::Point start, model::SwipeDirection direction, double distance, model::Speed speed,
    double width, double height)
{
    model::Point end = start;
    switch (direction) {
    case model::SwipeDirection::up:
        end.y = std::max(start.y - distance, 0.0);
        break;
    case model::SwipeDirection::down:
        end.y = std::min(start.y + distance, 1.0);
        break;
    case model::SwipeDirection::left:
        end.x = std::max(start.x - distance, 0.0);
        break;
    case model::SwipeDirection::right:
        end.x = std::min(start.x + distance, 1.0);
        break;
    }
    const std::int64_t move = speed == model::Speed::slow ? 900 : speed == model::Speed::medium ? 350 : 120;
    const model::Point from = AndroidInput::pixel(start, width, height);
    const model::Point to = AndroidInput::pixel(end, width, height);
    return { stroke({ { from.x, from.y, 0 }, { to.x, to.y, move }, { to.x, to.y, move + 20 } }) };
}

std::vector<TouchStroke> drag(model::Point from, model::Point to, std::int64_t holdMs, model::Speed speed)
{
    const std::int64_t hold = std::max<std::int64_t>(holdMs, 0);
    const std::int64_t move = speed == model::Speed::slow ? 1800 : speed == model::Speed::medium ? 700 : 240;
    return { stroke({ { from.x, from.y, 0 }, { from.x, from.y, hold }, { to.x, to.y, hold + move },
        { to.x, to.y, hold + move + 100 } }) };
}

} // namespace AndroidStrokes

namespace AndroidKeys {

int namedKeyCode(model::NamedKey key)
{
    switch (key) {
    case model::NamedKey::enter:
        return 66;
    case model::NamedKey::escape:
        return 111;
    case model::NamedKey::backspace:
        return 67;
    case model::NamedKey::delete_:
        return 112;
    case model::NamedKey::tab:
        return 61;
    case model::NamedKey::space:
        return 62;
    case model::NamedKey::up:
        return 19;
    case model::NamedKey::down:
        return 20;
    case model::NamedKey::left:
        return 21;
    case model::NamedKey::right:
        return 22;
    case model::NamedKey::home:
        return 122;
    case model::NamedKey::end:
        return 123;
    case model::NamedKey::pageUp:
        return 92;
    case model::NamedKey::pageDown:
        return 93;
    }
    return 0;
}

int buttonKeyCode(model::HardwareButton button)
{
    switch (button) {
    case model::HardwareButton::home:
        return 3;
    case model::HardwareButton::volumeUp:
        return 24;
    case model::HardwareButton::volumeDown:
        return 25;
    case model::HardwareButton::back:
        return 4;
    case model::HardwareButton::recents:
        return 187;
    case model::HardwareButton::power:
        return 26;
    default:
        throw model::PexilError(model::PexilErrorCode::capabilityUnsupported,
            "the " + std::string(rawValue(button)) + " button is not supported on Android", false, std::nullopt);
    }
}

std::vector<std::vector<std::string>> shellPresses(int keyCode, std::int64_t meta, int repeatCount, std::int64_t holdMs)
{
    if (meta != 0)
        throw model::PexilError(model::PexilErrorCode::capabilityUnsupported,
            "modifier keys need the Pexil automation service", false, std::nullopt);
    std::vector<std::vector<std::string>> presses;
    for (int i = 0; i < repeatCount; ++i)
        presses.push_back(ShellInput::keyPress(keyCode, holdMs));
    return presses;
}

} // namespace AndroidKeys

namespace ShellTouch {

std::string script(std::vector<TouchStroke> strokes)
{
    std::erase_if(strokes, [](const TouchStroke& s) { return s.samples.empty(); });
    std::stable_sort(strokes.begin(), strokes.end(),
        [](const TouchStroke& a, const TouchStroke& b) { return a.samples.front().t < b.samples.front().t; });
    std::vector<std::string> commands;
    std::optional<std::int64_t> previousEnd;
    for (const TouchStroke& stroke : strokes) {
        const TouchStroke::Sample& first = stroke.samples.front();
        const TouchStroke::Sample& last = stroke.samples.back();
        if (previousEnd) {
            if (first.t < *previousEnd)
                throw model::PexilError(model::PexilErrorCode::capabilityUnsupported,
                    "multi-touch needs the Pexil automation service or scrcpy", false, std::nullopt);
            if (first.t > *previousEnd)
                commands.push_back(fmt::format("sleep {:.3f}", static_cast<double>(first.t - *previousEnd) / 1000));
        }
        const long x0 = std::lround(first.x);
        const long y0 = std::lround(first.y);
        const bool onePoint = std::all_of(stroke.samples.begin(), stroke.samples.end(),
            [&](const TouchStroke::Sample& s) { return std::lround(s.x) == x0 && std::lround(s.y) == y0; });
        const std::int64_t duration = last.t - first.t;
        if (onePoint && duration <= 199)
            commands.push_back(fmt::format("input tap {} {}", x0, y0));
        else
            commands.push_back(fmt::format("input swipe {} {} {} {} {}", x0, y0, std::lround(last.x),
                std::lround(last.y), std::max<std::int64_t>(duration, 1)));
        previousEnd = last.t;
    }
    std::string line;
    for (std::size_t i = 0; i < commands.size(); ++i)
        line += (i > 0 ? "; " : "") + commands[i];
    return line;
}

} // namespace ShellTouch

namespace ShellInput {

std::string command(const std::vector<std::string>& arguments)
{
    std::vector<std::string> words { "input" };
    words.insert(words.end(), arguments.begin(), arguments.end());
    return adb::Shell::command(words);
}

std::string name(const std::vector<std::string>& arguments)
{
    return "input " + (arguments.empty() ? std::string() : arguments.front());
}

std::string escapeText(std::string_view text)
{
    std::string percent;
    for (const char c : text)
        percent += c == '%' ? std::string("\\%") : std::string(1, c);
    std::string escaped;
    for (const char c : percent)
        escaped += c == ' ' ? std::string("%s") : std::string(1, c);
    return escaped;
}

std::vector<std::vector<std::string>> typing(std::string_view text, bool clearFirst, bool submit)
{
    if (std::any_of(text.begin(), text.end(), [](char c) { return c < 0x20 || c > 0x7E; }))
        throw model::PexilError(model::PexilErrorCode::capabilityUnsupported,
            "without the Pexil keyboard this device can only type printable ASCII", false, std::nullopt);
    std::vector<std::vector<std::string>> steps;
    if (clearFirst) {
        steps.push_back({ "keycombination", "113", "29" });
        steps.push_back({ "keyevent", "67" });
    }
    const std::string escaped = escapeText(text);
    if (!escaped.empty())
        steps.push_back({ "text", escaped });
    if (submit)
        steps.push_back({ "keyevent", "66" });
    return steps;
}

std::vector<std::string> keyPress(int keyCode, std::int64_t holdMs)
{
    std::vector<std::string> arguments { "keyevent" };
    if (holdMs >= 500)
        arguments.push_back("--longpress");
    arguments.push_back(std::to_string(keyCode));
    return arguments;
}

} // namespace ShellInput

} // namespace pexil::driverandroid
