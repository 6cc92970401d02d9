#pragma once
// Safety profiles: the named bundles of safety settings that apply to callers, the stored policy document, and
// the five built-in profiles that are the system's default safety policy.

#include "PexilPlatform/Hash.h"
#include "PexilPlatform/JSON.h"
#include "PexilPolicy/Approvals/AskSettings.h"
#include "PexilPolicy/Decimal.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace pexil::policy {

/// How far an approval given for a rule reaches.
enum class ApprovalScope { once, thisTask };

PEXIL_RAW_VALUE_ENUM(ApprovalScope, { ApprovalScope::once, "once" }, { ApprovalScope::thisTask, "thisTask" })

enum class InstallPermission { allow, approve, deny };

PEXIL_RAW_VALUE_ENUM(InstallPermission, { InstallPermission::allow, "allow" },
    { InstallPermission::approve, "approve" }, { InstallPermission::deny, "deny" })

/// One approval rule: the actions its condition selects need the person's approval.
struct ApprovalRule {
    std::optional<std::string> name;
    /// A rule expression.
    std::string when;
    ApprovalScope scope = ApprovalScope::once;
    std::optional<RiskyAction> risky;

    /// The name, else the condition.
    const std::string& displayName() const { return name ? *name : when; }

    bool operator==(const ApprovalRule&) const = default;
};

void to_json(platform::JSON& json, const ApprovalRule& rule);
void from_json(const platform::JSON& json, ApprovalRule& rule);

struct PolicyProfile {
    std::string name;
    std::vector<ApprovalRule> approvals;
    /// Apps the caller may use; "$appUnderTest" stands for the app a test run tests.
    std::vector<std::string> appAllowList;
    std::vector<std::string> appDenyList;
    /// Apps whose screens are masked in pictures and element trees.
    std::vector<std::string> maskedApps;
    std::optional<Decimal> modelSpendCapUsd;
    bool allowRelay = false;
    bool enforceAppAllowList = false;
    /// An app outside the allow list is asked about rather than refused.
    bool askOutsideAllowList = true;
    /// The system apps count as allowed in addition to the allow list.
    bool allowSystemApps = true;
    std::vector<std::string> systemApps;
    InstallPermission installs = InstallPermission::approve;
    bool observationOnly = false;
    /// Acting in an app only guessed from the screen needs the person's approval.
    bool confirmUncertainApps = false;

    /// The problems of this profile, in the order name, rules, spend cap; empty when it is sound.
    std::vector<std::string> validationProblems() const;

    static const PolicyProfile& everyday();
    static const PolicyProfile& standard();
    static const PolicyProfile& testing();
    static const PolicyProfile& relay();
    static const PolicyProfile& locked();
    /// everyday, standard, testing, relay, locked.
    static const std::vector<PolicyProfile>& builtIn();
    static const std::vector<ApprovalRule>& everydayApprovals();
    static const std::vector<std::string>& defaultSystemApps();

    bool operator==(const PolicyProfile&) const = default;
};

void to_json(platform::JSON& json, const PolicyProfile& profile);
/// Lenient: every key but "name" takes its default when missing or null.
void from_json(const platform::JSON& json, PolicyProfile& profile);

/// The stored safety policy.
struct PolicyDocument {
    std::vector<PolicyProfile> profiles;

    bool operator==(const PolicyDocument&) const = default;
};

void to_json(platform::JSON& json, const PolicyDocument& document);
void from_json(const platform::JSON& json, PolicyDocument& document);

} // namespace pexil::policy

template <> struct std::hash<pexil::policy::ApprovalRule> {
    std::size_t operator()(const pexil::policy::ApprovalRule& rule) const noexcept
    {
        return pexil::platform::hashValues(rule.name, rule.when, rule.scope, rule.risky);
    }
};
template <> struct std::hash<pexil::policy::PolicyProfile> {
    std::size_t operator()(const pexil::policy::PolicyProfile& profile) const noexcept;
};
template <> struct std::hash<pexil::policy::PolicyDocument> {
    std::size_t operator()(const pexil::policy::PolicyDocument& document) const noexcept
    {
        return pexil::platform::hashValue(document.profiles);
    }
};
