#include "PexilPolicy/PolicyProfile.h"

#include "PexilPolicy/RuleExpression/RuleExpression.h"

namespace pexil::policy {

void to_json(platform::JSON& json, const ApprovalRule& rule)
{
    json = platform::JSON::object();
    platform::writeOptional(json, "name", rule.name);
    json["when"] = rule.when;
    json["scope"] = rule.scope;
    platform::writeOptional(json, "risky", rule.risky);
}

void from_json(const platform::JSON& json, ApprovalRule& rule)
{
    const platform::JSONReader reader(json);
    reader.expectObject();
    rule.name = reader.optional<std::string>("name");
    rule.when = reader.required<std::string>("when");
    rule.scope = reader.optional<ApprovalScope>("scope").value_or(ApprovalScope::once);
    rule.risky = reader.optional<RiskyAction>("risky");
}

void to_json(platform::JSON& json, const PolicyProfile& profile)
{
    json = platform::JSON::object();
    json["name"] = profile.name;
    json["approvals"] = profile.approvals;
    json["appAllowList"] = profile.appAllowList;
    json["appDenyList"] = profile.appDenyList;
    json["maskedApps"] = profile.maskedApps;
    platform::writeOptional(json, "modelSpendCapUsd", profile.modelSpendCapUsd);
    json["allowRelay"] = profile.allowRelay;
    json["enforceAppAllowList"] = profile.enforceAppAllowList;
    json["askOutsideAllowList"] = profile.askOutsideAllowList;
    json["allowSystemApps"] = profile.allowSystemApps;
    json["systemApps"] = profile.systemApps;
    json["installs"] = profile.installs;
    json["observationOnly"] = profile.observationOnly;
    json["confirmUncertainApps"] = profile.confirmUncertainApps;
}

void from_json(const platform::JSON& json, PolicyProfile& profile)
{
    using Texts = std::vector<std::string>;
    const platform::JSONReader reader(json);
    reader.expectObject();
    profile.name = reader.required<std::string>("name");
    profile.approvals = reader.optional<std::vector<ApprovalRule>>("approvals").value_or(std::vector<ApprovalRule> {});
    profile.appAllowList = reader.optional<Texts>("appAllowList").value_or(Texts {});
    profile.appDenyList = reader.optional<Texts>("appDenyList").value_or(Texts {});
    profile.maskedApps = reader.optional<Texts>("maskedApps").value_or(Texts {});
    profile.modelSpendCapUsd = reader.optional<Decimal>("modelSpendCapUsd");
    profile.allowRelay = reader.optional<bool>("allowRelay").value_or(false);
    profile.enforceAppAllowList = reader.optional<bool>("enforceAppAllowList").value_or(!profile.appAllowList.empty());
    profile.askOutsideAllowList = reader.optional<bool>("askOutsideAllowList").value_or(true);
    profile.allowSystemApps = reader.optional<bool>("allowSystemApps").value_or(true);
    profile.systemApps = reader.optional<Texts>("systemApps").value_or(PolicyProfile::defaultSystemApps());
    profile.installs = reader.optional<InstallPermission>("installs").value_or(InstallPermission::approve);
    profile.observationOnly = reader.optional<bool>("observationOnly").value_or(false);
    profile.confirmUncertainApps = reader.optional<bool>("confirmUncertainApps").value_or(false);
}

void to_json(platform::JSON& json, const PolicyDocument& document)
{
    json = platform::JSON::object();
    json["profiles"] = document.profiles;
}

void from_json(const platform::JSON& json, PolicyDocument& document)
{
    const platform::JSONReader reader(json);
    reader.expectObject();
    document.profiles = reader.required<std::vector<PolicyProfile>>("profiles");
}

std::vector<std::string> PolicyProfile::validationProblems() const
{
    std::vector<std::string> problems;
    const auto first = name.find_first_not_of(" \t");
    if (first == std::string::npos)
        problems.push_back("a profile needs a name");
    for (std::size_t index = 0; index < approvals.size(); ++index) {
        const ApprovalRule& rule = approvals[index];
        try {
            RuleExpression expression(rule.when);
        } catch (const RuleSyntaxError& error) {
            problems.push_back("profile " + name + ", approval rule " + std::to_string(index + 1) + " ("
                + rule.displayName() + "): " + error.description());
        }
    }
    if (modelSpendCapUsd && modelSpendCapUsd->isNegative())
        problems.push_back("profile " + name + ": the model spend cap cannot be negative");
    return problems;
}

const std::vector<std::string>& PolicyProfile::defaultSystemApps()
{
    static const std::vector<std::string> apps { "com.apple.springboard", "com.apple.InCallService",
        "com.android.systemui", "com.android.launcher3", "com.google.android.apps.nexuslauncher",
        "com.sec.android.app.launcher", "com.android.permissioncontroller", "com.google.android.permissioncontroller" };
    return apps;
}

const std::vector<ApprovalRule>& PolicyProfile::everydayApprovals()
{
    static const std::vector<ApprovalRule> rules = [] {
        const auto tapRule = [](const char* name, const char* group, RiskyAction risky) {
            const std::string word = std::string("risky.") + group;
            return ApprovalRule { name,
                "action in [tap, doubleTap, tripleTap, longPress] && target.role != tab && (target.label ~ " + word
                    + " || screen.title ~ " + word + " && target.label !~ risky)",
                ApprovalScope::once, risky };
        };
        return std::vector<ApprovalRule> {
            tapRule("pay, buy, order, book or transfer", "pay", RiskyAction::pay),
            tapRule("send", "send", RiskyAction::send),
            tapRule("post or publish", "post", RiskyAction::post),
            tapRule("delete or remove", "delete", RiskyAction::delete_),
            ApprovalRule { "submit text", "action.submits && target.role != searchField", ApprovalScope::thisTask,
                RiskyAction::send },
            ApprovalRule { "uninstall an app", "action == uninstallApp", ApprovalScope::once, RiskyAction::delete_ },
        };
    }();
    return rules;
}

namespace {

PolicyProfile makeEveryday(std::string name)
{
    PolicyProfile profile;
    profile.name = std::move(name);
    profile.approvals = PolicyProfile::everydayApprovals();
    profile.modelSpendCapUsd = Decimal(5);
    profile.allowRelay = false;
    profile.enforceAppAllowList = true;
    profile.askOutsideAllowList = true;
    profile.allowSystemApps = true;
    profile.systemApps = PolicyProfile::defaultSystemApps();
    profile.installs = InstallPermission::approve;
    profile.observationOnly = false;
    profile.confirmUncertainApps = true;
    return profile;
}

} // namespace

const PolicyProfile& PolicyProfile::everyday()
{
    static const PolicyProfile profile = makeEveryday("everyday");
    return profile;
}

const PolicyProfile& PolicyProfile::standard()
{
    static const PolicyProfile profile = makeEveryday("standard");
    return profile;
}

const PolicyProfile& PolicyProfile::testing()
{
    static const PolicyProfile profile = [] {
        PolicyProfile p = makeEveryday("testing");
        p.approvals.clear();
        p.appAllowList = { "$appUnderTest" };
        p.modelSpendCapUsd.reset();
        p.askOutsideAllowList = false;
        p.installs = InstallPermission::allow;
        p.confirmUncertainApps = false;
        return p;
    }();
    return profile;
}

const PolicyProfile& PolicyProfile::relay()
{
    static const PolicyProfile profile = [] {
        PolicyProfile p = makeEveryday("relay");
        p.allowRelay = true;
        p.installs = InstallPermission::deny;
        return p;
    }();
    return profile;
}

const PolicyProfile& PolicyProfile::locked()
{
    static const PolicyProfile profile = [] {
        PolicyProfile p = makeEveryday("locked");
        p.approvals.clear();
        p.modelSpendCapUsd.reset();
        p.allowRelay = true;
        p.enforceAppAllowList = false;
        p.installs = InstallPermission::deny;
        p.observationOnly = true;
        p.confirmUncertainApps = false;
        return p;
    }();
    return profile;
}

const std::vector<PolicyProfile>& PolicyProfile::builtIn()
{
    static const std::vector<PolicyProfile> profiles { everyday(), standard(), testing(), relay(), locked() };
    return profiles;
}

} // namespace pexil::policy

std::size_t std::hash<pexil::policy::PolicyProfile>::operator()(const pexil::policy::PolicyProfile& p) const noexcept
{
    return pexil::platform::hashValues(p.name, p.approvals, p.appAllowList, p.appDenyList, p.maskedApps,
        p.modelSpendCapUsd, p.allowRelay, p.enforceAppAllowList, p.askOutsideAllowList, p.allowSystemApps, p.systemApps,
        p.installs, p.observationOnly, p.confirmUncertainApps);
}
