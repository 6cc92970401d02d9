#include "PexilCore/Lease.h"

namespace pexil::core {

void to_json(platform::JSON& json, const Lease& lease)
{
    platform::encodeFields(json, lease);
}

void from_json(const platform::JSON& json, Lease& lease)
{
    platform::decodeFields(platform::JSONReader(json), lease);
}

void to_json(platform::JSON& json, const LeaseRequest& request)
{
    platform::encodeFields(json, request);
}

void from_json(const platform::JSON& json, LeaseRequest& request)
{
    platform::decodeFields(platform::JSONReader(json), request);
}

} // namespace pexil::core
