#pragma once

// The hook through which the engine asks the safety layer before it changes anything on a device, and the values
// that cross it.

#include "PexilCore/Actor.h"
#include "PexilModel/Action.h"
#include "PexilModel/DeviceIdentity.h"
#include "PexilModel/ElementTree.h"
#include "PexilModel/PexilError.h"
#include "PexilPlatform/Date.h"
#include "PexilPlatform/Hash.h"
#include "PexilPlatform/JSON.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

namespace pexil::core {

/// The facts of one operation that the policy decides on. Copied freely; never serialised.
struct PolicyContext {
    Actor actor;
    OperationID operation = OperationID::health;
    /// The device acted on.
    std::optional<model::DeviceID> deviceID {};
    /// The action about to be performed.
    std::optional<model::Action> action {};
    /// The sentence put before the person; may be empty.
    std::string summary;
    /// The target element's label as the policy names it.
    std::optional<std::string> targetLabel {};
    /// The target's role as the policy sees it, or the focused field's role filled in by `read`.
    std::optional<model::ElementRole> targetRole {};
    /// Bundle or package id of the app in front.
    std::optional<std::string> foregroundAppID {};
    /// How sure the engine is of `foregroundAppID`, from 0 to 1.
    double foregroundAppConfidence = 0;
    /// The host a browser on screen shows.
    std::optional<std::string> browserDomain {};
    std::optional<std::string> screenTitle {};
    /// The visible texts of the screen.
    std::vector<std::string> screenText;

    /// Fills the screen facts from the snapshot the action was resolved on; with none, changes nothing. Sets the
    /// focused field's role when no target role is known and the action types or presses a key without a target,
    /// and replaces the screen title, screen text and browser domain. Defined with the screen facts.
    void read(const std::optional<model::ElementSnapshot>& snapshot);
};

/// An approval the engine waits for: the person's answer is matched by `id`.
struct ApprovalRequest {
    std::string id;
    /// Who asked.
    Actor actor;
    /// The device concerned.
    std::optional<model::DeviceID> deviceID {};
    /// What will be done, in plain words.
    std::string summary;
    /// Why the person is asked.
    std::string reason;
    /// A screenshot kept for the person to look at.
    std::optional<std::string> screenshotID {};
    /// When the request stops waiting for an answer.
    platform::Date expiresAt;

    bool operator==(const ApprovalRequest&) const = default;

    static auto codingKeys()
    {
        using platform::field;
        return std::tuple { field("id", &ApprovalRequest::id), field("actor", &ApprovalRequest::actor),
            field("deviceID", &ApprovalRequest::deviceID), field("summary", &ApprovalRequest::summary),
            field("reason", &ApprovalRequest::reason), field("screenshotID", &ApprovalRequest::screenshotID),
            field("expiresAt", &ApprovalRequest::expiresAt) };
    }
};

/// "expiresAt" in the default date form (seconds since 2001-01-01); absent `deviceID` and `screenshotID` are left
/// out and read back from missing or null.
void to_json(platform::JSON& json, const ApprovalRequest& request);
void from_json(const platform::JSON& json, ApprovalRequest& request);

/// The policy's answer for one operation.
struct PolicyDecision {
    /// Refused: the engine throws this very error to its caller.
    struct Deny {
        static constexpr std::string_view caseName = "deny";
        model::PexilError _0;
    };
    /// Allowed only if the person approves the request.
    struct RequireApproval {
        static constexpr std::string_view caseName = "requireApproval";
        ApprovalRequest _0;
    };
    /// Go ahead.
    struct Allow {
        static constexpr std::string_view caseName = "allow";
    };

    std::variant<Deny, RequireApproval, Allow> value;

    static PolicyDecision deny(model::PexilError error) { return { Deny { std::move(error) } }; }
    static PolicyDecision requireApproval(ApprovalRequest request)
    {
        return { RequireApproval { std::move(request) } };
    }
    static PolicyDecision allow() { return { Allow {} }; }

    template <class Case> bool is() const { return std::holds_alternative<Case>(value); }
    template <class Case> const Case* getIf() const { return std::get_if<Case>(&value); }
};

/// An approval that the Mac a shared team phone is attached to asks for before this Mac may act on the phone.
struct RackAsk {
    /// The Mac the phone is attached to.
    std::string macID;
    /// The phone's id at that Mac.
    std::string deviceID;
    /// The approval open at that Mac.
    std::string approvalID;
    /// What is asked, in plain words.
    std::string summary;
    /// Why that Mac asks.
    std::string reason;
    /// When the approval at that Mac expires.
    std::optional<platform::Date> expiresAt {};

    /// The rack ask an `approvalRequired` error carries in its details ("rackMac", "rackDevice",
    /// "rackApprovalId", and optionally "summary", "reason", "expiresAt" in seconds since 1970); nullopt for any
    /// other error or when one of the three ids is missing. An "expiresAt" that is not exactly a finite decimal
    /// number leaves the expiry absent.
    static std::optional<RackAsk> from(const model::PexilError& error);

    bool operator==(const RackAsk&) const = default;
};

/// The hook the engine asks before it changes a device. One gate serves every operation, so calls arrive
/// concurrently; none of them fails.
class PolicyGate {
public:
    virtual ~PolicyGate() = default;

    /// The answer for this one operation.
    virtual PolicyDecision evaluate(const PolicyContext& context) = 0;
    /// Blocks until the request is answered or given up; true only when the person approved it.
    virtual bool awaitDecision(const ApprovalRequest& request) = 0;
    /// True while the safety layer holds everything stopped.
    virtual bool stopped() const = 0;
    /// A local approval request mirroring the rack ask, or nullopt when this gate cannot mirror rack asks (the
    /// default): the engine then throws the error it received, unchanged.
    virtual std::optional<ApprovalRequest> openRackAsk(const RackAsk& ask, const PolicyContext& context);
};

/// The gate of a core built without a safety layer: allows everything, never approves, never stops.
class AllowAllPolicy final : public PolicyGate {
public:
    AllowAllPolicy() = default;

    PolicyDecision evaluate(const PolicyContext& context) override;
    bool awaitDecision(const ApprovalRequest& request) override;
    bool stopped() const override;
};

} // namespace pexil::core

template <> struct std::hash<pexil::core::ApprovalRequest> {
    std::size_t operator()(const pexil::core::ApprovalRequest& v) const noexcept
    {
        return pexil::platform::hashValues(v.id, v.actor, v.deviceID, v.summary, v.reason, v.screenshotID,
            v.expiresAt.timeIntervalSinceReferenceDate());
    }
};

template <> struct std::hash<pexil::core::RackAsk> {
    std::size_t operator()(const pexil::core::RackAsk& v) const noexcept
    {
        std::optional<double> expiresAt;
        if (v.expiresAt)
            expiresAt = v.expiresAt->timeIntervalSinceReferenceDate();
        return pexil::platform::hashValues(v.macID, v.deviceID, v.approvalID, v.summary, v.reason, expiresAt);
    }
};
