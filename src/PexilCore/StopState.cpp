#include "PexilCore/StopState.h"

namespace pexil::core {

void to_json(platform::JSON& json, const StopState& state)
{
    platform::encodeFields(json, state);
}

void from_json(const platform::JSON& json, StopState& state)
{
    platform::decodeFields(platform::JSONReader(json), state);
}

} // namespace pexil::core
