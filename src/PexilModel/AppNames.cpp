#include "PexilModel/AppNames.h"

#include "PexilPlatform/Regex.h"
#include "PexilPlatform/Text.h"

#include <stdexcept>

namespace pexil::model::AppNames {

std::string plain(std::string_view name)
{
    // One scalar at a time, so the search is linear and needs no time limit.
    static const platform::Regex formatCharacter = [] {
        auto compiled = platform::Regex::compile("\\p{Cf}", { .timeLimitSteps = 0 });
        if (!compiled.ok())
            throw std::logic_error("app name pattern does not compile: " + compiled.error().message);
        return compiled.value();
    }();
    const auto visible = formatCharacter.replaceAll(name, "");
    if (!visible.ok())
        throw std::runtime_error("cannot read an app name: " + visible.error().message);
    return platform::trimmingWhitespaceAndNewlines(visible.value());
}

bool detail::plainEquals(std::string_view a, std::string_view b)
{
    return platform::equals(a, b);
}

bool detail::plainEqualsIgnoringCase(std::string_view a, std::string_view b)
{
    return platform::equals(a, b, { .caseInsensitive = true });
}

} // namespace pexil::model::AppNames
