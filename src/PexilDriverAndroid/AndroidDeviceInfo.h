#pragma once

#include "PexilADB/ADBDevice.h"
#include "PexilModel/DeviceIdentity.h"

#include <map>
#include <optional>
#include <string>

namespace pexil::adb {
class ADBClient;
}

namespace pexil::driverandroid {

/// What the driver knows of one device of the adb server's list.
struct AndroidDeviceInfo {
    /// The adb serial, also when the id is built from something else.
    std::string serial;
    model::DeviceID id;
    model::DeviceDescriptor descriptor;
    bool isEmulator = false;
    /// The API level; 0 when unknown.
    int sdk = 0;
    std::optional<std::string> avdName;

    /// Asks a ready device for its properties and user-given name; fails only when "getprop" fails.
    static AndroidDeviceInfo probe(const adb::ADBClient& adb, const adb::ADBDevice& device);
    static AndroidDeviceInfo make(const adb::ADBDevice& device, const std::map<std::string, std::string>& properties,
        const std::optional<std::string>& deviceName);
    /// A device that cannot be asked, described from its list entry alone.
    static AndroidDeviceInfo placeholder(const adb::ADBDevice& device);

    bool operator==(const AndroidDeviceInfo&) const = default;
};

} // namespace pexil::driverandroid
