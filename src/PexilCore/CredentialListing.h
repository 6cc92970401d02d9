#pragma once

#include "PexilCore/CredentialFill.h"
#include "PexilPlatform/Hash.h"
#include "PexilPlatform/JSON.h"

#include <string>

namespace pexil::core {

/// A fillable credential that callers may see; never carries the secret.
struct CredentialListing {
    std::string name;
    /// A free-text note shown with it.
    std::string note;
    /// Which part of a login it fills.
    CredentialField field = CredentialField::username;

    bool operator==(const CredentialListing&) const = default;

    static auto codingKeys()
    {
        return std::tuple { platform::field("name", &CredentialListing::name),
            platform::field("note", &CredentialListing::note), platform::field("field", &CredentialListing::field) };
    }
};

void to_json(platform::JSON& json, const CredentialListing& listing);
void from_json(const platform::JSON& json, CredentialListing& listing);

} // namespace pexil::core

template <> struct std::hash<pexil::core::CredentialListing> {
    std::size_t operator()(const pexil::core::CredentialListing& v) const noexcept
    {
        return pexil::platform::hashValues(v.name, v.note, rawValue(v.field));
    }
};
