#include "PexilDriverAndroid/AndroidDeviceInfo.h"

#include "PexilADB/ADBClient.h"
#include "PexilDriverAndroid/AndroidParse.h"
#include "PexilPlatform/Text.h"

#include <limits>

namespace pexil::driverandroid {

namespace {

std::optional<std::string> property(const std::map<std::string, std::string>& properties, const std::string& key)
{
    const auto it = properties.find(key);
    return it == properties.end() ? std::nullopt : std::optional(it->second);
}

void fillKind(model::DeviceDescriptor& descriptor, const adb::ADBDevice& device, bool isEmulator)
{
    descriptor.platform = model::Platform::android;
    descriptor.kind = isEmulator ? model::DeviceKind::emulator : model::DeviceKind::physical;
    descriptor.driver = isEmulator ? model::DriverKind::androidEmulator : model::DriverKind::androidDevice;
    descriptor.transports = { isEmulator ? model::Transport::local
            : device.isNetwork()         ? model::Transport::wifi
                                         : model::Transport::usb };
}

} // namespace

AndroidDeviceInfo AndroidDeviceInfo::probe(const adb::ADBClient& adb, const adb::ADBDevice& device)
{
    const adb::ShellResult props = adb.shell(device.serial, "getprop");
    const std::map<std::string, std::string> properties = AndroidParse::properties(props.output());
    std::optional<std::string> deviceName;
    try {
        const adb::ShellResult name = adb.shell(device.serial, "settings get global device_name");
        const std::string trimmed = platform::trimmingWhitespaceAndNewlines(name.output());
        if (name.exitCode == 0 && !trimmed.empty() && trimmed != "null")
            deviceName = trimmed;
    } catch (const std::exception&) {
        // The name is a nicety; the model names the phone without it.
    }
    return make(device, properties, deviceName);
}

AndroidDeviceInfo AndroidDeviceInfo::make(const adb::ADBDevice& device,
    const std::map<std::string, std::string>& properties, const std::optional<std::string>& deviceName)
{
    const bool isEmulator = device.emulatorConsolePort().has_value() || property(properties, "ro.kernel.qemu") == "1"
        || property(properties, "ro.boot.qemu") == "1";
    std::optional<std::string> avdName = property(properties, "ro.boot.qemu.avd_name");
    if (!avdName)
        avdName = property(properties, "ro.kernel.qemu.avd_name");
    std::optional<std::string> model = property(properties, "ro.product.model");
    if (!model)
        model = device.model;

    std::string body = device.serial;
    if (isEmulator) {
        if (avdName)
            body = "avd-" + *avdName;
    } else if (const auto serialNumber = property(properties, "ro.serialno");
               serialNumber && !serialNumber->empty() && *serialNumber != "unknown") {
        body = *serialNumber;
    }

    int sdk = 0;
    if (const auto level = property(properties, "ro.build.version.sdk")) {
        const auto value = AndroidParse::integer(*level);
        if (value && *value >= std::numeric_limits<int>::min() && *value <= std::numeric_limits<int>::max())
            sdk = static_cast<int>(*value);
    }

    std::string name;
    if (avdName) {
        name = *avdName;
    } else if (deviceName) {
        name = *deviceName;
    } else {
        const auto manufacturer = property(properties, "ro.product.manufacturer");
        if (manufacturer)
            name = *manufacturer;
        if (model)
            name += (name.empty() ? "" : " ") + *model;
    }
    if (name.empty())
        name = device.serial;

    AndroidDeviceInfo info;
    info.serial = device.serial;
    info.id = model::DeviceID { "android:" + body };
    info.descriptor.id = info.id;
    fillKind(info.descriptor, device, isEmulator);
    info.descriptor.name = name;
    info.descriptor.model = model;
    info.descriptor.osVersion = property(properties, "ro.build.version.release");
    info.descriptor.labels = { "android", isEmulator ? "emulator" : "physical" };
    if (sdk > 0)
        info.descriptor.labels.push_back("api-" + std::to_string(sdk));
    info.isEmulator = isEmulator;
    info.sdk = sdk;
    info.avdName = avdName;
    return info;
}

AndroidDeviceInfo AndroidDeviceInfo::placeholder(const adb::ADBDevice& device)
{
    using Kind = adb::ADBDevice::State::Kind;
    std::string reason = "not ready";
    switch (device.state.kind()) {
    case Kind::noPermissions:
        reason = "no USB permission";
        break;
    case Kind::unauthorized:
        reason = "allow USB debugging on the phone";
        break;
    case Kind::authorizing:
    case Kind::connecting:
        reason = "connecting";
        break;
    default:
        break;
    }
    const bool isEmulator = device.emulatorConsolePort().has_value();
    AndroidDeviceInfo info;
    info.serial = device.serial;
    info.id = model::DeviceID { "android:" + device.serial };
    info.descriptor.id = info.id;
    fillKind(info.descriptor, device, isEmulator);
    info.descriptor.name = device.model.value_or("Android device") + " (" + reason + ")";
    info.descriptor.model = device.model;
    info.descriptor.labels = { "android", "not-ready" };
    info.isEmulator = isEmulator;
    return info;
}

} // namespace pexil::driverandroid
