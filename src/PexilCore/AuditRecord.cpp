#include "PexilCore/AuditRecord.h"

namespace pexil::core {

void to_json(platform::JSON& json, const AuditRecord& record)
{
    platform::encodeFields(json, record);
}

void from_json(const platform::JSON& json, AuditRecord& record)
{
    platform::decodeFields(platform::JSONReader(json), record);
}

} // namespace pexil::core
