#include "PexilPlatform/SecretCounting.h"

#include "PexilPlatform/ICUSupport.h"

#include <unicode/ustring.h>
#include <unicode/utext.h>

#include <memory>
#include <string.h>
#include <vector>

namespace pexil::platform {

namespace {

using icusupport::check;

/// UTF-16 units that are zeroed when they go out of scope, also on a throw.
struct WipedUnits {
    std::vector<UChar> units;
    ~WipedUnits()
    {
        if (!units.empty())
            explicit_bzero(units.data(), units.size() * sizeof(UChar));
    }
};

} // namespace

std::size_t secretGraphemeCount(std::string_view text)
{
    if (text.empty())
        return 0;
    const std::int32_t length = icusupport::length(text);
    // Measured first, so that the one buffer is allocated once at its final size and never reallocated.
    std::int32_t needed = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strFromUTF8WithSub(nullptr, 0, &needed, text.data(), length, 0xFFFD, nullptr, &status);
    if (status != U_BUFFER_OVERFLOW_ERROR)
        check(status, "measuring text");
    WipedUnits wiped;
    wiped.units.resize(static_cast<std::size_t>(needed));
    status = U_ZERO_ERROR;
    u_strFromUTF8WithSub(wiped.units.data(), needed, nullptr, text.data(), length, 0xFFFD, nullptr, &status);
    check(status, "converting text");

    // Text access over UTF-16 reads the buffer in place: unlike access over UTF-8 it keeps no converted chunk.
    status = U_ZERO_ERROR;
    UText* access = utext_openUChars(nullptr, wiped.units.data(), needed, &status);
    check(status, "text access");
    const std::unique_ptr<UText, decltype(&utext_close)> closer(access, &utext_close);
    icu::BreakIterator& iterator = icusupport::characterBreakIterator();
    struct LetGo {
        icu::BreakIterator& iterator;
        // The iterator keeps (a view of) its text until given another: hand it an empty one that lives for ever.
        ~LetGo()
        {
            static const UChar nothing[1] = { 0 };
            UErrorCode ignored = U_ZERO_ERROR;
            UText* empty = utext_openUChars(nullptr, nothing, 0, &ignored);
            if (U_SUCCESS(ignored))
                iterator.setText(empty, ignored);
            utext_close(empty);
        }
    } letGo { iterator };
    iterator.setText(access, status);
    check(status, "character breaking");
    std::size_t count = 0;
    for (std::int32_t boundary = iterator.next(); boundary != icu::BreakIterator::DONE; boundary = iterator.next())
        ++count;
    return count;
}

} // namespace pexil::platform
