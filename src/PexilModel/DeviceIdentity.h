#pragma once

// How devices are named and described, and the question asked about a newly plugged real phone.

#include "PexilPlatform/Hash.h"
#include "PexilPlatform/JSON.h"

#include <compare>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace pexil::model {

/// The identifier of a device: "ios:<UDID>", "android:<serial>", "android:avd-<name>", or for a phone of a
/// teammate's Mac "<platform>:<mac id>/<native id>". Any text is accepted; nothing is checked or normalized.
/// Canonically equivalent texts name the same device (equality, ordering and hashing agree on that).
struct DeviceID {
    std::string rawValue;

    /// The text shown in messages and logs: the identifier itself.
    const std::string& description() const { return rawValue; }

    bool operator==(const DeviceID& other) const;
    /// By Unicode scalar values of the canonical (NFC) form, so that std::map keys agree with equality.
    std::weak_ordering operator<=>(const DeviceID& other) const;
};

/// Coded as {"rawValue": "..."}.
void to_json(platform::JSON& json, const DeviceID& id);
void from_json(const platform::JSON& json, DeviceID& id);

enum class Platform { ios, android };
PEXIL_RAW_VALUE_ENUM(Platform, { Platform::ios, "ios" }, { Platform::android, "android" })

enum class DeviceKind {
    physical, ///< a real phone or tablet
    simulator, ///< an iOS simulator on this machine
    emulator, ///< an Android emulator
    remote, ///< a phone attached to a teammate's Mac, used through the relay
};
PEXIL_RAW_VALUE_ENUM(DeviceKind, { DeviceKind::physical, "physical" }, { DeviceKind::simulator, "simulator" },
    { DeviceKind::emulator, "emulator" }, { DeviceKind::remote, "remote" })

enum class DriverKind { iosZeroSetup, iosDeveloper, iosSimulator, androidDevice, androidEmulator, remote };
PEXIL_RAW_VALUE_ENUM(DriverKind, { DriverKind::iosZeroSetup, "ios.zero-setup" },
    { DriverKind::iosDeveloper, "ios.developer" }, { DriverKind::iosSimulator, "ios.simulator" },
    { DriverKind::androidDevice, "android.device" }, { DriverKind::androidEmulator, "android.emulator" },
    { DriverKind::remote, "remote" })

/// The links over which this machine reaches a device.
enum class Transport { usb, wifi, bluetooth, local, relay };
PEXIL_RAW_VALUE_ENUM(Transport, { Transport::usb, "usb" }, { Transport::wifi, "wifi" },
    { Transport::bluetooth, "bluetooth" }, { Transport::local, "local" }, { Transport::relay, "relay" })

/// What the driver that reaches a device knows about it.
struct DeviceDescriptor {
    DeviceID id;
    Platform platform = Platform::ios;
    DeviceKind kind = DeviceKind::physical;
    DriverKind driver = DriverKind::iosZeroSetup;
    /// The name shown to people.
    std::string name;
    /// Hardware model or simulator device type.
    std::optional<std::string> model;
    /// As reported for the device (a simulator's runtime version with dots).
    std::optional<std::string> osVersion;
    std::vector<Transport> transports;
    /// Free tags, e.g. "android", "emulator", "api-34"; "remote", "mac:<name>", "level:control".
    std::vector<std::string> labels;

    static auto codingKeys()
    {
        return std::tuple { platform::field("id", &DeviceDescriptor::id),
            platform::field("platform", &DeviceDescriptor::platform), platform::field("kind", &DeviceDescriptor::kind),
            platform::field("driver", &DeviceDescriptor::driver), platform::field("name", &DeviceDescriptor::name),
            platform::field("model", &DeviceDescriptor::model),
            platform::field("osVersion", &DeviceDescriptor::osVersion),
            platform::field("transports", &DeviceDescriptor::transports),
            platform::field("labels", &DeviceDescriptor::labels) };
    }
    bool operator==(const DeviceDescriptor&) const = default;
};

void to_json(platform::JSON& json, const DeviceDescriptor& descriptor);
void from_json(const platform::JSON& json, DeviceDescriptor& descriptor);

/// Why a plugged real phone is not being used; a device without a mark is in use.
enum class NotInUse {
    off, ///< the person said the system must not use this phone
    new_, ///< new, the person has not answered yet (raw value "new")
};
PEXIL_RAW_VALUE_ENUM(NotInUse, { NotInUse::off, "off" }, { NotInUse::new_, "new" })

/// The person's answer to whether the system may use a plugged phone.
enum class UseAnswer { use, dontUse };
PEXIL_RAW_VALUE_ENUM(UseAnswer, { UseAnswer::use, "use" }, { UseAnswer::dontUse, "dontUse" })

/// The mark a device starts with when discovered, given the kept answer (true: use, false: don't use, nullopt:
/// never answered). Only physical devices are ever marked.
std::optional<NotInUse> notInUseAtPlugIn(std::optional<bool> kept, DeviceKind kind);

/// The flag kept for an answer: true for `use`.
bool kept(UseAnswer answer);

/// The mark an answer gives the device: nullopt for `use`, `off` for `dontUse`.
std::optional<NotInUse> notInUse(UseAnswer answer);

/// The UDID of an iOS device's ID: the text after "ios:"; nullopt when the prefix is missing or nothing follows.
std::optional<std::string> iosUDID(const DeviceID& id);

/// The platform of an ID when no descriptor is at hand: android for "android:..." and ios otherwise.
Platform platformOf(const DeviceID& id);

/// The parts of the ID of a phone attached to a teammate's Mac: "<platformWord>:<macID>/<nativeID>".
struct RemoteDeviceID {
    std::string platformWord;
    std::string macID;
    std::string nativeID;

    /// Splits at the first ":" and the rest at its first "/"; nullopt unless both Mac id and native id are
    /// non-empty.
    static std::optional<RemoteDeviceID> parse(const DeviceID& id);

    /// The remote name of the phone whose ID on its own Mac is `localID`. An ID without a platform word (no
    /// ":" or nothing before it) takes `listedPlatform` as the word and is the native id as a whole.
    static RemoteDeviceID forPhone(const DeviceID& localID, std::string macID, Platform listedPlatform);

    /// "<platformWord>:<macID>/<nativeID>".
    DeviceID id() const;
    /// The phone's ID on its own Mac: "<platformWord>:<nativeID>".
    DeviceID localID() const;

    bool operator==(const RemoteDeviceID&) const = default;
};

} // namespace pexil::model

/// Hashes the canonical (NFC) form, in agreement with equality.
template <> struct std::hash<pexil::model::DeviceID> {
    std::size_t operator()(const pexil::model::DeviceID& id) const noexcept;
};

template <> struct std::hash<pexil::model::DeviceDescriptor> {
    std::size_t operator()(const pexil::model::DeviceDescriptor& d) const noexcept
    {
        return pexil::platform::hashValues(d.id, rawValue(d.platform), rawValue(d.kind), rawValue(d.driver), d.name,
            d.model, d.osVersion, d.transports, d.labels);
    }
};
