#include "PexilPolicy/Approvals/ApprovalRecord.h"

namespace pexil::policy {

void to_json(platform::JSON& json, const ApprovalWire& wire)
{
    platform::encodeFields(json, wire);
}

void from_json(const platform::JSON& json, ApprovalWire& wire)
{
    platform::decodeFields(platform::JSONReader(json), wire);
}

void to_json(platform::JSON& json, const ApprovalRecord& record)
{
    platform::encodeFields(json, record);
}

void from_json(const platform::JSON& json, ApprovalRecord& record)
{
    platform::decodeFields(platform::JSONReader(json), record);
}

ApprovalWire ApprovalRecord::wire() const
{
    ApprovalWire wire;
    wire.id = request.id;
    wire.state = state;
    wire.summary = request.summary;
    wire.rule = request.reason;
    wire.actor = request.actor.id;
    if (request.deviceID)
        wire.deviceId = request.deviceID->rawValue;
    wire.screenshotId = request.screenshotID;
    wire.expiresAt = request.expiresAt;
    return wire;
}

} // namespace pexil::policy

namespace {
std::size_t dateHash(const std::optional<pexil::platform::Date>& date)
{
    return date ? std::hash<double> {}(date->timeIntervalSinceReferenceDate()) + 1 : 0;
}
} // namespace

std::size_t std::hash<pexil::policy::ApprovalRecord>::operator()(
    const pexil::policy::ApprovalRecord& record) const noexcept
{
    return pexil::platform::hashValues(std::hash<pexil::policy::ApprovalRequest> {}(record.request), record.state,
        record.decidedBy, dateHash(record.decidedAt), record.remember);
}

std::size_t std::hash<pexil::policy::ApprovalWire>::operator()(const pexil::policy::ApprovalWire& wire) const noexcept
{
    return pexil::platform::hashValues(wire.id, wire.state, wire.summary, wire.rule, wire.actor, wire.deviceId,
        wire.screenshotId, dateHash(wire.expiresAt));
}

std::size_t std::hash<pexil::policy::ApprovalEvent>::operator()(
    const pexil::policy::ApprovalEvent& event) const noexcept
{
    return pexil::platform::hashValues(
        static_cast<int>(event.kind), std::hash<pexil::policy::ApprovalRecord> {}(event.record));
}
