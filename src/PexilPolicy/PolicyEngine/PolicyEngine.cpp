#include "PexilPolicy/PolicyEngine/PolicyEngine.h"

#include "PexilPolicy/PolicyEngine/ActionPhrase.h"
#include "PexilPolicy/RuleExpression/RuleEvaluation.h"

#include <algorithm>
#include <cmath>
#include <set>

namespace pexil::policy {

namespace {

using model::PexilError;
using model::PexilErrorCode;

PexilError refusal(PexilErrorCode code, std::string message, std::map<std::string, std::string> details = {})
{
    return PexilError(code, std::move(message), false, std::nullopt, std::move(details));
}

std::vector<PolicyEngine::CompiledRule> compile(const PolicyProfile& profile)
{
    std::vector<PolicyEngine::CompiledRule> rules;
    rules.reserve(profile.approvals.size());
    for (const auto& rule : profile.approvals)
        rules.push_back({ rule, RuleExpression(rule.when) });
    return rules;
}

// The built-in relay profile carries the everyday rules; an actor that falls back to it is asked by them too.
const std::vector<PolicyEngine::CompiledRule>& builtInRelayRules()
{
    static const std::vector<PolicyEngine::CompiledRule> rules = compile(PolicyProfile::relay());
    return rules;
}

const std::vector<PolicyEngine::CompiledRule>& noRules()
{
    static const std::vector<PolicyEngine::CompiledRule> rules;
    return rules;
}

std::string appText(const model::AppRef& app)
{
    if (const auto* bundle = app.getIf<model::AppRef::BundleID>())
        return bundle->_0;
    return std::get<model::AppRef::Name>(app.value)._0;
}

std::string joined(const std::vector<std::string>& texts, std::string_view separator)
{
    std::string text;
    for (const auto& part : texts) {
        if (!text.empty())
            text += separator;
        text += part;
    }
    return text;
}

} // namespace

PolicyEngine::PolicyEngine(const std::vector<PolicyProfile>& profiles)
{
    std::vector<std::string> problems;
    for (const auto& profile : profiles) {
        if (profiles_.contains(profile.name))
            problems.push_back("two profiles are named " + profile.name);
        profiles_.insert_or_assign(profile.name, profile);
        const auto own = profile.validationProblems();
        problems.insert(problems.end(), own.begin(), own.end());
    }
    if (!problems.empty())
        throw refusal(PexilErrorCode::invalidRequest, joined(problems, "; "), { { "field", "profiles" } });
    // Compiled from the stored profile, so a later profile of a repeated name (refused above) cannot differ.
    for (const auto& [name, profile] : profiles_)
        rules_.emplace(name, compile(profile));
}

PolicyEngine::Resolved PolicyEngine::resolve(const Actor& actor) const
{
    Resolved resolved { &PolicyProfile::locked(), &noRules() };
    if (const auto found = profiles_.find(actor.policyProfile); found != profiles_.end())
        resolved = { &found->second, &rules_.at(found->first) };
    if (actor.viaRelay && !resolved.profile->allowRelay) {
        if (const auto found = profiles_.find("relay"); found != profiles_.end())
            resolved = { &found->second, &rules_.at(found->first) };
        else
            resolved = { &PolicyProfile::relay(), &builtInRelayRules() };
    }
    return resolved;
}

PolicyProfile PolicyEngine::profile(const Actor& actor) const
{
    return *resolve(actor).profile;
}

std::string PolicyEngine::summary(const PolicyContext& context) const
{
    if (context.summary && !context.summary->empty())
        return *context.summary;
    std::string text = context.action ? ActionPhrase::describe(*context.action, context.targetLabel)
                                      : std::string(rawValue(context.operation));
    if (context.browserDomain)
        text += " on " + *context.browserDomain;
    if (context.foregroundAppID)
        text += " in " + *context.foregroundAppID;
    if (context.deviceID)
        text += " on " + context.deviceID->rawValue;
    return text;
}

PolicyEvaluation PolicyEngine::evaluate(const PolicyContext& context, const PolicyMemory& memory) const
{
    std::vector<ApprovalGrant> used;
    return evaluate(context, memory, used);
}

PolicyEvaluation PolicyEngine::evaluate(
    const PolicyContext& context, const PolicyMemory& memory, std::vector<ApprovalGrant>& used) const
{
    using model::Action;
    const Actor& actor = context.actor;
    const OperationTraits operationTraits = traits(context.operation);
    const std::string operationText(rawValue(context.operation));

    // 1. Scopes.
    std::vector<std::string> missing;
    for (const Scope scope : operationTraits.requiredScopes)
        if (!actor.has(scope))
            missing.emplace_back(rawValue(scope));
    std::sort(missing.begin(), missing.end());
    if (!missing.empty())
        return PolicyEvaluation::deny(
            refusal(PexilErrorCode::forbidden, actor.displayName + " lacks the " + joined(missing, ", ") + " scope",
                { { "missingScopes", joined(missing, ",") } }));

    // 2. Device.
    if (context.deviceID && !actor.mayUse(context.deviceID))
        return PolicyEvaluation::deny(refusal(PexilErrorCode::forbidden, actor.displayName + " may not use this device",
            { { "deviceId", context.deviceID->rawValue } }));

    // 3. Stop.
    if (memory.stopped && operationTraits.blockedWhileStopped && !actor.isPerson())
        return PolicyEvaluation::deny(
            refusal(PexilErrorCode::stopped, "Stop everything is on; the person must resume first"));

    // 4. Relay.
    if (actor.viaRelay) {
        const auto relayInstall = [] {
            return PolicyEvaluation::deny(refusal(PexilErrorCode::policyDenied,
                "installing a build from a Mac path is not allowed through the relay", { { "rule", "relay" } }));
        };
        if (operationTraits.changesSafety
            && (!actor.isPerson()
                || (context.operation != OperationID::decideApproval && context.operation != OperationID::resume)))
            return PolicyEvaluation::deny(refusal(PexilErrorCode::policyDenied,
                operationText + " is not allowed through the relay", { { "rule", "relay" } }));
        if (!operationTraits.changesSafety && context.operation == OperationID::installApp)
            return relayInstall();
        if (context.action && context.action->kind() == model::ActionKind::installApp)
            return relayInstall();
    }

    // 5. Profile.
    const Resolved resolved = resolve(actor);
    const PolicyProfile& profile = *resolved.profile;

    // 6. Observation only.
    if (profile.observationOnly && !actor.isPerson() && !operationTraits.readOnly
        && context.operation != OperationID::stopEverything)
        return PolicyEvaluation::deny(
            refusal(PexilErrorCode::policyDenied, "the " + profile.name + " profile only observes",
                { { "rule", "observationOnly" }, { "profile", profile.name } }));

    // 7. The person, and operations that do not change a device.
    if (actor.isPerson() || !operationTraits.mutatesDevice)
        return PolicyEvaluation::allow();

    // 8. Ask settings; the relay asks as if nothing were switched off.
    const AskSettings asks = actor.viaRelay ? AskSettings {} : memory.asks;

    // 9. Facts of the action.
    std::optional<std::string> screenApp;
    bool onScreen = false;
    std::optional<std::string> launchedApp;
    std::optional<std::string> stoppedApp;
    if (const auto& action = context.action) {
        if (context.targetRole == model::ElementRole::secureTextField
            && (action->is<Action::TypeText>() || action->is<Action::KeyPress>()))
            return PolicyEvaluation::deny(refusal(PexilErrorCode::policyDenied,
                "agents never type into password fields; hand the login to the person",
                { { "rule", "passwordField" }, { "next", "request_person_login" } }));
        onScreen = action->is<Action::Tap>() || action->is<Action::LongPress>() || action->is<Action::Swipe>()
            || action->is<Action::Drag>() || action->is<Action::Gesture>() || action->is<Action::TypeText>()
            || action->is<Action::KeyPress>() || action->is<Action::DismissKeyboard>();
        if (onScreen)
            screenApp = context.foregroundAppID;
        if (const auto* launch = action->getIf<Action::LaunchApp>())
            launchedApp = appText(launch->_0);
        else if (const auto* terminate = action->getIf<Action::TerminateApp>())
            stoppedApp = appText(terminate->_0);
        else if (const auto* uninstall = action->getIf<Action::UninstallApp>())
            stoppedApp = appText(uninstall->_0);
    }
    // A confidence that is not a number counts as uncertain.
    const bool certain = context.foregroundAppConfidence >= certainConfidence;

    std::optional<std::string> summaryText;
    const auto decisionSummary = [&]() -> const std::string& {
        if (!summaryText)
            summaryText = summary(context);
        return *summaryText;
    };
    const auto granted = [&](const ApprovalKind& need) {
        std::vector<const ApprovalGrant*> ordered;
        for (const auto& grant : memory.grants)
            if (!grant.extent.is<ApprovalGrant::Extent::Single>())
                ordered.push_back(&grant);
        for (const auto& grant : memory.grants)
            if (grant.extent.is<ApprovalGrant::Extent::Single>())
                ordered.push_back(&grant);
        const ApprovalGrant* chosen = nullptr;
        for (const auto* grant : ordered)
            if (grant->covers(need, context, decisionSummary(), memory.now)) {
                chosen = grant;
                break;
            }
        if (chosen == nullptr)
            return false;
        used.push_back(*chosen);
        for (const auto& grant : memory.grants)
            if (grant.extent.is<ApprovalGrant::Extent::Single>() && !(grant == *chosen)
                && grant.covers(need, context, decisionSummary(), memory.now))
                used.push_back(grant);
        return true;
    };

    // 10. Deny list.
    for (const auto* app : { &launchedApp, &stoppedApp, &screenApp }) {
        if (!*app)
            continue;
        const auto& deny = profile.appDenyList;
        if (std::find(deny.begin(), deny.end(), **app) != deny.end())
            return PolicyEvaluation::deny(
                refusal(PexilErrorCode::policyDenied, **app + " is on the " + profile.name + " profile's deny list",
                    { { "rule", "appDenyList" }, { "appId", **app } }));
    }

    // 11. Allow list.
    if (profile.enforceAppAllowList) {
        std::set<std::string> allowed;
        for (const auto& entry : profile.appAllowList) {
            if (entry == "$appUnderTest") {
                if (context.appUnderTest)
                    allowed.insert(*context.appUnderTest);
            } else {
                allowed.insert(entry);
            }
        }
        if (profile.allowSystemApps)
            allowed.insert(profile.systemApps.begin(), profile.systemApps.end());
        std::vector<std::string> outside;
        if (launchedApp && !allowed.contains(*launchedApp))
            outside.push_back(*launchedApp);
        if (onScreen && certain && screenApp && !allowed.contains(*screenApp))
            outside.push_back(*screenApp);
        for (const auto& app : outside) {
            if (granted(ApprovalKind::appNotAllowed(app)))
                continue;
            if (profile.askOutsideAllowList) {
                if (asks.neverAsk)
                    continue;
                return PolicyEvaluation::needsApproval(ApprovalNeed { ApprovalKind::appNotAllowed(app),
                    decisionSummary(), app + " is not on the allow list", {}, true, app, std::nullopt });
            }
            return PolicyEvaluation::deny(
                refusal(PexilErrorCode::policyDenied, app + " is not on the " + profile.name + " profile's allow list",
                    { { "rule", "appAllowList" }, { "appId", app } }));
        }
    }

    // 12. Uncertain app.
    if (onScreen && !certain && !asks.neverAsk && profile.confirmUncertainApps
        && !granted(ApprovalKind::uncertainApp(screenApp))) {
        const std::string guess = screenApp ? "probably " + *screenApp : "an app Pexil cannot identify";
        return PolicyEvaluation::needsApproval(ApprovalNeed { ApprovalKind::uncertainApp(screenApp), decisionSummary(),
            "first action in " + guess + "; on this device Pexil can only guess the app from the screen", {}, true,
            screenApp, std::nullopt });
    }

    // 13. Installs.
    if (const auto* install = context.action ? context.action->getIf<Action::InstallApp>() : nullptr;
        install && profile.installs != InstallPermission::allow) {
        if (profile.installs == InstallPermission::deny)
            return PolicyEvaluation::deny(refusal(PexilErrorCode::policyDenied,
                "the " + profile.name + " profile does not allow installs", { { "rule", "installs" } }));
        if (!asks.neverAsk && !granted(ApprovalKind::install(install->path)))
            return PolicyEvaluation::needsApproval(ApprovalNeed { ApprovalKind::install(install->path),
                decisionSummary(), "installing a build needs your approval", {}, false, std::nullopt, std::nullopt });
    }

    // 14. Approval rules.
    const std::vector<CompiledRule>& rules = *resolved.rules;
    if (!rules.empty()) {
        const RuleSubject subject(context);
        for (const auto& compiled : rules) {
            if (!compiled.expression.matches(subject))
                continue;
            if (!compiled.rule.risky && asks.neverAsk)
                continue;
            if (compiled.rule.risky && !asks.asks(*compiled.rule.risky))
                continue;
            const std::string& name = compiled.rule.displayName();
            const ApprovalKind kind = ApprovalKind::rule(name);
            if (granted(kind))
                continue;
            return PolicyEvaluation::needsApproval(ApprovalNeed { kind, decisionSummary(), "rule: " + name,
                context.amounts(kind), compiled.rule.scope == ApprovalScope::thisTask,
                context.browserDomain ? context.browserDomain : context.foregroundAppID, compiled.rule.risky });
        }
    }

    // 15.
    return PolicyEvaluation::allow();
}

} // namespace pexil::policy
