#pragma once

// The request and result values of acting: one action on one device, a batch of actions on one device, and what
// the engine reports of each completed action. The values check nothing themselves: the acting service clamps or
// refuses out-of-range numbers where it receives them.

#include "PexilCore/Observation.h"
#include "PexilCore/SettleReport.h"
#include "PexilModel/Action.h"
#include "PexilModel/DeviceIdentity.h"
#include "PexilModel/ElementTree.h"
#include "PexilModel/Geometry.h"
#include "PexilModel/HostTime.h"
#include "PexilModel/Keys.h"
#include "PexilModel/PexilError.h"
#include "PexilPlatform/Hash.h"
#include "PexilPlatform/JSON.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace pexil::core {

/// Whether the engine lets the screen settle after an action.
enum class SettleMode {
    none, ///< do not wait for the screen after the action
    automatic, ///< "auto" (a C++ keyword): settle by the rule the engine keeps for the action's kind
};
PEXIL_RAW_VALUE_ENUM(SettleMode, { SettleMode::none, "none" }, { SettleMode::automatic, "auto" })

/// One action on one device.
struct ActRequest {
    model::DeviceID deviceID;
    model::Action action;
    /// The caller's lease on the device, when it holds one; the lease manager decides whether it may act.
    std::optional<std::string> leaseToken {};
    /// Time limit of the action in milliseconds, clamped by the acting service into 100...300000; absent takes
    /// the engine's default action time-out.
    std::optional<std::int64_t> timeoutMs {};
    /// How long to wait for the person when the policy asks for approval; absent or negative counts as 0.
    std::optional<std::int64_t> waitForApprovalMs {};
    /// What to observe after the action; absent means a JPEG of long edge 1344 and the interactive elements, and
    /// one that asks for nothing takes no observation.
    std::optional<ReturnSpec> returning {};
    /// Only `automatic` settles; absent behaves as `none`.
    std::optional<SettleMode> settle {};

    bool operator==(const ActRequest&) const = default;

    static auto codingKeys()
    {
        return std::tuple { platform::field("deviceID", &ActRequest::deviceID),
            platform::field("action", &ActRequest::action), platform::field("leaseToken", &ActRequest::leaseToken),
            platform::field("timeoutMs", &ActRequest::timeoutMs),
            platform::field("waitForApprovalMs", &ActRequest::waitForApprovalMs),
            platform::field("returning", &ActRequest::returning), platform::field("settle", &ActRequest::settle) };
    }
};

void to_json(platform::JSON& json, const ActRequest& request);
void from_json(const platform::JSON& json, ActRequest& request);

/// Several actions on one device, carried out in order as one act request each.
struct ActBatchRequest {
    model::DeviceID deviceID;
    std::vector<model::Action> actions;
    std::optional<std::string> leaseToken {};
    /// Pause in milliseconds between one action and the next; 0 or less means none, and it is capped at 10000.
    std::int64_t pauseMs = 0;
    std::optional<std::int64_t> timeoutMs {};
    std::optional<std::int64_t> waitForApprovalMs {};
    /// What to observe after the last action; the actions before it observe nothing.
    std::optional<ReturnSpec> returning {};

    bool operator==(const ActBatchRequest&) const = default;

    static auto codingKeys()
    {
        return std::tuple { platform::field("deviceID", &ActBatchRequest::deviceID),
            platform::field("actions", &ActBatchRequest::actions),
            platform::field("leaseToken", &ActBatchRequest::leaseToken),
            platform::field("pauseMs", &ActBatchRequest::pauseMs),
            platform::field("timeoutMs", &ActBatchRequest::timeoutMs),
            platform::field("waitForApprovalMs", &ActBatchRequest::waitForApprovalMs),
            platform::field("returning", &ActBatchRequest::returning) };
    }
};

void to_json(platform::JSON& json, const ActBatchRequest& request);
void from_json(const platform::JSON& json, ActBatchRequest& request);

/// The field that took typed text, read back after a typing action.
struct TypedField {
    model::ElementRole role = model::ElementRole::other;
    /// The first non-empty of the field's label, identifier and hint.
    std::optional<std::string> name {};
    /// What the field shows now (empty for a placeholder, cut to 500 characters and "…"); absent for a secure
    /// text field and for a value showing the secret mask.
    std::optional<std::string> value {};
    /// Whether the field holds what was typed; absent when `value` is.
    std::optional<bool> matches {};

    bool operator==(const TypedField&) const = default;

    static auto codingKeys()
    {
        return std::tuple { platform::field("role", &TypedField::role), platform::field("name", &TypedField::name),
            platform::field("value", &TypedField::value), platform::field("matches", &TypedField::matches) };
    }
};

