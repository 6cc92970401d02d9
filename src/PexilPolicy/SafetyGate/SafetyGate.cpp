#include "PexilPolicy/SafetyGate/SafetyGate.h"

#include "PexilPlatform/Logger.h"

#include <algorithm>

namespace pexil::policy {

namespace {

const platform::Logger& logger()
{
    static const platform::Logger log("Pexil", "policy.gate");
    return log;
}

std::vector<PolicyProfile> sortedByName(const std::map<std::string, PolicyProfile>& profiles)
{
    std::vector<PolicyProfile> sorted;
    for (const auto& [name, profile] : profiles)
        sorted.push_back(profile);
    return sorted; // the map is ordered by name
}

} // namespace

SafetyGate::SafetyGate(const std::vector<PolicyProfile>& profiles, std::shared_ptr<const model::EngineClock> clock,
    std::shared_ptr<AuditSink> audit, bool auditSafetyChanges, std::chrono::nanoseconds approvalTTL,
    std::chrono::nanoseconds stopHandlerTimeout, AskSettings asks, const std::string& timeZoneID)
    : clock_(std::move(clock))
    , audit_(std::move(audit))
    , auditSafetyChanges_(auditSafetyChanges)
    , stopSwitch_(StopSwitch::create(clock_, auditSafetyChanges ? audit_ : nullptr, stopHandlerTimeout))
    , approvals_(ApprovalCenter::create(clock_, audit_, auditSafetyChanges, approvalTTL, siteGrantDuration))
    , spending_(std::make_unique<SpendGuard>(clock_, timeZoneID))
    , engine_(std::make_shared<const PolicyEngine>(profiles))
    , asks_(std::move(asks))
{
}

std::shared_ptr<const PolicyEngine> SafetyGate::engine() const
{
    std::lock_guard lock(mutex_);
    return engine_;
}

AskSettings SafetyGate::asks() const
{
    std::lock_guard lock(mutex_);
    return asks_;
}

void SafetyGate::setAsks(AskSettings asks)
{
    std::lock_guard lock(mutex_);
    asks_ = std::move(asks);
}

PolicyDecision SafetyGate::evaluate(const PolicyContext& context)
{
    PolicyMemory memory;
    memory.stopped = stopSwitch_->isStopped();
    memory.grants = approvals_->currentGrants();
    memory.now = clock_->now();
    std::shared_ptr<const PolicyEngine> engine;
    {
        // The ask settings and the engine are read together, so one decision never mixes two policies.
        std::lock_guard lock(mutex_);
        memory.asks = asks_;
        engine = engine_;
    }
    std::vector<ApprovalGrant> used;
    const PolicyEvaluation evaluation = engine->evaluate(context, memory, used);
    if (const auto* deny = evaluation.getIf<PolicyEvaluation::Deny>())
        return PolicyDecision::deny(deny->error);
    if (const auto* need = evaluation.getIf<PolicyEvaluation::NeedsApproval>())
        return PolicyDecision::requireApproval(approvals_->open(need->need, context));
    approvals_->consume(used);
    return PolicyDecision::allow();
}

ApprovalState SafetyGate::awaitDecision(const std::string& approvalID, std::optional<std::chrono::nanoseconds> timeout)
{
    const ApprovalState state = approvals_->wait(approvalID, timeout);
    if (state == ApprovalState::approved)
        approvals_->consumeSingle(approvalID);
    return state;
}

ApprovalState SafetyGate::awaitDecision(const ApprovalRequest& request, std::optional<std::chrono::nanoseconds> timeout)
{
    return awaitDecision(request.id, timeout);
}

bool SafetyGate::awaitDecision(const ApprovalRequest& request)
{
    return awaitDecision(request.id, std::nullopt) == ApprovalState::approved;
}

bool SafetyGate::stopped()
{
    return stopSwitch_->isStopped();
}

ApprovalRecord SafetyGate::decide(
    const std::string& approvalID, bool approve, ApprovalRemember remember, const Actor& by)
{
    return approvals_->decide(approvalID, approve, remember, by);
}

void SafetyGate::taskEnded(const std::string& taskID)
{
    approvals_->taskEnded(taskID);
}

PolicyDecision SafetyGate::checkForeground(const Actor& actor, const model::DeviceID& deviceID,
    const std::optional<std::string>& appID, double confidence, const std::optional<std::string>& browserDomain,
    const std::optional<std::string>& appUnderTest)
{
    PolicyContext context;
    context.actor = actor;
    context.operation = OperationID::act;
    context.deviceID = deviceID;
    context.action = model::Action::tap(
        model::Target::point({ 0.5, 0.5 }, model::CoordinateSpace { model::CoordinateSpace::Normalized {} }), 1);
    context.foregroundAppID = appID;
    context.foregroundAppConfidence = confidence;
    context.browserDomain = browserDomain;
    context.appUnderTest = appUnderTest;
    return evaluate(context);
}

PolicyDocument SafetyGate::policy() const
{
    return PolicyDocument { sortedByName(engine()->profiles()) };
}

PolicyProfile SafetyGate::profile(const Actor& actor) const
{
    return engine()->profile(actor);
}

PolicyDocument SafetyGate::updatePolicy(const PolicyDocument& document, const Actor& by)
{
    if (!by.isPerson() && !by.scopes.contains(Scope::admin))
        throw model::PexilError(
            model::PexilErrorCode::forbidden, "changing the policy needs the admin scope", false, std::nullopt);
    if (by.viaRelay)
        throw model::PexilError(
            model::PexilErrorCode::policyDenied, "the policy cannot be changed through the relay", false, std::nullopt);
    auto replacement = std::make_shared<const PolicyEngine>(document.profiles);
    {
        std::lock_guard lock(mutex_);
        engine_ = replacement;
    }
    if (auditSafetyChanges_ && audit_) {
        std::vector<std::string> names;
        for (const auto& profile : document.profiles)
            names.push_back(profile.name);
        std::sort(names.begin(), names.end());
        std::string summary = "Policy updated: ";
        for (std::size_t i = 0; i < names.size(); ++i)
            summary += (i == 0 ? "" : ", ") + names[i];
        AuditEvent event;
        event.actor = by;
        event.operation = OperationID::updatePolicy;
        event.summary = std::move(summary);
        event.outcome = "completed";
        try {
            audit_->record(event);
        } catch (const std::exception& error) {
            logger().error("a policy update could not be audited: {}", error.what());
        }
    }
    return PolicyDocument { sortedByName(replacement->profiles()) };
}

RedactionRules SafetyGate::redactionRules(const std::optional<Actor>& actor) const
{
    const auto current = engine();
    RedactionRules rules;
    if (actor) {
        const auto profile = current->profile(*actor);
        rules.maskedApps.insert(profile.maskedApps.begin(), profile.maskedApps.end());
    } else {
        for (const auto& [name, profile] : current->profiles())
            rules.maskedApps.insert(profile.maskedApps.begin(), profile.maskedApps.end());
    }
    rules.maskCardNumbers = true;
    rules.maskOneTimeCodes = false;
    return rules;
}

bool SafetyGate::mayShowModel(const std::optional<std::string>& appID, const Actor& actor) const
{
    if (!appID)
        return true;
    const auto masked = engine()->profile(actor).maskedApps;
    return std::find(masked.begin(), masked.end(), *appID) == masked.end();
}

void SafetyGate::authorizeModelCall(
    const Actor& actor, const Decimal& estimatedUsd, const std::optional<Decimal>& taskBudgetUsd)
{
    const auto cap = engine()->profile(actor).modelSpendCapUsd;
    spending_->authorize(actor, estimatedUsd, cap, taskBudgetUsd);
}

} // namespace pexil::policy
