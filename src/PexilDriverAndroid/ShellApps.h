#pragma once

#include "PexilModel/Action.h"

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

} // namespace ShellApps

} // namespace pexil::driverandroid