void to_json(platform::JSON& json, const TypedField& field);
void from_json(const platform::JSON& json, TypedField& field);

/// Milliseconds spent in each phase of one action.
struct ActTiming {
    std::int64_t resolveMs = 0;
    std::int64_t performMs = 0;
    std::int64_t observeMs = 0;
    std::int64_t settleMs = 0;

    bool operator==(const ActTiming&) const = default;

    static auto codingKeys()
    {
        return std::tuple { platform::field("resolveMs", &ActTiming::resolveMs),
            platform::field("performMs", &ActTiming::performMs), platform::field("observeMs", &ActTiming::observeMs),
            platform::field("settleMs", &ActTiming::settleMs) };
    }
};

void to_json(platform::JSON& json, const ActTiming& timing);
void from_json(const platform::JSON& json, ActTiming& timing);

/// What the engine reports of one completed action; an action that does not complete fails instead.
struct ActResult {
    /// "completed" for every result the acting service returns.
    std::string status;
    /// When the action first began on the device (before any wait for approval).
    model::HostTime startedAt;
    /// When the device finished the action, before settling and observing.
    model::HostTime completedAt;
    /// Where the action was aimed, normalized, when it had a target.
    std::optional<model::Point> resolvedPoint {};
    /// The element the target resolved to; its centre is a pixel of the result's picture when there is one.
    std::optional<CompactElement> resolvedElement {};
    std::optional<model::TextStrategy> textDelivery {};
    /// The device's clipboard text, for the action that reads it.
    std::optional<std::string> clipboardText {};
    std::optional<Observation> observation {};
    /// Why the observation after the completed action could not be made.
    std::optional<model::PexilError> observationError {};
    /// The action's audit record: "aud_" and 12 characters.
    std::string auditID;
    std::optional<ActTiming> timing {};
    std::optional<model::GateTime> gate {};
    /// How settling went, when the request asked for it.
    std::optional<SettleReport> settle {};
    std::optional<TypedField> typedField {};
    /// `checked` or `sent` on a completed action.
    std::optional<model::Delivery> delivery {};

    bool operator==(const ActResult&) const = default;

    static auto codingKeys()
    {
        return std::tuple { platform::field("status", &ActResult::status),
            platform::field("startedAt", &ActResult::startedAt),
            platform::field("completedAt", &ActResult::completedAt),
            platform::field("resolvedPoint", &ActResult::resolvedPoint),
            platform::field("resolvedElement", &ActResult::resolvedElement),
            platform::field("textDelivery", &ActResult::textDelivery),
            platform::field("clipboardText", &ActResult::clipboardText),
            platform::field("observation", &ActResult::observation),
            platform::field("observationError", &ActResult::observationError),
            platform::field("auditID", &ActResult::auditID), platform::field("timing", &ActResult::timing),
            platform::field("gate", &ActResult::gate), platform::field("settle", &ActResult::settle),
            platform::field("typedField", &ActResult::typedField), platform::field("delivery", &ActResult::delivery) };
    }
};

void to_json(platform::JSON& json, const ActResult& result);
void from_json(const platform::JSON& json, ActResult& result);

} // namespace pexil::core

template <> struct std::hash<pexil::core::ActRequest> {
    std::size_t operator()(const pexil::core::ActRequest& request) const noexcept
    {
        return pexil::platform::hashValues(request.deviceID, request.action, request.leaseToken, request.timeoutMs,
            request.waitForApprovalMs, request.returning, request.settle);
    }
};

template <> struct std::hash<pexil::core::ActBatchRequest> {
    std::size_t operator()(const pexil::core::ActBatchRequest& request) const noexcept
    {
        return pexil::platform::hashValues(request.deviceID, request.actions, request.leaseToken, request.pauseMs,
            request.timeoutMs, request.waitForApprovalMs, request.returning);
    }
};

template <> struct std::hash<pexil::core::TypedField> {
    std::size_t operator()(const pexil::core::TypedField& field) const noexcept
    {
        return pexil::platform::hashValues(field.role, field.name, field.value, field.matches);
    }
};

template <> struct std::hash<pexil::core::ActTiming> {
    std::size_t operator()(const pexil::core::ActTiming& timing) const noexcept
    {
        return pexil::platform::hashValues(timing.resolveMs, timing.performMs, timing.observeMs, timing.settleMs);
    }
};

template <> struct std::hash<pexil::core::ActResult> {
    std::size_t operator()(const pexil::core::ActResult& result) const noexcept;
};
