#pragma once

#include "PexilCore/AgentMark.h"
#include "PexilModel/Capabilities.h"
#include "PexilModel/DeviceIdentity.h"
#include "PexilModel/Geometry.h"
#include "PexilModel/PexilError.h"
#include "PexilPlatform/Date.h"
#include "PexilPlatform/Hash.h"
#include "PexilPlatform/JSON.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pexil::core {

/// Whether a device can be used now, in one word. The device manager derives it: with a session open, locked,
/// then busy, then leased, else ready; without one, needsSetup, then connecting, else disconnected.
enum class DeviceState {
    ready, ///< connected, unlocked, idle and not leased
    busy, ///< connected and at least one action is running on it
    leased, ///< connected, idle and held by a lease
    locked, ///< connected, and the phone reports that it is locked
    needsSetup, ///< no session, and the last attempt failed with an error only the person can fix
    connecting, ///< no session yet, a connection attempt is under way
    disconnected, ///< no session and no attempt under way
};
PEXIL_RAW_VALUE_ENUM(DeviceState, { DeviceState::ready, "ready" }, { DeviceState::busy, "busy" },
    { DeviceState::leased, "leased" }, { DeviceState::locked, "locked" }, { DeviceState::needsSetup, "needsSetup" },
    { DeviceState::connecting, "connecting" }, { DeviceState::disconnected, "disconnected" })

/// Why control of a phone is off.
enum class ControlOff {
    stoppedOnPhone, ///< the session reports that control was stopped from the phone itself
};
PEXIL_RAW_VALUE_ENUM(ControlOff, { ControlOff::stoppedOnPhone, "stoppedOnPhone" })

/// The engine's view of one phone as callers see it: what it is, whether it can be used now, which driver serves
/// it, who holds it, and the person's settings for it.
struct DeviceInfo {
    model::DeviceDescriptor descriptor;
    DeviceState state = DeviceState::disconnected;
    std::optional<model::DisplayInfo> display {};
    /// What the open session can do; absent without a session.
    std::optional<model::Capabilities> capabilities {};
    /// The driver whose session serves the phone now.
    std::optional<model::DriverKind> activeDriver {};
    /// The drivers that can reach the phone now, most preferred first.
    std::vector<model::DriverKind> availableDrivers;
    std::optional<bool> locked {};
    /// Bundle id or package name of the app in front.
    std::optional<std::string> foregroundAppID {};
    /// The name under which the lease holder is shown; absent when nobody holds a lease.
    std::optional<std::string> leasedBy {};
    /// The agents taking turns on the phone; absent when no agents share it.
    std::optional<std::vector<AgentMark>> agentMarks {};
    /// Why the last connection attempt failed; kept only while no session is open.
    std::optional<model::PexilError> lastError {};
    /// When the phone was unplugged; only on the records kept for unplugged phones.
    std::optional<platform::Date> unpluggedAt {};
    /// The driver the person chose; absent means the engine chooses.
    std::optional<model::DriverKind> chosenDriver {};
    /// The drivers the person may choose between for a phone of this platform and kind.
    std::vector<model::DriverKind> driverChoices;
    /// Only with an open session.
    std::optional<ControlOff> controlOff {};
    /// The phone's sound plays on the computer, where the phone's kind offers it.
    std::optional<bool> soundOnMac {};
    /// Why a plugged real phone is not used.
    std::optional<model::NotInUse> notInUse {};
    std::optional<bool> soundOnPhone {};
    /// The phone may sleep while idle, where its driver offers it.
    std::optional<bool> sleepWhenIdle {};
    /// The open session reports the phone asleep; false without a session.
    bool asleep = false;
    /// The vault item holding the phone's passcode, where its driver can type one.
    std::optional<std::string> passcodeVaultID {};

    bool operator==(const DeviceInfo&) const = default;

    static auto codingKeys()
    {
        using platform::field;
        return std::tuple { field("descriptor", &DeviceInfo::descriptor), field("state", &DeviceInfo::state),
            field("display", &DeviceInfo::display), field("capabilities", &DeviceInfo::capabilities),
            field("activeDriver", &DeviceInfo::activeDriver), field("availableDrivers", &DeviceInfo::availableDrivers),
            field("locked", &DeviceInfo::locked), field("foregroundAppID", &DeviceInfo::foregroundAppID),
            field("leasedBy", &DeviceInfo::leasedBy), field("agentMarks", &DeviceInfo::agentMarks),
            field("lastError", &DeviceInfo::lastError), field("unpluggedAt", &DeviceInfo::unpluggedAt),
            field("chosenDriver", &DeviceInfo::chosenDriver), field("driverChoices", &DeviceInfo::driverChoices),
            field("controlOff", &DeviceInfo::controlOff), field("soundOnMac", &DeviceInfo::soundOnMac),
            field("notInUse", &DeviceInfo::notInUse), field("soundOnPhone", &DeviceInfo::soundOnPhone),
            field("sleepWhenIdle", &DeviceInfo::sleepWhenIdle), field("asleep", &DeviceInfo::asleep),
            field("passcodeVaultID", &DeviceInfo::passcodeVaultID) };
    }
};

void to_json(platform::JSON& json, const DeviceInfo& info);
void from_json(const platform::JSON& json, DeviceInfo& info);

/// Picks attached devices by platform, kind and labels, for a claim of any matching phones.
struct DeviceSelector {
    /// Absent means any platform.
    std::optional<model::Platform> platform {};
    /// Absent means any kind.
    std::optional<model::DeviceKind> kind {};
    /// Labels the device must all carry (compared exactly); empty means no label condition.
    std::vector<std::string> labels;
    /// How many devices the claim wants; plays no part in matching.
    std::int64_t count = 0;

    /// Whether `descriptor` has the platform and kind asked for and carries every label.
    bool matches(const model::DeviceDescriptor& descriptor) const;

    bool operator==(const DeviceSelector&) const = default;

    static auto codingKeys()
    {
        using platform::field;
        return std::tuple { field("platform", &DeviceSelector::platform), field("kind", &DeviceSelector::kind),
            field("labels", &DeviceSelector::labels), field("count", &DeviceSelector::count) };
    }
};

void to_json(platform::JSON& json, const DeviceSelector& selector);
void from_json(const platform::JSON& json, DeviceSelector& selector);

} // namespace pexil::core

template <> struct std::hash<pexil::core::DeviceInfo> {
    std::size_t operator()(const pexil::core::DeviceInfo& v) const noexcept
    {
        const auto unpluggedAt
            = v.unpluggedAt ? std::optional<double>(v.unpluggedAt->timeIntervalSinceReferenceDate()) : std::nullopt;
        return pexil::platform::hashValues(v.descriptor, v.state, v.display, v.capabilities, v.activeDriver,
            v.availableDrivers, v.locked, v.foregroundAppID, v.leasedBy, v.agentMarks, v.lastError, unpluggedAt,
            v.chosenDriver, v.driverChoices, v.controlOff, v.soundOnMac, v.notInUse, v.soundOnPhone, v.sleepWhenIdle,
            v.asleep, v.passcodeVaultID);
    }
};

template <> struct std::hash<pexil::core::DeviceSelector> {
    std::size_t operator()(const pexil::core::DeviceSelector& v) const noexcept
    {
        return pexil::platform::hashValues(v.platform, v.kind, v.labels, v.count);
    }
};
