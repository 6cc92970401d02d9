#include "PexilModel/Health.h"

namespace pexil::model {

void to_json(platform::JSON& json, const HealthCheck& check)
{
    platform::encodeFields(json, check);
}

void from_json(const platform::JSON& json, HealthCheck& check)
{
    platform::decodeFields(platform::JSONReader(json), check);
}

void to_json(platform::JSON& json, const DeviceHealth& health)
{
    platform::encodeFields(json, health);
}

void from_json(const platform::JSON& json, DeviceHealth& health)
{
    platform::decodeFields(platform::JSONReader(json), health);
}

void to_json(platform::JSON& json, const InstalledApp& app)
{
    platform::encodeFields(json, app);
}

void from_json(const platform::JSON& json, InstalledApp& app)
{
    platform::decodeFields(platform::JSONReader(json), app);
}

} // namespace pexil::model
