#include "PexilCore/EngineEvent.h"

namespace pexil::core {

std::optional<model::DeviceID> EngineEvent::deviceID() const
{
    if (const auto* device = payload.get_if<EngineEventPayload::Device>())
        return device->_0.descriptor.id;
    if (const auto* removed = payload.get_if<EngineEventPayload::DeviceRemoved>())
        return removed->_0;
    if (const auto* job = payload.get_if<EngineEventPayload::Job>())
        return job->_0.deviceID;
    return std::nullopt;
}

void to_json(platform::JSON& json, const EngineEventPayload& payload)
{
    json = platform::encodeCases(payload.value);
}

void from_json(const platform::JSON& json, EngineEventPayload& payload)
{
    payload.value = platform::decodeCases<decltype(payload.value)>(platform::JSONReader(json));
}

void to_json(platform::JSON& json, const EngineEvent& event)
{
    platform::encodeFields(json, event);
}

void from_json(const platform::JSON& json, EngineEvent& event)
{
    platform::decodeFields(platform::JSONReader(json), event);
}

} // namespace pexil::core
