#pragma once

// The refusals of the act path, with their fixed wording: an approval that ended without a yes, and an action the
// device session cannot perform. The person's texts set the action's summary between “ and ”.

#include "PexilCore/PolicyGate.h"
#include "PexilModel/Action.h"
#include "PexilModel/Capabilities.h"
#include "PexilModel/PexilError.h"
#include "PexilPlatform/Date.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace pexil::core {

/// Pure builders of the act path's refusals, and the decisions of its approval wait.
struct RefusalMessages {
    RefusalMessages() = delete;

    /// The `approvalDenied` error for an approval that ended without a yes: "nobody answered" when `now` is at or
    /// after one second before the request's expiry, else "the person did not approve".
    static model::PexilError refusal(const ApprovalRequest& request, const std::string& summary, platform::Date now);

    /// Throws a `capabilityUnsupported` error when `capabilities` do not cover the action: its kind (a double or
    /// triple tap, a gesture as multiTouch, an open as openSurface), multi-touch for a gesture, the surface of an
    /// open, the button of a press. Typing is never refused here.
    static void checkSupported(const model::Action& action, const model::Capabilities& capabilities);

    /// The approval wait in milliseconds: the caller's `waitMs`, raised to 0 and cut to `maxApprovalWaitMs`.
    static std::int64_t approvalWaitMs(std::int64_t waitMs, std::int64_t maxApprovalWaitMs);

    /// The retryable `approvalRequired` error of a wait that did not get an answer in time (or was 0 ms long).
    static model::PexilError approvalNeeded(const ApprovalRequest& request, const std::string& summary);

    /// Asks the gate for the person's answer within `limit`; nullopt when the limit ran out first.
    using DecisionWait = std::function<std::optional<bool>(std::chrono::milliseconds limit)>;

    /// The approval wait as far as it chooses the caller's error. A wait of 0 ms fails with `approvalNeeded`
    /// without calling `decide`; a time-out fails the same way; a yes returns; a no calls `checkStopped` (whose
    /// error wins while everything is stopped) and then fails with `refusal` at `now()`.
    static void awaitApproval(const ApprovalRequest& request, const std::string& summary, std::int64_t waitMs,
        std::int64_t maxApprovalWaitMs, const DecisionWait& decide, const std::function<void()>& checkStopped,
        const std::function<platform::Date()>& now);
};

} // namespace pexil::core
