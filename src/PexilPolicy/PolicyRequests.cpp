#include "PexilPolicy/PolicyRequests.h"

#include "PexilPolicy/PolicyEngine/ActionPhrase.h"

namespace pexil::policy {

std::optional<std::string> PolicyContext::place(const ApprovalKind& kind) const
{
    if (kind.is<ApprovalKind::Rule>())
        return browserDomain ? browserDomain : foregroundAppID;
    if (const auto* app = kind.getIf<ApprovalKind::AppNotAllowed>())
        return app->_0;
    if (const auto* app = kind.getIf<ApprovalKind::UncertainApp>())
        return app->_0;
    return std::nullopt;
}

std::vector<std::string> PolicyContext::amounts(const ApprovalKind& kind) const
{
    if (!kind.is<ApprovalKind::Rule>())
        return {};
    std::vector<std::string> texts;
    texts.reserve(screenText.size() + 2);
    if (targetLabel)
        texts.push_back(*targetLabel);
    if (screenTitle)
        texts.push_back(*screenTitle);
    texts.insert(texts.end(), screenText.begin(), screenText.end());
    return PaymentAmounts::find(texts);
}

std::string ApprovalKind::rendered() const
{
    return std::visit(
        [](const auto& current) -> std::string {
            using Case = std::decay_t<decltype(current)>;
            std::string text(Case::caseName);
            if constexpr (std::is_same_v<Case, UncertainApp>) {
                if (current._0)
                    text += "(" + *current._0 + ")";
            } else {
                text += "(" + current._0 + ")";
            }
            return text;
        },
        value);
}

void to_json(platform::JSON& json, const ApprovalKind& kind)
{
    json = platform::encodeCases(kind.value);
}

void from_json(const platform::JSON& json, ApprovalKind& kind)
{
    kind.value = platform::decodeCases<decltype(kind.value)>(platform::JSONReader(json));
}

std::vector<ApprovalRemember> ApprovalRequest::choices() const
{
    std::vector<ApprovalRemember> result;
    if (!coversTask)
        result.push_back(ApprovalRemember::once);
    result.push_back(actor.chatID ? ApprovalRemember::thisChat : ApprovalRemember::thisTask);
    if (place && !kind.isInstall())
        result.push_back(ApprovalRemember::thisSiteForAnHour);
    return result;
}

void to_json(platform::JSON& json, const ApprovalRequest& request)
{
    platform::encodeFields(json, request);
}

void from_json(const platform::JSON& json, ApprovalRequest& request)
{
    platform::decodeFields(platform::JSONReader(json), request);
}

} // namespace pexil::policy

using pexil::platform::hashValues;

std::size_t std::hash<pexil::policy::PolicyContext>::operator()(
    const pexil::policy::PolicyContext& context) const noexcept
{
    return hashValues(context.actor, context.operation, context.deviceID, context.action, context.targetLabel,
        context.targetRole, context.foregroundAppID, context.foregroundAppConfidence, context.browserDomain,
        context.screenTitle, context.screenText, context.appUnderTest, context.screenshotID, context.summary);
}

std::size_t std::hash<pexil::policy::ApprovalKind>::operator()(const pexil::policy::ApprovalKind& kind) const noexcept
{
    return std::visit([&](const auto& current) { return hashValues(kind.value.index(), current._0); }, kind.value);
}

std::size_t std::hash<pexil::policy::ApprovalRequest>::operator()(
    const pexil::policy::ApprovalRequest& request) const noexcept
{
    return hashValues(request.id, request.kind, request.actor, request.operation, request.deviceID, request.summary,
        request.reason, request.amounts, request.appID, request.domain, request.screenshotID,
        request.createdAt.timeIntervalSinceReferenceDate(), request.expiresAt.timeIntervalSinceReferenceDate(),
        request.place, request.risky, request.coversTask);
}

std::size_t std::hash<pexil::policy::PolicyDecision>::operator()(
    const pexil::policy::PolicyDecision& decision) const noexcept
{
    using namespace pexil::policy;
    std::size_t seed = decision.value.index();
    if (const auto* deny = decision.getIf<PolicyDecision::Deny>())
        pexil::platform::hashCombine(seed, std::hash<pexil::model::PexilError> {}(deny->error));
    else if (const auto* approval = decision.getIf<PolicyDecision::RequireApproval>())
        pexil::platform::hashCombine(seed, std::hash<ApprovalRequest> {}(approval->request));
    return seed;
}
