#include "PexilPlatform/URL.h"

#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>

namespace pexil::platform {

std::optional<URIReference> parseURIReference(std::string_view text)
{
    const auto parsed = boost::urls::parse_uri_reference(text);
    if (!parsed)
        return std::nullopt;
    const boost::urls::url_view& url = *parsed;
    URIReference reference;
    if (url.has_scheme())
        reference.scheme = std::string(url.scheme());
    if (url.has_authority()) {
        std::string host = url.host_address();
        if (!host.empty())
            reference.host = std::move(host);
    }
    return reference;
}

} // namespace pexil::platform
