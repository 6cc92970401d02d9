#pragma once

#include "PexilModel/Action.h"
#include "PexilModel/Health.h"

#include <optional>
#include <set>

#include <string>
#include <vector>

namespace pexil::adb {
class ADBClient;
}

namespace pexil::driverandroid {

/// Surfaces, packages and launches through the device shell: the path a session takes without the automation
/// service, and the one it always takes for packages and launches.
namespace ShellApps {

/// The launch-argument extras' keys: the product identifier prefix and ".argument.count" or ".argument.<i>".
std::string argumentCountKey();
std::string argumentKey(std::size_t index);

/// Quick settings, the notification shade or recent apps; CAPABILITY_UNSUPPORTED "<surface> needs the Pexil
/// automation service" for the others.
void openSurface(const adb::ADBClient& adb, const std::string& serial, model::SystemSurface surface);
/// The id when the device lists it exactly; INVALID_REQUEST for an id that is no package name, TARGET_NOT_FOUND
/// when it is not installed.
std::string resolveBundleID(const adb::ADBClient& adb, const std::string& serial, const std::string& id);
/// Starts the package's launcher activity with the arguments as intent extras; ACTION_FAILED when it has no
/// launcher activity or the start reports an error.
void launch(const adb::ADBClient& adb, const std::string& serial, const std::string& package,
    const std::vector<std::string>& arguments);

/// Installs an .apk file of the Mac, replacing an installed copy and accepting test packages.
void install(const adb::ADBClient& adb, const std::string& serial, const std::string& path);
/// Removes a package; ACTION_FAILED with the package manager's answer when it does not say "Success".
void uninstall(const adb::ADBClient& adb, const std::string& serial, const std::string& package);

/// Battery, charging and lock state as the shell tools report them; what cannot be read stays empty.
struct ShellDeviceState {
    std::optional<double> batteryLevel;
    std::optional<bool> charging;
    std::optional<bool> locked;
    bool operator==(const ShellDeviceState&) const = default;
};
ShellDeviceState deviceState(const adb::ADBClient& adb, const std::string& serial);
/// The lock state from "dumpsys window": the first line holding a keyguard marker decides.
std::optional<bool> lockState(std::string_view windowDump);
/// Packages with a launcher activity.
std::set<std::string> launchablePackages(const adb::ADBClient& adb, const std::string& serial);
/// Third-party packages and launchable ones, sorted; system apps are the launchable ones not listed by "pm -3".
std::vector<model::InstalledApp> installedApps(const adb::ADBClient& adb, const std::string& serial);

} // namespace ShellApps

} // namespace pexil::driverandroid
