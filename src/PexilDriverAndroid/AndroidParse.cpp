#include "PexilDriverAndroid/AndroidParse.h"

#include "PexilADB/ADBDevice.h"

#include "PexilPlatform/Text.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>

namespace pexil::driverandroid::AndroidParse {

namespace {

bool startsWith(std::string_view text, std::string_view prefix)
{
    return text.substr(0, prefix.size()) == prefix;
}

// Splits at the first ":" into two non-empty parts.
std::optional<std::pair<std::string_view, std::string_view>> splitColon(std::string_view line)
{
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0 || colon + 1 == line.size())
        return std::nullopt;
    return std::pair { line.substr(0, colon), line.substr(colon + 1) };
}

// The run of numeric characters right after `marker`, read as an integer.
std::optional<std::int64_t> numberRunAfter(std::string_view line, std::string_view marker, bool allowMinus = false)
{
    const std::size_t at = line.find(marker);
    if (at == std::string_view::npos)
        return std::nullopt;
    std::string_view rest = line.substr(at + marker.size());
    std::int32_t i = 0;
    const auto length = static_cast<std::int32_t>(rest.size());
    std::int32_t end = 0;
    while (i < length) {
        UChar32 c = 0;
        U8_NEXT(rest.data(), i, length, c);
        const bool numeric = c >= 0 && u_getNumericValue(c) != U_NO_NUMERIC_VALUE;
        if (!numeric && !(allowMinus && c == '-'))
            break;
        end = i;
    }
    if (end == 0)
        return std::nullopt;
    return integer(rest.substr(0, static_cast<std::size_t>(end)));
}

std::optional<double> readDouble(std::string_view text)
{
    if (text.empty())
        return std::nullopt;
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

} // namespace

std::vector<std::string_view> lines(std::string_view text)
{
    std::vector<std::string_view> result = adb::splitLines(text);
    std::erase_if(result, [](std::string_view line) { return line.empty(); });
    return result;
}

std::string_view trimSpaces(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

std::optional<std::int64_t> integer(std::string_view text)
{
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    if (text.empty() || text.front() == '+' || text == "-")
        return std::nullopt;
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

std::map<std::string, std::string> properties(std::string_view text)
{
    std::map<std::string, std::string> result;
    std::optional<std::pair<std::string, std::string>> pending;
    auto store
        = [&](std::string name, std::string value) { result.insert_or_assign(std::move(name), std::move(value)); };
    constexpr std::string_view marker = "]: [";
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find('\n', start);
        const std::string_view line
            = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        const std::size_t at = line.find(marker);
        if (startsWith(line, "[") && at != std::string_view::npos) {
            if (pending)
                store(pending->first, pending->second);
            pending.reset();
            std::string name(line.substr(1, at - 1));
            std::string rest(line.substr(at + marker.size()));
            if (!rest.empty() && rest.back() == ']') {
                rest.pop_back();
                store(std::move(name), std::move(rest));
            } else {
                pending.emplace(std::move(name), std::move(rest));
            }
        } else if (pending) {
            pending->second += "\n";
            pending->second += line;
            if (pending->second.back() == ']') {
                pending->second.pop_back();
                store(pending->first, pending->second);
                pending.reset();
            }
        }
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
    if (pending)
        store(pending->first, pending->second);
    return result;
}

std::optional<Size> wmSize(std::string_view text)
{
    std::optional<Size> override;
    std::optional<Size> physical;
    for (const std::string_view line : lines(text)) {
        const auto parts = splitColon(line);
        if (!parts)
            continue;
        const std::string_view value = trimSpaces(parts->second);
        std::vector<std::int64_t> numbers;
        bool unreadable = false;
        std::size_t start = 0;
        for (;;) {
            const std::size_t x = value.find('x', start);
            const std::string_view piece
                = value.substr(start, x == std::string_view::npos ? std::string_view::npos : x - start);
            if (!piece.empty()) {
                if (auto number = integer(piece))
                    numbers.push_back(*number);
                else
                    unreadable = true;
            }
            if (x == std::string_view::npos)
                break;
            start = x + 1;
        }
        (void)unreadable;
        if (numbers.size() != 2)
            continue;
        const Size size { numbers[0], numbers[1] };
        if (parts->first.find("Override") != std::string_view::npos)
            override = size;
        else
            physical = size;
    }
    return override ? override : physical;
}

std::optional<std::int64_t> wmDensity(std::string_view text)
{
    std::optional<std::int64_t> override;
    std::optional<std::int64_t> physical;
    for (const std::string_view line : lines(text)) {
        const auto parts = splitColon(line);
        if (!parts)
            continue;
        const auto value = integer(trimSpaces(parts->second));
        if (!value)
            continue;
        if (parts->first.find("Override") != std::string_view::npos)
            override = value;
        else
            physical = value;
    }
    return override ? override : physical;
}

std::optional<std::int64_t> rotation(std::string_view text)
{
    for (std::string_view line : lines(text)) {
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
            line.remove_prefix(1);
        constexpr std::string_view surface = "SurfaceOrientation:";
        if (startsWith(line, surface))
            return integer(trimSpaces(line.substr(surface.size())));
        if (startsWith(line, "Viewport INTERNAL: displayId=0,") && line.find(" orientation=") != std::string_view::npos)
            if (auto value = numberRunAfter(line, " orientation="))
                return value;
        if (line.find("mCurrentRotation=ROTATION_") != std::string_view::npos)
            if (auto value = numberRunAfter(line, "mCurrentRotation=ROTATION_"))
                return *value / 90;
        if (line.find("mRotation=") != std::string_view::npos)
            if (auto value = numberRunAfter(line, "mRotation="))
                return value;
    }
    return std::nullopt;
}

std::optional<std::string> versionName(std::string_view text)
{
    constexpr std::string_view marker = "versionName=";
    for (const std::string_view line : lines(text)) {
        const std::string_view trimmed = trimSpaces(line);
        if (startsWith(trimmed, marker))
            return std::string(trimmed.substr(marker.size()));
    }
    return std::nullopt;
}

std::optional<std::int64_t> broadcastResult(std::string_view text)
{
    return numberRunAfter(text, "result=", true);
}

std::optional<std::string> appOpMode(std::string_view text)
{
    for (const std::string_view line : lines(text)) {
        const auto parts = splitColon(line);
        if (!parts || parts->first.find(' ') != std::string_view::npos)
            continue;
        std::string_view second = parts->second;
        while (!second.empty() && second.front() == ';')
            second.remove_prefix(1);
        const std::string_view mode = trimSpaces(second.substr(0, second.find(';')));
        for (const std::string_view known : { "allow", "deny", "ignore", "default", "foreground" })
            if (mode == known)
                return std::string(mode);
    }
    return std::nullopt;
}

Battery battery(std::string_view text)
{
    std::map<std::string, std::string, std::less<>> values;
    for (const std::string_view line : lines(text))
        if (const auto parts = splitColon(line))
            values.insert_or_assign(std::string(trimSpaces(parts->first)), std::string(trimSpaces(parts->second)));
    Battery result;
    auto find = [&](std::string_view key) -> std::optional<std::string> {
        const auto it = values.find(key);
        return it == values.end() ? std::nullopt : std::optional(it->second);
    };
    const auto level = find("level");
    const std::optional<double> raw = level ? readDouble(*level) : std::nullopt;
    if (raw) {
        const auto scaleText = find("scale");
        const std::optional<double> scale = scaleText ? readDouble(*scaleText) : std::nullopt;
        if (scale) {
            if (*scale > 0)
                result.level = std::clamp(*raw / *scale, 0.0, 1.0);
        } else {
            result.level = std::clamp(*raw / 100, 0.0, 1.0);
        }
    }
    if (const auto status = find("status"))
        if (const auto code = integer(*status))
            result.charging = *code == 2 || *code == 5;
    return result;
}

std::optional<std::string> resolvedComponent(std::string_view text)
{
    std::optional<std::string> found;
    for (const std::string_view line : lines(text)) {
        const std::string_view trimmed = trimSpaces(line);
        if (trimmed.find('/') != std::string_view::npos && trimmed.find(' ') == std::string_view::npos)
            found = std::string(trimmed);
    }
    return found;
}

std::vector<std::string> packages(std::string_view text)
{
    std::vector<std::string> names;
    constexpr std::string_view marker = "package:";
    for (const std::string_view line : lines(text)) {
        if (!startsWith(line, marker))
            continue;
        std::string_view rest = line.substr(marker.size());
        while (!rest.empty() && rest.front() == ' ')
            rest.remove_prefix(1);
        const std::string_view name = rest.substr(0, rest.find(' '));
        if (!name.empty())
            names.emplace_back(name);
    }
    return names;
}

std::optional<std::string> amFailure(const adb::ShellResult& result)
{
    const std::string text = result.output() + "\n" + result.errorOutput();
    for (const std::string_view line : lines(text)) {
        const std::string_view trimmed = trimSpaces(line);
        if (startsWith(trimmed, "Error") || trimmed.find("Exception") != std::string_view::npos)
            return std::string(trimmed);
    }
    if (result.exitCode != 0)
        return platform::trimmingWhitespaceAndNewlines(text);
    return std::nullopt;
}

} // namespace pexil::driverandroid::AndroidParse
