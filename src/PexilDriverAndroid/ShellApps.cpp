#include "PexilDriverAndroid/ShellApps.h"

#include "PexilADB/ADBClient.h"
#include "PexilADB/ADBError.h"
#include "PexilDriverAndroid/AndroidDriverConfiguration.h"
#include "PexilDriverAndroid/AndroidInput.h"
#include "PexilDriverAndroid/AndroidParse.h"
#include "PexilModel/PexilError.h"
#include "PexilPlatform/Text.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace pexil::driverandroid::ShellApps {

using model::PexilError;
using model::PexilErrorCode;

namespace {

// The product identifier prefix, as the companion names carry it.
std::string productPrefix()
{
    const std::string& agent = AgentPackage::agentPackage;
    return agent.substr(0, agent.size() - std::string(".agent").size());
}

adb::ShellResult run(const adb::ADBClient& adb, const std::string& serial, const std::vector<std::string>& words)
{
    return adb.shell(serial, adb::Shell::command(words));
}

bool isPackageName(const std::string& id)
{
    if (id.empty())
        return false;
    std::int32_t i = 0;
    const auto length = static_cast<std::int32_t>(id.size());
    while (i < length) {
        UChar32 c = 0;
        U8_NEXT(id.data(), i, length, c);
        if (c < 0)
            return false;
        if (!(u_isalpha(c) || u_getNumericValue(c) != U_NO_NUMERIC_VALUE || c == '.' || c == '_'))
            return false;
    }
    return true;
}

} // namespace

std::string argumentCountKey()
{
    return productPrefix() + ".argument.count";
}

std::string argumentKey(std::size_t index)
{
    return productPrefix() + ".argument." + std::to_string(index);
}

void openSurface(const adb::ADBClient& adb, const std::string& serial, model::SystemSurface surface)
{
    switch (surface) {
    case model::SystemSurface::controlCenter:
        run(adb, serial, { "cmd", "statusbar", "expand-settings" }).requireSuccess("expand-settings");
        return;
    case model::SystemSurface::notificationCenter:
        run(adb, serial, { "cmd", "statusbar", "expand-notifications" }).requireSuccess("expand-notifications");
        return;
    case model::SystemSurface::appSwitcher: {
        const std::vector<std::string> arguments { "keyevent", "187" };
        adb.shell(serial, ShellInput::command(arguments)).requireSuccess(ShellInput::name(arguments));
        return;
    }
    default:
        throw PexilError(PexilErrorCode::capabilityUnsupported,
            std::string(rawValue(surface)) + " needs the Pexil automation service", false, std::nullopt);
    }
}

std::string resolveBundleID(const adb::ADBClient& adb, const std::string& serial, const std::string& id)
{
    if (!isPackageName(id))
        throw PexilError(PexilErrorCode::invalidRequest, id + " is not an Android package name", false, std::nullopt);
    const std::vector<std::string> listed
        = AndroidParse::packages(run(adb, serial, { "pm", "list", "packages", id }).output());
    if (std::find(listed.begin(), listed.end(), id) == listed.end())
        throw PexilError(PexilErrorCode::targetNotFound, id + " is not installed", false, std::nullopt);
    return id;
}

void launch(const adb::ADBClient& adb, const std::string& serial, const std::string& package,
    const std::vector<std::string>& arguments)
{
    const adb::ShellResult resolved = run(adb, serial,
        { "cmd", "package", "resolve-activity", "--brief", "-a", "android.intent.action.MAIN", "-c",
            "android.intent.category.LAUNCHER", package });
    const std::optional<std::string> component = AndroidParse::resolvedComponent(resolved.output());
    if (!component)
        throw PexilError(PexilErrorCode::actionFailed, package + " has no launcher activity", false, std::nullopt);
    std::vector<std::string> words { "am", "start", "-W", "-n", *component, "-a", "android.intent.action.MAIN", "-c",
        "android.intent.category.LAUNCHER" };
    if (!arguments.empty()) {
        words.insert(words.end(), { "--ei", argumentCountKey(), std::to_string(arguments.size()) });
        for (std::size_t i = 0; i < arguments.size(); ++i)
            words.insert(words.end(), { "--es", argumentKey(i), arguments[i] });
    }
    if (const auto failure = AndroidParse::amFailure(run(adb, serial, words)))
        throw PexilError(
            PexilErrorCode::actionFailed, "could not launch " + package + ": " + *failure, false, std::nullopt);
}

