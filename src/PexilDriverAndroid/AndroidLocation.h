#pragma once

#include "PexilModel/Action.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

namespace pexil::adb {
class ADBClient;
class EmulatorConsole;
} // namespace pexil::adb

namespace pexil::driverandroid {

/// A device's reported position: the emulator console's geo fix on emulators up to API level 30, test location
/// providers fed through the shell everywhere else. Keeps what it changed so that it can be put back.
class AndroidLocation {
public:
    /// `console` opens (or returns) the emulator's console; it is only asked on emulators up to API level 30.
    AndroidLocation(const adb::ADBClient& adb, std::string serial, bool isEmulator, int sdk,
        std::function<std::shared_ptr<adb::EmulatorConsole>()> console);

    /// Sets the position, or stops mocking it without one; returns a note for the person when there is one.
    std::optional<std::string> setLocation(const std::optional<model::GeoLocation>& location);
    /// Removes every test provider added so far (sorted by name).
    void removeTestProviders();
    /// Records the shell's mock-location mode once, then allows mocking.
    void allowShellMockLocation();

    std::set<std::string> testLocationProviders() const;
    std::optional<std::string> originalMockLocationMode() const;

    /// The latitude, a comma and the longitude, each in its shortest decimal form ("52.52,13.405", "10.0,...").
    static std::string positionText(double latitude, double longitude);

private:
    const adb::ADBClient& adb_;
    const std::string serial_;
    const bool isEmulator_;
    const int sdk_;
    const std::function<std::shared_ptr<adb::EmulatorConsole>()> console_;

    mutable std::mutex mutex_;
    std::set<std::string> providers_;
    std::optional<std::string> originalMode_;
};

} // namespace pexil::driverandroid
