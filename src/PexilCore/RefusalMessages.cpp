#include "PexilCore/RefusalMessages.h"

#include <algorithm>
#include <map>

namespace pexil::core {

namespace {

constexpr std::string_view openQuote = "\u201C";
constexpr std::string_view closeQuote = "\u201D";

model::PexilError unsupported(std::string message)
{
    return model::PexilError(model::PexilErrorCode::capabilityUnsupported, std::move(message), false, std::nullopt, {});
}

} // namespace

model::PexilError RefusalMessages::refusal(
    const ApprovalRequest& request, const std::string& summary, platform::Date now)
{
    // An answer in the last second before expiry is taken for the request running out, not for a no.
    if (now >= request.expiresAt.addingTimeInterval(-1))
        return model::PexilError(model::PexilErrorCode::approvalDenied,
            "nobody answered " + std::string(openQuote) + summary + std::string(closeQuote)
                + " before the approval expired",
            false, std::nullopt, { { "approvalId", request.id }, { "expired", "true" } });
    return model::PexilError(model::PexilErrorCode::approvalDenied,
        "the person did not approve " + std::string(openQuote) + summary + std::string(closeQuote), false, std::nullopt,
        { { "approvalId", request.id }, { "summary", summary } });
}

void RefusalMessages::checkSupported(const model::Action& action, const model::Capabilities& capabilities)
{
    if (action.is<model::Action::TypeText>())
        return;
    const model::ActionKind kind = action.kind();
    if (!capabilities.actions.contains(kind))
        throw unsupported(std::string(rawValue(kind)) + " is not supported on this device");
    if (action.is<model::Action::Gesture>() && !capabilities.multiTouch)
        throw unsupported("multi-touch is not supported on this device");
    if (const auto* open = action.getIf<model::Action::Open>(); open && !capabilities.surfaces.contains(open->_0))
        throw unsupported(std::string(rawValue(open->_0)) + " is not supported on this device");
    if (const auto* press = action.getIf<model::Action::PressButton>();
        press && !capabilities.buttons.contains(press->_0))
        throw unsupported("the " + std::string(rawValue(press->_0)) + " button is not supported on this device");
}

std::int64_t RefusalMessages::approvalWaitMs(std::int64_t waitMs, std::int64_t maxApprovalWaitMs)
{
    return std::min(std::max<std::int64_t>(waitMs, 0), maxApprovalWaitMs);
}

model::PexilError RefusalMessages::approvalNeeded(const ApprovalRequest& request, const std::string& summary)
{
    return model::PexilError(model::PexilErrorCode::approvalRequired,
        std::string(openQuote) + summary + std::string(closeQuote) + " needs the person's approval", true, std::nullopt,
        { { "approvalId", request.id }, { "reason", request.reason } });
}

void RefusalMessages::awaitApproval(const ApprovalRequest& request, const std::string& summary, std::int64_t waitMs,
    std::int64_t maxApprovalWaitMs, const DecisionWait& decide, const std::function<void()>& checkStopped,
    const std::function<platform::Date()>& now)
{
    const std::int64_t limit = approvalWaitMs(waitMs, maxApprovalWaitMs);
    if (limit <= 0)
        throw approvalNeeded(request, summary);
    const std::optional<bool> answer = decide(std::chrono::milliseconds(limit));
    if (!answer)
        throw approvalNeeded(request, summary);
    if (*answer)
        return;
    checkStopped();
    throw refusal(request, summary, now());
}

} // namespace pexil::core
