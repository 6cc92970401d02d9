#pragma once

// Setup problems and device state in the one shape every layer reports them: named checks of the host or of a
// device, the health a session reads of its device, and the apps it lists as installed.

#include "PexilModel/PexilError.h"
#include "PexilPlatform/Date.h"
#include "PexilPlatform/Hash.h"
#include "PexilPlatform/JSON.h"

#include <cstddef>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace pexil::model {

/// The outcome of a health check.
enum class HealthCheckStatus {
    ok, ///< the check passes
    warning, ///< it works, with a limitation the person should know about
    failing, ///< something needed is missing or broken
    unknown, ///< the outcome could not be determined
};
PEXIL_RAW_VALUE_ENUM(HealthCheckStatus, { HealthCheckStatus::ok, "ok" }, { HealthCheckStatus::warning, "warning" },
    { HealthCheckStatus::failing, "failing" }, { HealthCheckStatus::unknown, "unknown" })

/// One named check of the host's environment or of one device. Ids are dotted, naming platform, area and fact
/// ("ios.runner.signed", "android.adb.server"); a fix hint's checkID names the check it belongs to. Neither
/// convention is enforced here: producers keep them and the driver conformance kit reports breaches.
struct HealthCheck {
    using Status = HealthCheckStatus;

    std::string id;
    Status status = Status::unknown;
    /// A sentence for a person about the outcome.
    std::optional<std::string> detail;
    /// What the person should do to make the check pass.
    std::optional<FixIt> fixIt;
    /// Raw text the check captured (a tool's output, say), kept for diagnosis.
    std::optional<std::string> output;

    bool operator==(const HealthCheck&) const = default;

    static auto codingKeys()
    {
        return std::tuple { platform::field("id", &HealthCheck::id), platform::field("status", &HealthCheck::status),
            platform::field("detail", &HealthCheck::detail), platform::field("fixIt", &HealthCheck::fixIt),
            platform::field("output", &HealthCheck::output) };
    }
};

void to_json(platform::JSON& json, const HealthCheck& check);
void from_json(const platform::JSON& json, HealthCheck& check);

/// What a session reads of its device's state. Unknown facts are absent rather than guessed.
struct DeviceHealth {
    /// Charge from 0 (empty) to 1 (full).
    std::optional<double> batteryLevel;
    std::optional<bool> charging;
    /// Whether the screen is locked; a session that reports lock state always fills it.
    std::optional<bool> locked;
    /// The device's own checks, in the order the session lists them.
    std::vector<HealthCheck> checks;
    /// A sentence naming what the session is still getting ready.
    std::optional<std::string> preparing;
    /// When the session's current period of control over the device ends.
    std::optional<platform::Date> controlEndsAt;

    bool operator==(const DeviceHealth&) const = default;

    static auto codingKeys()
    {
        return std::tuple { platform::field("batteryLevel", &DeviceHealth::batteryLevel),
            platform::field("charging", &DeviceHealth::charging), platform::field("locked", &DeviceHealth::locked),
            platform::field("checks", &DeviceHealth::checks), platform::field("preparing", &DeviceHealth::preparing),
            platform::field("controlEndsAt", &DeviceHealth::controlEndsAt) };
    }
};

void to_json(platform::JSON& json, const DeviceHealth& health);
void from_json(const platform::JSON& json, DeviceHealth& health);

/// One app installed on a device.
struct InstalledApp {
    /// The bundle id or package name.
    std::string appID;
    /// The display name.
    std::string name;
    std::optional<std::string> version;
    /// The app ships with the operating system.
    bool isSystem = false;

    bool operator==(const InstalledApp&) const = default;

    static auto codingKeys()
    {
        return std::tuple { platform::field("appID", &InstalledApp::appID),
            platform::field("name", &InstalledApp::name), platform::field("version", &InstalledApp::version),
            platform::field("isSystem", &InstalledApp::isSystem) };
    }
};

void to_json(platform::JSON& json, const InstalledApp& app);
void from_json(const platform::JSON& json, InstalledApp& app);

} // namespace pexil::model

template <> struct std::hash<pexil::model::HealthCheck> {
    std::size_t operator()(const pexil::model::HealthCheck& check) const noexcept
    {
        return pexil::platform::hashValues(
            check.id, pexil::model::rawValue(check.status), check.detail, check.fixIt, check.output);
    }
};

template <> struct std::hash<pexil::model::DeviceHealth> {
    std::size_t operator()(const pexil::model::DeviceHealth& health) const noexcept
    {
        // Date has no hash of its own: its seconds since the reference date are the whole value.
        std::optional<double> controlEndsAt;
        if (health.controlEndsAt)
            controlEndsAt = health.controlEndsAt->timeIntervalSinceReferenceDate();
        return pexil::platform::hashValues(
            health.batteryLevel, health.charging, health.locked, health.checks, health.preparing, controlEndsAt);
    }
};

template <> struct std::hash<pexil::model::InstalledApp> {
    std::size_t operator()(const pexil::model::InstalledApp& app) const noexcept
    {
        return pexil::platform::hashValues(app.appID, app.name, app.version, app.isSystem);
    }
};
