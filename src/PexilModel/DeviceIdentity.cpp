#include "PexilModel/DeviceIdentity.h"

#include "PexilPlatform/Text.h"

#include <algorithm>
#include <utility>

namespace pexil::model {

namespace {

bool isASCII(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

/// The text under canonical equivalence. IDs are nearly always ASCII, which is its own canonical form; the fast
/// path keeps map lookups off ICU.
std::string canonical(const std::string& text)
{
    return isASCII(text) ? text : platform::normalizeNFC(text);
}

constexpr std::string_view iosPrefix = "ios:";
constexpr std::string_view androidPrefix = "android:";

} // namespace

bool DeviceID::operator==(const DeviceID& other) const
{
    if (rawValue == other.rawValue)
        return true;
    if (isASCII(rawValue) && isASCII(other.rawValue))
        return false;
    return platform::equals(rawValue, other.rawValue);
}

std::weak_ordering DeviceID::operator<=>(const DeviceID& other) const
{
    // UTF-8 byte order is Unicode scalar order.
    const int comparison = isASCII(rawValue) && isASCII(other.rawValue)
        ? rawValue.compare(other.rawValue)
        : canonical(rawValue).compare(canonical(other.rawValue));
    if (comparison < 0)
        return std::weak_ordering::less;
    if (comparison > 0)
        return std::weak_ordering::greater;
    return std::weak_ordering::equivalent;
}

void to_json(platform::JSON& json, const DeviceID& id)
{
    json = platform::JSON::object();
    json["rawValue"] = id.rawValue;
}

void from_json(const platform::JSON& json, DeviceID& id)
{
    id.rawValue = platform::JSONReader(json).required<std::string>("rawValue");
}

void to_json(platform::JSON& json, const DeviceDescriptor& descriptor)
{
    platform::encodeFields(json, descriptor);
}

void from_json(const platform::JSON& json, DeviceDescriptor& descriptor)
{
    platform::decodeFields(platform::JSONReader(json), descriptor);
}

std::optional<NotInUse> notInUseAtPlugIn(std::optional<bool> kept, DeviceKind kind)
{
    // Simulators, emulators and remote phones are always in use.
    if (kind != DeviceKind::physical)
        return std::nullopt;
    if (!kept)
        return NotInUse::new_;
    if (*kept)
        return std::nullopt;
    return NotInUse::off;
}

bool kept(UseAnswer answer)
{
    return answer == UseAnswer::use;
}

std::optional<NotInUse> notInUse(UseAnswer answer)
{
    if (answer == UseAnswer::use)
        return std::nullopt;
    return NotInUse::off;
}

std::optional<std::string> iosUDID(const DeviceID& id)
{
    const std::string_view text = id.rawValue;
    if (!text.starts_with(iosPrefix) || text.size() == iosPrefix.size())
        return std::nullopt;
    return std::string(text.substr(iosPrefix.size()));
}

Platform platformOf(const DeviceID& id)
{
    return id.rawValue.starts_with(androidPrefix) ? Platform::android : Platform::ios;
}

std::optional<RemoteDeviceID> RemoteDeviceID::parse(const DeviceID& id)
{
    const std::string_view text = id.rawValue;
    const auto colon = text.find(':');
    if (colon == std::string_view::npos)
        return std::nullopt;
    const std::string_view rest = text.substr(colon + 1);
    const auto slash = rest.find('/');
    if (slash == std::string_view::npos)
        return std::nullopt;
    const std::string_view macID = rest.substr(0, slash);
    const std::string_view nativeID = rest.substr(slash + 1);
    if (macID.empty() || nativeID.empty())
        return std::nullopt;
    return RemoteDeviceID { std::string(text.substr(0, colon)), std::string(macID), std::string(nativeID) };
}

RemoteDeviceID RemoteDeviceID::forPhone(const DeviceID& localID, std::string macID, Platform listedPlatform)
{
    const std::string& text = localID.rawValue;
    const auto colon = text.find(':');
    if (colon == std::string::npos || colon == 0)
        return RemoteDeviceID { std::string(rawValue(listedPlatform)), std::move(macID), text };
    return RemoteDeviceID { text.substr(0, colon), std::move(macID), text.substr(colon + 1) };
}

DeviceID RemoteDeviceID::id() const
{
    return DeviceID { platformWord + ":" + macID + "/" + nativeID };
}

DeviceID RemoteDeviceID::localID() const
{
    return DeviceID { platformWord + ":" + nativeID };
}

} // namespace pexil::model

std::size_t std::hash<pexil::model::DeviceID>::operator()(const pexil::model::DeviceID& id) const noexcept
{
    return std::hash<std::string> {}(pexil::model::canonical(id.rawValue));
}
