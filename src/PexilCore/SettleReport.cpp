#include "PexilCore/SettleReport.h"

namespace pexil::core {

void to_json(platform::JSON& json, const SettleReport& report)
{
    platform::encodeFields(json, report);
}

void from_json(const platform::JSON& json, SettleReport& report)
{
    platform::decodeFields(platform::JSONReader(json), report);
}

} // namespace pexil::core