void install(const adb::ADBClient& adb, const std::string& serial, const std::string& path)
{
    const std::filesystem::path location(path);
    std::string extension = location.filename().string();
    const std::size_t dot = extension.rfind('.');
    extension = dot == std::string::npos ? std::string() : platform::lowercased(extension.substr(dot + 1));
    if (extension != "apk")
        throw PexilError(PexilErrorCode::invalidRequest, "Android installs .apk files; " + path + " is not one", false,
            std::nullopt);
    std::error_code error;
    if (!std::filesystem::is_regular_file(location, error))
        throw PexilError(PexilErrorCode::invalidRequest, "cannot read " + path, false, std::nullopt);
    std::ifstream file(location, std::ios::binary);
    platform::Bytes apk((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (!file && !file.eof())
        throw PexilError(PexilErrorCode::invalidRequest, "cannot read " + path, false, std::nullopt);
    try {
        adb.install(serial, apk, true, false, true);
    } catch (const adb::ADBError& failure) {
        if (failure.kind() == adb::ADBError::Kind::command
            && failure.message().find("INSTALL_FAILED_UPDATE_INCOMPATIBLE") != std::string::npos)
            throw PexilError(PexilErrorCode::actionFailed,
                "a copy with a different signature is installed; uninstall it first (" + failure.message() + ")", false,
                std::nullopt);
        throw;
    }
}

void uninstall(const adb::ADBClient& adb, const std::string& serial, const std::string& package)
{
    const adb::ShellResult result = run(adb, serial, { "pm", "uninstall", package });
    const std::string text = platform::trimmingWhitespaceAndNewlines(result.output() + result.errorOutput());
    if (text.find("Success") != std::string::npos)
        return;
    if (text.find("DELETE_FAILED_INTERNAL_ERROR") != std::string::npos)
        throw PexilError(
            PexilErrorCode::actionFailed, package + " is a system app and cannot be removed", false, std::nullopt);
    throw PexilError(PexilErrorCode::actionFailed, "pm uninstall: " + text, false, std::nullopt);
}

std::optional<bool> lockState(std::string_view windowDump)
{
    for (const std::string_view line : AndroidParse::lines(windowDump)) {
        const std::string trimmed = platform::trimmingWhitespace(line);
        for (const std::string_view marker : { "mKeyguardShowing=", "isKeyguardShowing=", "mShowingLockscreen=" }) {
            const std::size_t at = trimmed.find(marker);
            if (at != std::string::npos)
                return trimmed.compare(at + marker.size(), 4, "true") == 0;
        }
    }
    return std::nullopt;
}

ShellDeviceState deviceState(const adb::ADBClient& adb, const std::string& serial)
{
    ShellDeviceState state;
    try {
        const AndroidParse::Battery battery = AndroidParse::battery(adb.shell(serial, "dumpsys battery").output());
        state.batteryLevel = battery.level;
        state.charging = battery.charging;
    } catch (const std::exception&) {
        // Health never fails: what cannot be read stays unknown.
    }
    try {
        state.locked = lockState(run(adb, serial, { "dumpsys", "window" }).output());
    } catch (const std::exception&) {
    }
    return state;
}

std::set<std::string> launchablePackages(const adb::ADBClient& adb, const std::string& serial)
{
    const adb::ShellResult result = run(adb, serial,
        { "cmd", "package", "query-activities", "--brief", "-a", "android.intent.action.MAIN", "-c",
            "android.intent.category.LAUNCHER" });
    std::set<std::string> packages;
    const std::string output = result.output();
    for (const std::string_view line : AndroidParse::lines(output)) {
        const std::string_view trimmed = AndroidParse::trimSpaces(line);
        if (trimmed.find('/') == std::string_view::npos || trimmed.find(' ') != std::string_view::npos)
            continue;
        std::size_t start = 0;
        while (start < trimmed.size() && trimmed[start] == '/')
            ++start;
        const std::string_view name = trimmed.substr(start, trimmed.find('/', start) - start);
        if (!name.empty())
            packages.insert(std::string(name));
    }
    return packages;
}

std::vector<model::InstalledApp> installedApps(const adb::ADBClient& adb, const std::string& serial)
{
    const std::vector<std::string> listed
        = AndroidParse::packages(run(adb, serial, { "pm", "list", "packages", "-3" }).output());
    const std::set<std::string> thirdParty(listed.begin(), listed.end());
    std::set<std::string> all = launchablePackages(adb, serial);
    all.insert(thirdParty.begin(), thirdParty.end());
    std::vector<model::InstalledApp> apps;
    for (const std::string& package : all)
        apps.push_back({ package, package, std::nullopt, thirdParty.count(package) == 0 });
    return apps;
}

} // namespace pexil::driverandroid::ShellApps
