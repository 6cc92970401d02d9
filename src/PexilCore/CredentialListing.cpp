#include "PexilCore/CredentialListing.h"

namespace pexil::core {

void to_json(platform::JSON& json, const CredentialListing& listing)
{
    platform::encodeFields(json, listing);
}

void from_json(const platform::JSON& json, CredentialListing& listing)
{
    platform::decodeFields(platform::JSONReader(json), listing);
}

} // namespace pexil::core
