#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pexil::platform {

/// What the engine reads of a URI reference (RFC 3986 section 4.1).
struct URIReference {
    /// Absent for a relative reference.
    std::optional<std::string> scheme;
    /// The host, percent-decoded and without the brackets of an IP literal; absent without an authority or when
    /// the authority names an empty host. User info and port are left out.
    std::optional<std::string> host;
};

/// Parses `text` as a URI reference; nothing when it is not one.
std::optional<URIReference> parseURIReference(std::string_view text);

} // namespace pexil::platform
