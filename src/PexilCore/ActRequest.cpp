#include "PexilCore/ActRequest.h"

namespace pexil::core {

void to_json(platform::JSON& json, const ActRequest& request)
{
    platform::encodeFields(json, request);
}

void from_json(const platform::JSON& json, ActRequest& request)
{
    platform::decodeFields(platform::JSONReader(json), request);
}

void to_json(platform::JSON& json, const ActBatchRequest& request)
{
    platform::encodeFields(json, request);
}

void from_json(const platform::JSON& json, ActBatchRequest& request)
{
    platform::decodeFields(platform::JSONReader(json), request);
}

void to_json(platform::JSON& json, const TypedField& field)
{
    platform::encodeFields(json, field);
}

void from_json(const platform::JSON& json, TypedField& field)
{
    platform::decodeFields(platform::JSONReader(json), field);
}

void to_json(platform::JSON& json, const ActTiming& timing)
{
    platform::encodeFields(json, timing);
}

void from_json(const platform::JSON& json, ActTiming& timing)
{
    platform::decodeFields(platform::JSONReader(json), timing);
}

void to_json(platform::JSON& json, const ActResult& result)
{
    platform::encodeFields(json, result);
}

void from_json(const platform::JSON& json, ActResult& result)
{
    platform::decodeFields(platform::JSONReader(json), result);
}

} // namespace pexil::core

std::size_t std::hash<pexil::core::ActResult>::operator()(const pexil::core::ActResult& result) const noexcept
{
    return pexil::platform::hashValues(result.status, result.startedAt, result.completedAt, result.resolvedPoint,
        result.resolvedElement, result.textDelivery, result.clipboardText, result.observation, result.observationError,
        result.auditID, result.timing, result.gate, result.settle, result.typedField, result.delivery);
}
