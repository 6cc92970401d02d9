#include "PexilCore/CoreEngine.h"
#include "PexilCore/FirstOf.h"
#include "PexilCore/RefusalMessages.h"

namespace pexil::core {

void CoreEngine::applyPolicy(const PolicyContext& context, std::int64_t waitMs, AuditDraft& draft)
{
    const auto decision = policy_->evaluate(context);
    if (const auto* denied = decision.getIf<PolicyDecision::Deny>())
        throw denied->_0;
    if (const auto* asked = decision.getIf<PolicyDecision::RequireApproval>())
        awaitApproval(asked->_0, context.summary, waitMs, draft);
}

void CoreEngine::awaitApproval(
    const ApprovalRequest& request, const std::string& summary, std::int64_t waitMs, AuditDraft& draft)
{
    draft.approvalID = request.id;
    // The gate's wait runs on a task of its own that may outlive this call when the limit wins, so it holds its
    // own references.
    const auto decide = [policy = policy_, request](std::chrono::milliseconds limit) {
        return firstOf(limit, [policy, request] { return policy->awaitDecision(request); });
    };
    RefusalMessages::awaitApproval(
        request, summary, waitMs, options_.maxApprovalWaitMs, decide, [this] { checkStopped(); },
        [this] { return clock_->now().wallTime(*clock_); });
}

} // namespace pexil::core
