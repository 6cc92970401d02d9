#include "PexilCore/ScreenTextLine.h"

namespace pexil::core {

void to_json(platform::JSON& json, const ScreenTextLine& line)
{
    platform::encodeFields(json, line);
}

void from_json(const platform::JSON& json, ScreenTextLine& line)
{
    platform::decodeFields(platform::JSONReader(json), line);
}

} // namespace pexil::core
