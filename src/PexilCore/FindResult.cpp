#include "PexilCore/FindResult.h"

namespace pexil::core {

void to_json(platform::JSON& json, const ElementMatch& match)
{
    platform::encodeFields(json, match);
}

void from_json(const platform::JSON& json, ElementMatch& match)
{
    platform::decodeFields(platform::JSONReader(json), match);
}

void to_json(platform::JSON& json, const FindResult& result)
{
    platform::encodeFields(json, result);
}

void from_json(const platform::JSON& json, FindResult& result)
{
    platform::decodeFields(platform::JSONReader(json), result);
}

} // namespace pexil::core
