#include "PexilCore/SystemBoxProbe.h"

namespace pexil::core {

void to_json(platform::JSON& json, const SystemBoxProbe& probe)
{
    platform::encodeFields(json, probe);
}

void from_json(const platform::JSON& json, SystemBoxProbe& probe)
{
    platform::decodeFields(platform::JSONReader(json), probe);
}

} // namespace pexil::core
