#pragma once
// An approval request with its answer, the events of the approval centre and the flat outward form.

#include "PexilPlatform/Date.h"
#include "PexilPlatform/JSON.h"
#include "PexilPolicy/Approvals/AskSettings.h"
#include "PexilPolicy/PolicyRequests.h"

#include <cstddef>
#include <optional>
#include <string>
#include <tuple>

namespace pexil::policy {

enum class ApprovalState { pending, approved, denied, expired };

PEXIL_RAW_VALUE_ENUM(ApprovalState, { ApprovalState::pending, "pending" }, { ApprovalState::approved, "approved" },
    { ApprovalState::denied, "denied" }, { ApprovalState::expired, "expired" })

/// The flat outward form of an approval.
struct ApprovalWire {
    std::string id;
    ApprovalState state = ApprovalState::pending;
    std::string summary;
    std::optional<std::string> rule;
    std::optional<std::string> actor;
    std::optional<std::string> deviceId;
    std::optional<std::string> screenshotId;
    std::optional<platform::Date> expiresAt;

    static auto codingKeys()
    {
        return std::tuple { platform::field("id", &ApprovalWire::id), platform::field("state", &ApprovalWire::state),
            platform::field("summary", &ApprovalWire::summary), platform::field("rule", &ApprovalWire::rule),
            platform::field("actor", &ApprovalWire::actor), platform::field("deviceId", &ApprovalWire::deviceId),
            platform::field("screenshotId", &ApprovalWire::screenshotId),
            platform::field("expiresAt", &ApprovalWire::expiresAt) };
    }
    bool operator==(const ApprovalWire&) const = default;
};

void to_json(platform::JSON& json, const ApprovalWire& wire);
void from_json(const platform::JSON& json, ApprovalWire& wire);

/// One request and its answer.
struct ApprovalRecord {
    ApprovalRequest request;
    ApprovalState state = ApprovalState::pending;
    /// Who answered, as handed to the approval centre.
    std::optional<std::string> decidedBy;
    std::optional<platform::Date> decidedAt;
    /// The remembering choice that came with an approval.
    std::optional<ApprovalRemember> remember;

    ApprovalWire wire() const;

    static auto codingKeys()
    {
        return std::tuple { platform::field("request", &ApprovalRecord::request),
            platform::field("state", &ApprovalRecord::state), platform::field("decidedBy", &ApprovalRecord::decidedBy),
            platform::field("decidedAt", &ApprovalRecord::decidedAt),
            platform::field("remember", &ApprovalRecord::remember) };
    }
    bool operator==(const ApprovalRecord&) const = default;
};

void to_json(platform::JSON& json, const ApprovalRecord& record);
void from_json(const platform::JSON& json, ApprovalRecord& record);

/// A change announced by the approval centre.
struct ApprovalEvent {
    enum class Kind { requested, decided, expired };

    Kind kind = Kind::requested;
    ApprovalRecord record;

    bool operator==(const ApprovalEvent&) const = default;
};

} // namespace pexil::policy

template <> struct std::hash<pexil::policy::ApprovalRecord> {
    std::size_t operator()(const pexil::policy::ApprovalRecord& record) const noexcept;
};
template <> struct std::hash<pexil::policy::ApprovalWire> {
    std::size_t operator()(const pexil::policy::ApprovalWire& wire) const noexcept;
};
template <> struct std::hash<pexil::policy::ApprovalEvent> {
    std::size_t operator()(const pexil::policy::ApprovalEvent& event) const noexcept;
};
