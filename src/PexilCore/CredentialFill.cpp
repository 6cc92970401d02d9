#include "PexilCore/CredentialFill.h"

namespace pexil::core {

void to_json(platform::JSON& json, const CredentialFill& fill)
{
    platform::encodeFields(json, fill);
}

void from_json(const platform::JSON& json, CredentialFill& fill)
{
    platform::decodeFields(platform::JSONReader(json), fill);
}

} // namespace pexil::core
