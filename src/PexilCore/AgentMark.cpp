#include "PexilCore/AgentMark.h"

namespace pexil::core {

void to_json(platform::JSON& json, const AgentMark& mark)
{
    platform::encodeFields(json, mark);
}

void from_json(const platform::JSON& json, AgentMark& mark)
{
    platform::decodeFields(platform::JSONReader(json), mark);
}

} // namespace pexil::core
