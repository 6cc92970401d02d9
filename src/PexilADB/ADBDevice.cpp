#include "PexilADB/ADBDevice.h"

#include <array>
#include <charconv>
#include <utility>

namespace pexil::adb {

namespace {

constexpr std::array<std::pair<ADBDevice::State::Kind, std::string_view>, 11> kindNames { {
    { ADBDevice::State::Kind::device, "device" },
    { ADBDevice::State::Kind::offline, "offline" },
    { ADBDevice::State::Kind::unauthorized, "unauthorized" },
    { ADBDevice::State::Kind::authorizing, "authorizing" },
    { ADBDevice::State::Kind::connecting, "connecting" },
    { ADBDevice::State::Kind::recovery, "recovery" },
    { ADBDevice::State::Kind::sideload, "sideload" },
    { ADBDevice::State::Kind::bootloader, "bootloader" },
    { ADBDevice::State::Kind::rescue, "rescue" },
    { ADBDevice::State::Kind::noPermissions, "noPermissions" },
    { ADBDevice::State::Kind::other, "other" },
} };

bool carriesText(ADBDevice::State::Kind kind)
{
    return kind == ADBDevice::State::Kind::noPermissions || kind == ADBDevice::State::Kind::other;
}

// A base-10 signed 64-bit integer with an optional sign and nothing else.
std::optional<std::int64_t> parseInteger(std::string_view text)
{
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    if (text.empty() || (text.front() == '-' && text.size() == 1) || (text.front() == '+'))
        return std::nullopt;
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

bool startsWith(std::string_view text, std::string_view prefix)
{
    return text.substr(0, prefix.size()) == prefix;
}

} // namespace

std::vector<std::string_view> splitLines(std::string_view text)
{
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    std::size_t i = 0;
    auto cut = [&](std::size_t breakLength) {
        lines.push_back(text.substr(start, i - start));
        i += breakLength;
        start = i;
    };
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '\n' || c == '\v' || c == '\f')
            cut(1);
        else if (c == '\r')
            cut(i + 1 < text.size() && text[i + 1] == '\n' ? 2 : 1);
        else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x85)
            cut(2);
        else if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80
            && (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9))
            cut(3);
        else
            ++i;
    }
    lines.push_back(text.substr(start));
    return lines;
}

std::string_view caseName(ADBDevice::State::Kind kind)
{
    for (const auto& [candidate, name] : kindNames)
        if (candidate == kind)
            return name;
    return "other";
}

ADBDevice::State::State(std::string_view text)
    : kind_(Kind::other)
    , text_(text)
{
    if (startsWith(text, "no permissions")) {
        kind_ = Kind::noPermissions;
        return;
    }
    for (const auto& [kind, name] : kindNames) {
        if (!carriesText(kind) && name == text) {
            kind_ = kind;
            text_.clear();
            return;
        }
    }
}

std::string ADBDevice::State::description() const
{
    std::string result(caseName(kind_));
    if (!carriesText(kind_))
        return result;
    result += "(\"";
    for (const char c : text_) {
        if (c == '"' || c == '\\')
            result += '\\';
        result += c;
    }
    result += "\")";
    return result;
}

std::vector<ADBDevice> ADBDevice::parseList(std::string_view text)
{
    std::vector<ADBDevice> devices;
    for (const std::string_view line : splitLines(text)) {
        if (line.empty())
            continue;
        if (auto device = parseLine(line))
            devices.push_back(std::move(*device));
    }
    return devices;
}

