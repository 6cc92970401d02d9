#include "PexilDriverAndroid/AndroidLocation.h"

#include "PexilADB/ADBClient.h"
#include "PexilADB/EmulatorConsole.h"
#include "PexilDriverAndroid/AndroidParse.h"
#include "PexilModel/PexilError.h"

#include <fmt/format.h>

namespace pexil::driverandroid {

namespace {

std::string shortest(double value)
{
    std::string text = fmt::format("{}", value);
    if (text.find_first_of(".en") == std::string::npos)
        text += ".0";
    return text;
}

} // namespace

AndroidLocation::AndroidLocation(const adb::ADBClient& adb, std::string serial, bool isEmulator, int sdk,
    std::function<std::shared_ptr<adb::EmulatorConsole>()> console)
    : adb_(adb)
    , serial_(std::move(serial))
    , isEmulator_(isEmulator)
    , sdk_(sdk)
    , console_(std::move(console))
{
}

std::string AndroidLocation::positionText(double latitude, double longitude)
{
    return shortest(latitude) + "," + shortest(longitude);
}

std::set<std::string> AndroidLocation::testLocationProviders() const
{
    std::lock_guard lock(mutex_);
    return providers_;
}

std::optional<std::string> AndroidLocation::originalMockLocationMode() const
{
    std::lock_guard lock(mutex_);
    return originalMode_;
}

std::optional<std::string> AndroidLocation::setLocation(const std::optional<model::GeoLocation>& location)
{
    if (isEmulator_ && sdk_ <= 30) {
        std::shared_ptr<adb::EmulatorConsole> console;
        try {
            console = console_ ? console_() : nullptr;
        } catch (const std::exception&) {
            // Without its console an emulator is fed through test providers like a phone.
        }
        if (console) {
            if (location) {
                console->geoFix(location->latitude, location->longitude, location->altitude);
                return std::nullopt;
            }
            removeTestProviders();
            return "an emulator's virtual GPS keeps its last fix";
        }
    }
    if (!location) {
        removeTestProviders();
        return std::nullopt;
    }
    allowShellMockLocation();
    const std::string position = positionText(location->latitude, location->longitude);
    for (const std::string name : { "gps", "network", "fused" }) {
        bool known = testLocationProviders().count(name) > 0;
        if (!known) {
            const adb::ShellResult added = adb_.shell(
                serial_, adb::Shell::command({ "cmd", "location", "providers", "add-test-provider", name }));
            if (added.exitCode != 0 && name == "gps")
                throw model::PexilError(model::PexilErrorCode::actionFailed,
                    "could not add a test location provider: " + added.errorOutput(), false, std::nullopt);
            if (added.exitCode == 0) {
                std::lock_guard lock(mutex_);
                providers_.insert(name);
                known = true;
            }
            try {
                adb_.shell(serial_,
                    adb::Shell::command({ "cmd", "location", "providers", "set-test-provider-enabled", name, "true" }));
            } catch (const std::exception&) {
                // Enabling is best effort: a provider that stays disabled simply reports nothing.
            }
        }
        if (known)
            adb_.shell(serial_,
                    adb::Shell::command(
                        { "cmd", "location", "providers", "set-test-provider-location", name, "--location", position }))
                .requireSuccess("set-test-provider-location");
    }
    return std::nullopt;
}

void AndroidLocation::removeTestProviders()
{
    const std::set<std::string> names = testLocationProviders();
    for (const std::string& name : names)
        adb_.shell(serial_, adb::Shell::command({ "cmd", "location", "providers", "remove-test-provider", name }));
    std::lock_guard lock(mutex_);
    for (const std::string& name : names)
        providers_.erase(name);
}

void AndroidLocation::allowShellMockLocation()
{
    if (originalMockLocationMode())
        return;
    const adb::ShellResult mode
        = adb_.shell(serial_, adb::Shell::command({ "appops", "get", "com.android.shell", "android:mock_location" }));
    {
        std::lock_guard lock(mutex_);
        if (!originalMode_)
            originalMode_ = AndroidParse::appOpMode(mode.output()).value_or("default");
    }
    adb_.shell(serial_, adb::Shell::command({ "appops", "set", "com.android.shell", "android:mock_location", "allow" }))
        .requireSuccess("appops set");
}

} // namespace pexil::driverandroid
