#pragma once
// The front door of the safety policy: decisions, waits for the person's answers, answers, stop and resume, the
// policy document, masking rules and model spend checks, through one object.

#include "PexilPolicy/Approvals/ApprovalCenter.h"
#include "PexilPolicy/AuditLog.h"
#include "PexilPolicy/PolicyEngine/PolicyEngine.h"
#include "PexilPolicy/PolicyRequests.h"
#include "PexilPolicy/Redaction/RedactionRules.h"
#include "PexilPolicy/SpendGuard.h"
#include "PexilPolicy/StopSwitch.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace pexil::policy {

class SafetyGate final : public PolicyGate {
public:
    /// How long a site grant lasts.
    static constexpr std::chrono::seconds siteGrantDuration { 3600 };

    /// Throws the policy engine's PexilError when the profiles are not valid. `auditSafetyChanges` decides
    /// whether stops, resumes, answers and policy updates are audited. Days of the spend guard end at midnight
    /// in `timeZoneID` (the system's zone when empty).
    SafetyGate(const std::vector<PolicyProfile>& profiles, std::shared_ptr<const model::EngineClock> clock,
        std::shared_ptr<AuditSink> audit, bool auditSafetyChanges, std::chrono::nanoseconds approvalTTL,
        std::chrono::nanoseconds stopHandlerTimeout, AskSettings asks, const std::string& timeZoneID = {});

    const std::shared_ptr<StopSwitch>& stopSwitch() const { return stopSwitch_; }
    const std::shared_ptr<ApprovalCenter>& approvals() const { return approvals_; }
    SpendGuard& spending() { return *spending_; }

    AskSettings asks() const;
    void setAsks(AskSettings asks);

    PolicyDecision evaluate(const PolicyContext& context) override;
    /// True exactly when the person approved.
    bool awaitDecision(const ApprovalRequest& request) override;
    ApprovalState awaitDecision(const ApprovalRequest& request, std::optional<std::chrono::nanoseconds> timeout);
    ApprovalState awaitDecision(const std::string& approvalID, std::optional<std::chrono::nanoseconds> timeout);
    bool stopped() override;

    ApprovalRecord decide(const std::string& approvalID, bool approve, ApprovalRemember remember, const Actor& by);
    void taskEnded(const std::string& taskID);
    /// Whether an ordinary tap in the middle of whatever is in front may go ahead.
    PolicyDecision checkForeground(const Actor& actor, const model::DeviceID& deviceID,
        const std::optional<std::string>& appID, double confidence, const std::optional<std::string>& browserDomain,
        const std::optional<std::string>& appUnderTest);

    /// The profiles sorted by name.
    PolicyDocument policy() const;
    PolicyProfile profile(const Actor& actor) const;
    /// Throws PexilError forbidden without the admin scope, policyDenied through the relay, or the engine's error
    /// for invalid profiles; the old policy stays in force then.
    PolicyDocument updatePolicy(const PolicyDocument& document, const Actor& by);

    /// The masked apps of the actor's profile (of every profile without an actor); card numbers masked, one-time
    /// codes not.
    RedactionRules redactionRules(const std::optional<Actor>& actor) const;
    bool mayShowModel(const std::optional<std::string>& appID, const Actor& actor) const;
    /// Throws the spend guard's PexilError; records nothing.
    void authorizeModelCall(
        const Actor& actor, const Decimal& estimatedUsd, const std::optional<Decimal>& taskBudgetUsd);

private:
    std::shared_ptr<const PolicyEngine> engine() const;

    const std::shared_ptr<const model::EngineClock> clock_;
    const std::shared_ptr<AuditSink> audit_;
    const bool auditSafetyChanges_;
    const std::shared_ptr<StopSwitch> stopSwitch_;
    const std::shared_ptr<ApprovalCenter> approvals_;
    const std::unique_ptr<SpendGuard> spending_;

    mutable std::mutex mutex_;
    std::shared_ptr<const PolicyEngine> engine_;
    AskSettings asks_;
};

} // namespace pexil::policy
