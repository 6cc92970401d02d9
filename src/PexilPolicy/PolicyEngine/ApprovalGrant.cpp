#include "PexilPolicy/PolicyEngine/ApprovalGrant.h"

namespace pexil::policy {

namespace {

bool placeMatches(const std::optional<std::string>& extentPlace, const std::optional<std::string>& needPlace)
{
    return extentPlace == needPlace;
}

} // namespace

std::string approvalFingerprint(const ApprovalKind& kind, std::string_view actorID,
    const std::optional<model::DeviceID>& device, std::string_view summary, const std::optional<std::string>& place,
    const std::vector<std::string>& amounts)
{
    std::string text = kind.rendered();
    text += '|';
    text += actorID;
    text += '|';
    if (device)
        text += device->rawValue;
    text += '|';
    text += summary;
    text += '|';
    if (place)
        text += *place;
    text += '|';
    for (std::size_t index = 0; index < amounts.size(); ++index) {
        if (index > 0)
            text += '\x1f';
        text += amounts[index];
    }
    return text;
}

bool ApprovalGrant::covers(
    const ApprovalKind& need, const PolicyContext& context, std::string_view summary, model::HostTime now) const
{
    if (deviceID && (!context.deviceID || !(*context.deviceID == *deviceID)))
        return false;
    if (!(kind == need))
        return false;
    const Actor& actor = context.actor;
    const std::optional<std::string> needPlace = context.place(need);
    if (const auto* task = extent.getIf<Extent::Task>()) {
        return holder == actor.id && task->_0 == actor.taskID.value_or(actor.id) && placeMatches(task->place, needPlace)
            && (!task->until || now < *task->until);
    }
    if (const auto* site = extent.getIf<Extent::Site>()) {
        const bool placed = need.is<ApprovalKind::Rule>() || need.is<ApprovalKind::AppNotAllowed>()
            || need.is<ApprovalKind::UncertainApp>();
        return holder == actor.rememberedAs() && placed && needPlace && *needPlace == site->_0 && now < site->until;
    }
    if (const auto* chat = extent.getIf<Extent::Chat>()) {
        return holder == actor.rememberedAs() && actor.chatID && *actor.chatID == chat->_0
            && placeMatches(chat->place, needPlace);
    }
    const auto& single = std::get<Extent::Single>(extent.value);
    return holder == actor.id && now < single.until
        && single.fingerprint
        == approvalFingerprint(need, holder, context.deviceID, summary, needPlace, context.amounts(need));
}

bool ApprovalGrant::isLive(model::HostTime now) const
{
    if (const auto* task = extent.getIf<Extent::Task>())
        return !task->until || now < *task->until;
    if (const auto* site = extent.getIf<Extent::Site>())
        return now < site->until;
    if (const auto* single = extent.getIf<Extent::Single>())
        return now < single->until;
    return true;
}

void to_json(platform::JSON& json, const ApprovalGrant::Extent& extent)
{
    json = platform::encodeCases(extent.value);
}

void from_json(const platform::JSON& json, ApprovalGrant::Extent& extent)
{
    extent.value = platform::decodeCases<decltype(extent.value)>(platform::JSONReader(json));
}

void to_json(platform::JSON& json, const ApprovalGrant& grant)
{
    platform::encodeFields(json, grant);
}

void from_json(const platform::JSON& json, ApprovalGrant& grant)
{
    platform::decodeFields(platform::JSONReader(json), grant);
}

} // namespace pexil::policy