std::optional<ADBDevice> ADBDevice::parseLine(std::string_view line)
{
    std::vector<std::string_view> words;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
            ++i;
        const std::size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t')
            ++i;
        if (i > start)
            words.push_back(line.substr(start, i - start));
    }
    // Other horizontal white space at the ends (trimmed before splitting).
    if (!words.empty()) {
        auto trim = [](std::string_view& word) {
            while (!word.empty() && (word.front() == '\r' || word.front() == '\n'))
                word.remove_prefix(1);
            while (!word.empty() && (word.back() == '\r' || word.back() == '\n'))
                word.remove_suffix(1);
        };
        trim(words.front());
        trim(words.back());
        std::erase_if(words, [](std::string_view word) { return word.empty(); });
    }
    if (words.size() < 2)
        return std::nullopt;

    ADBDevice device { .serial = std::string(words[0]), .state = State(words[1]) };
    std::size_t details = 2;
    if (words[1] == "no" && words.size() >= 3 && startsWith(words[2], "permissions")) {
        std::size_t end = 2;
        while (end < words.size() && !startsWith(words[end], "usb:") && !startsWith(words[end], "product:")
            && !startsWith(words[end], "transport_id:"))
            ++end;
        std::string text;
        for (std::size_t k = 1; k < end; ++k) {
            if (k > 1)
                text += ' ';
            text += words[k];
        }
        device.state = State::noPermissions(std::move(text));
        details = end;
    }
    for (std::size_t k = details; k < words.size(); ++k) {
        const std::string_view word = words[k];
        const std::size_t colon = word.find(':');
        if (colon == std::string_view::npos)
            continue;
        const std::string_view key = word.substr(0, colon);
        const std::string value(word.substr(colon + 1));
        if (key == "product")
            device.product = value;
        else if (key == "model")
            device.model = value;
        else if (key == "device")
            device.device = value;
        else if (key == "usb")
            device.usb = value;
        else if (key == "transport_id")
            device.transportID = parseInteger(value);
    }
    return device;
}

std::optional<std::int64_t> ADBDevice::emulatorConsolePort() const
{
    constexpr std::string_view prefix = "emulator-";
    if (!startsWith(serial, prefix))
        return std::nullopt;
    return parseInteger(std::string_view(serial).substr(prefix.size()));
}

bool ADBDevice::isNetwork() const
{
    if (serial.find("._adb-tls-connect._tcp") != std::string::npos)
        return true;
    if (serial.find("._adb._tcp") != std::string::npos)
        return true;
    return serial.find(':') != std::string::npos && !isEmulator();
}

void to_json(platform::JSON& json, const ADBDevice::State& state)
{
    platform::JSON payload = platform::JSON::object();
    if (carriesText(state.kind()))
        payload["_0"] = state.text();
    json = platform::JSON::object();
    json[std::string(caseName(state.kind()))] = std::move(payload);
}

void from_json(const platform::JSON& json, ADBDevice::State& state)
{
    const platform::JSONReader reader(json);
    reader.expectObject();
    if (json.size() != 1)
        reader.fail(platform::DecodingError::Kind::dataCorrupted, "Invalid number of keys found, expected one.");
    const std::string key = json.begin().key();
    for (const auto& [kind, name] : kindNames) {
        if (name != key)
            continue;
        const platform::JSONReader payload = reader.nested(key);
        if (carriesText(kind))
            state = ADBDevice::State(kind, payload.required<std::string>("_0"));
        else
            state = ADBDevice::State(kind, "");
        return;
    }
    reader.fail(platform::DecodingError::Kind::dataCorrupted, "Unknown state case " + key + ".");
}

void to_json(platform::JSON& json, const ADBDevice& device)
{
    json = platform::JSON::object();
    json["serial"] = device.serial;
    to_json(json["state"], device.state);
    if (device.product)
        json["product"] = *device.product;
    if (device.model)
        json["model"] = *device.model;
    if (device.device)
        json["device"] = *device.device;
    if (device.usb)
        json["usb"] = *device.usb;
    if (device.transportID)
        json["transportID"] = *device.transportID;
}

void from_json(const platform::JSON& json, ADBDevice& device)
{
    const platform::JSONReader reader(json);
    device = ADBDevice {
        .serial = reader.required<std::string>("serial"),
        .state = reader.required<ADBDevice::State>("state"),
        .product = reader.optional<std::string>("product"),
        .model = reader.optional<std::string>("model"),
        .device = reader.optional<std::string>("device"),
        .usb = reader.optional<std::string>("usb"),
        .transportID = reader.optional<std::int64_t>("transportID"),
    };
}

} // namespace pexil::adb

std::size_t std::hash<pexil::adb::ADBDevice>::operator()(const pexil::adb::ADBDevice& device) const noexcept
{
    std::size_t seed = 0;
    auto mix = [&](std::size_t value) { seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2); };
    auto mixText = [&](const std::optional<std::string>& text) { mix(text ? std::hash<std::string>()(*text) + 1 : 0); };
    mix(std::hash<std::string>()(device.serial));
    mix(static_cast<std::size_t>(device.state.kind()));
    mix(std::hash<std::string>()(device.state.text()));
    mixText(device.product);
    mixText(device.model);
    mixText(device.device);
    mixText(device.usb);
    mix(device.transportID ? std::hash<std::int64_t>()(*device.transportID) + 1 : 0);
    return seed;
}
