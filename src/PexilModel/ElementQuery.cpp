#include "PexilModel/ElementQuery.h"

namespace pexil::model {

void to_json(platform::JSON& json, const ElementQuery& query)
{
    platform::encodeFields(json, query);
}

void from_json(const platform::JSON& json, ElementQuery& query)
{
    platform::decodeFields(platform::JSONReader(json), query);
}

void to_json(platform::JSON& json, const Target& target)
{
    json = platform::encodeCases(target.value);
}

void from_json(const platform::JSON& json, Target& target)
{
    target.value = platform::decodeCases<decltype(target.value)>(platform::JSONReader(json));
}

} // namespace pexil::model
