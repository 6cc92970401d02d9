#include "PexilCore/JobInfo.h"

namespace pexil::core {

void to_json(platform::JSON& json, const JobInfo& info)
{
    platform::encodeFields(json, info);
}

void from_json(const platform::JSON& json, JobInfo& info)
{
    platform::decodeFields(platform::JSONReader(json), info);
}

} // namespace pexil::core
