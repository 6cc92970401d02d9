#pragma once
// Deciding every engine operation against the caller's safety profile: allow, ask the person first, or refuse.

#include "PexilModel/PexilError.h"
#include "PexilPolicy/PolicyEngine/ApprovalGrant.h"
#include "PexilPolicy/PolicyProfile.h"
#include "PexilPolicy/PolicyRequests.h"
#include "PexilPolicy/RuleExpression/RuleExpression.h"

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace pexil::policy {

/// What the person would have to approve.
struct ApprovalNeed {
    ApprovalKind kind;
    std::string summary;
    /// Why approval is needed, in words for the person.
    std::string reason;
    /// Payment amounts seen on the screen (rule needs only).
    std::vector<std::string> amounts;
    /// An approval is meant for the rest of the task; no one-time answer is offered.
    bool coversTask = false;
    std::optional<std::string> place;
    std::optional<RiskyAction> risky;

    bool operator==(const ApprovalNeed&) const = default;
};

/// The policy engine's answer.
struct PolicyEvaluation {
    struct Deny {
        model::PexilError error;
        bool operator==(const Deny&) const = default;
    };
    struct NeedsApproval {
        ApprovalNeed need;
        bool operator==(const NeedsApproval&) const = default;
    };
    struct Allow {
        bool operator==(const Allow&) const = default;
    };

    std::variant<Deny, NeedsApproval, Allow> value;

    static PolicyEvaluation deny(model::PexilError error) { return { Deny { std::move(error) } }; }
    static PolicyEvaluation needsApproval(ApprovalNeed need) { return { NeedsApproval { std::move(need) } }; }
    static PolicyEvaluation allow() { return { Allow {} }; }

    template <class Case> bool is() const { return std::holds_alternative<Case>(value); }
    template <class Case> const Case* getIf() const { return std::get_if<Case>(&value); }

    bool operator==(const PolicyEvaluation&) const = default;
};

/// The validated profiles with their compiled rules; a value that never changes once built.
class PolicyEngine {
public:
    /// The least foreground-app confidence at which the app in front counts as known.
    static constexpr double certainConfidence = 0.9;

    struct CompiledRule {
        ApprovalRule rule;
        RuleExpression expression;
    };

    /// Throws PexilError invalidRequest listing every problem when two profiles share a name or any profile is
    /// not valid.
    explicit PolicyEngine(const std::vector<PolicyProfile>& profiles);

    const std::map<std::string, PolicyProfile>& profiles() const { return profiles_; }
    /// The actor's profile; the built-in locked profile when it names none we know, and the relay profile when it
    /// comes through the relay and its own profile does not allow that.
    PolicyProfile profile(const Actor& actor) const;

    /// Appends to `used` every grant the evaluation relied on.
    PolicyEvaluation evaluate(
        const PolicyContext& context, const PolicyMemory& memory, std::vector<ApprovalGrant>& used) const;
    PolicyEvaluation evaluate(const PolicyContext& context, const PolicyMemory& memory) const;
    /// The one-line summary the person reads.
    std::string summary(const PolicyContext& context) const;

private:
    struct Resolved {
        const PolicyProfile* profile;
        const std::vector<CompiledRule>* rules;
    };
    Resolved resolve(const Actor& actor) const;

    std::map<std::string, PolicyProfile> profiles_;
    std::map<std::string, std::vector<CompiledRule>> rules_;
};

} // namespace pexil::policy
