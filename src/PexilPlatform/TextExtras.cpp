#include "PexilPlatform/TextExtras.h"

#include "PexilPlatform/ICUSupport.h"

#include "PexilPlatform/Text.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <stdexcept>

namespace pexil::platform {
namespace {

using icusupport::check;

// Calls `visit(codePoint, begin, end)` for each scalar of well-formed UTF-8.
template <class Visit> void forEachCodePoint(std::string_view valid, Visit&& visit)
{
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(valid.data());
    const std::int32_t length = icusupport::length(valid);
    std::int32_t index = 0;
    while (index < length) {
        const std::int32_t begin = index;
        UChar32 codePoint;
        U8_NEXT(bytes, index, length, codePoint);
        visit(static_cast<char32_t>(codePoint), static_cast<std::size_t>(begin), static_cast<std::size_t>(index));
    }
}

using icusupport::characterBreakIterator;

// Calls `visit(cluster)` for each extended grapheme cluster of well-formed `valid`.
template <class Visit> void forEachGrapheme(std::string_view valid, Visit&& visit)
{
    if (valid.empty())
        return;
    UErrorCode status = U_ZERO_ERROR;
    UText* text = utext_openUTF8(nullptr, valid.data(), icusupport::length(valid), &status);
    check(status, "text access");
    std::unique_ptr<UText, decltype(&utext_close)> closer(text, &utext_close);
    icu::BreakIterator& iterator = characterBreakIterator();
    iterator.setText(text, status);
    check(status, "character breaking");
    std::size_t begin = 0;
    for (std::int32_t boundary = iterator.next(); boundary != icu::BreakIterator::DONE; boundary = iterator.next()) {
        const auto end = static_cast<std::size_t>(boundary);
        visit(valid.substr(begin, end - begin));
        begin = end;
    }
}

bool isWhiteSpaceProperty(char32_t codePoint)
{
    return u_hasBinaryProperty(static_cast<UChar32>(codePoint), UCHAR_WHITE_SPACE);
}

char32_t firstScalar(std::string_view cluster)
{
    char32_t first = 0;
    bool seen = false;
    forEachCodePoint(cluster, [&](char32_t codePoint, std::size_t, std::size_t) {
        if (!seen)
            first = codePoint;
        seen = true;
    });
    return first;
}

} // namespace

std::string foldWidth(std::string_view text)
{
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfkc = icu::Normalizer2::getNFKCInstance(status);
    check(status, "normalizer");
    const std::string valid = repairUTF8(text);
    std::string result;
    result.reserve(valid.size());
    forEachCodePoint(valid, [&](char32_t codePoint, std::size_t begin, std::size_t end) {
        const auto type = static_cast<UDecompositionType>(
            u_getIntPropertyValue(static_cast<UChar32>(codePoint), UCHAR_DECOMPOSITION_TYPE));
        icu::UnicodeString mapping;
        if ((type == U_DT_WIDE || type == U_DT_NARROW)
            && nfkc->getRawDecomposition(static_cast<UChar32>(codePoint), mapping)) {
            mapping.toUTF8String(result);
            return;
        }
        result.append(valid, begin, end - begin);
    });
    // A halfwidth voiced sound mark becomes a combining mark that composes with the kana before it.
    return normalizeNFC(result);
}

bool equalsCanonically(std::string_view a, std::string_view b)
{
    if (a == b)
        return true;
    const auto isASCII = [](std::string_view text) {
        for (const char c : text)
            if (static_cast<unsigned char>(c) >= 0x80)
                return false;
        return true;
    };
    // ASCII has no decompositions, so differing ASCII bytes are different texts.
    if (isASCII(a) && isASCII(b))
        return false;
    return equals(a, b);
}

bool isLetter(char32_t codePoint)
{
    return codePoint <= 0x10FFFF && (U_GET_GC_MASK(static_cast<UChar32>(codePoint)) & U_GC_L_MASK) != 0;
}

bool isLetterOrNumber(char32_t codePoint)
{
    if (codePoint > 0x10FFFF)
        return false;
    const auto scalar = static_cast<UChar32>(codePoint);
    return u_hasBinaryProperty(scalar, UCHAR_ALPHABETIC) || (U_GET_GC_MASK(scalar) & U_GC_N_MASK) != 0;
}

std::string utf8(std::u32string_view scalars)
{
    std::string result;
    for (const char32_t c : scalars) {
        UChar32 scalar = static_cast<UChar32>(c);
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
            scalar = 0xFFFD;
        char buffer[U8_MAX_LENGTH];
        std::int32_t length = 0;
        U8_APPEND_UNSAFE(buffer, length, scalar);
        result.append(buffer, static_cast<std::size_t>(length));
    }
    return result;
}

std::vector<std::u32string> graphemeClusterScalars(std::string_view text)
{
    const std::string valid = repairUTF8(text);
    std::vector<std::u32string> clusters;
    forEachGrapheme(valid, [&](std::string_view cluster) {
        std::u32string scalars;
        forEachCodePoint(cluster, [&](char32_t codePoint, std::size_t, std::size_t) { scalars.push_back(codePoint); });
        clusters.push_back(std::move(scalars));
    });
    return clusters;
}

std::vector<std::string> splitAtWhitespace(std::string_view text)
{
    const std::string valid = repairUTF8(text);
    std::vector<std::string> pieces;
    std::string piece;
    forEachGrapheme(valid, [&](std::string_view cluster) {
        if (!isWhiteSpaceProperty(firstScalar(cluster))) {
            piece.append(cluster);
            return;
        }
        if (!piece.empty())
            pieces.push_back(std::move(piece));
        piece.clear();
    });
    if (!piece.empty())
        pieces.push_back(std::move(piece));
    return pieces;
}

} // namespace pexil::platform
