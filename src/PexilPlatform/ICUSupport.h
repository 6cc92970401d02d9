#pragma once

// Shared by the module's ICU-backed sources only; ICU types never appear in the module's public headers.

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/utypes.h>

#include <memory>

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>

namespace pexil::platform::icusupport {

// ICU reports its own failures (missing data, allocation) through a status; they are not caused by the text.
inline void check(UErrorCode status, const char* operation)
{
    if (U_FAILURE(status))
        throw std::runtime_error(std::string("ICU ") + operation + " failed: " + u_errorName(status));
}

// ICU measures strings with int32_t.
inline std::int32_t length(std::string_view text)
{
    if (text.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
        throw std::length_error("text too long for Unicode processing");
    return static_cast<std::int32_t>(text.size());
}

// The character break iterator is costly to create, so each thread keeps one.
inline icu::BreakIterator& characterBreakIterator()
{
    thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> created(
            icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        check(status, "character break iterator");
        return created;
    }();
    return *iterator;
}

} // namespace pexil::platform::icusupport
