#pragma once

#include "PexilCore/Actor.h"
#include "PexilModel/DeviceIdentity.h"
#include "PexilModel/HostTime.h"
#include "PexilPlatform/Date.h"
#include "PexilPlatform/Hash.h"
#include "PexilPlatform/JSON.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <tuple>

namespace pexil::core {

/// What one audited engine call did, as handed to the embedding program's audit sink: one record per call, whether
/// it completed, failed or was denied.
struct AuditRecord {
    /// Unique per call: "aud_" and 12 random characters.
    std::string id;
    /// The engine clock's reading after the call ended.
    model::HostTime at;
    /// `at` through the engine clock's wall anchor, not a second clock reading.
    platform::Date wallTime;
    Actor actor;
    OperationID operation = OperationID::health;
    /// The device the call concerned, if any.
    std::optional<model::DeviceID> deviceID {};
    /// One line saying what was asked.
    std::string summary;
    /// "completed" (or the call's own outcome text), "denied", or "failed:" and the error code's wire string.
    std::string outcome;
    /// The approval request the call waited on, if any.
    std::optional<std::string> approvalID {};
    /// A screenshot kept in the screenshot cache that shows what the call saw, if any.
    std::optional<std::string> screenshotID {};
    /// Time spent at the policy gate and holding the device, for actions and credential fills.
    std::optional<model::GateTime> gate {};

    bool operator==(const AuditRecord&) const = default;

    static auto codingKeys()
    {
        using platform::field;
        return std::tuple { field("id", &AuditRecord::id), field("at", &AuditRecord::at),
            field("wallTime", &AuditRecord::wallTime), field("actor", &AuditRecord::actor),
            field("operation", &AuditRecord::operation), field("deviceID", &AuditRecord::deviceID),
            field("summary", &AuditRecord::summary), field("outcome", &AuditRecord::outcome),
            field("approvalID", &AuditRecord::approvalID), field("screenshotID", &AuditRecord::screenshotID),
            field("gate", &AuditRecord::gate) };
    }
};

/// An object with the eleven field names as keys, in declaration order; absent optionals are left out (and read
/// as absent when missing or null). `wallTime` takes the default date form, seconds since 2001-01-01.
void to_json(platform::JSON& json, const AuditRecord& record);
void from_json(const platform::JSON& json, AuditRecord& record);

} // namespace pexil::core

template <> struct std::hash<pexil::core::AuditRecord> {
    std::size_t operator()(const pexil::core::AuditRecord& v) const noexcept
    {
        return pexil::platform::hashValues(v.id, v.at, v.wallTime.timeIntervalSinceReferenceDate(), v.actor,
            v.operation, v.deviceID, v.summary, v.outcome, v.approvalID, v.screenshotID, v.gate);
    }
};
