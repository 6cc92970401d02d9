#include "PexilPlatform/Text.h"

#include "PexilPlatform/ICUSupport.h"

#include <unicode/brkiter.h>
#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/stringpiece.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <stdexcept>
#include <vector>

namespace pexil::platform {
namespace {

const std::string_view replacementCharacter = "\xEF\xBF\xBD";

using icusupport::check;

icu::StringPiece piece(std::string_view text) { return { text.data(), icusupport::length(text) }; }

// Calls `visit(codePoint, begin, end)` for each scalar of well-formed or ill-formed UTF-8; an ill-formed
// sequence arrives as a negative code point.
template <class Visit> void forEachCodePoint(std::string_view text, Visit&& visit)
{
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const std::size_t length = text.size();
    std::size_t index = 0;
    while (index < length) {
        const std::size_t begin = index;
        UChar32 codePoint;
        U8_NEXT(bytes, index, length, codePoint);
        visit(codePoint, begin, index);
    }
}

// Runs `operation` on `text`, or on its repaired copy when it is ill-formed, so that the ICU calls below only
// ever see well-formed UTF-8.
template <class Operation> auto onValid(std::string_view text, Operation&& operation)
{
    if (isValidUTF8(text))
        return operation(text);
    const std::string repaired = repairUTF8(text);
    return operation(std::string_view(repaired));
}

std::string normalize(const icu::Normalizer2* (*instance)(UErrorCode&), std::string_view text)
{
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* normalizer = instance(status);
    check(status, "normalizer");
    return onValid(text, [&](std::string_view valid) {
        std::string result;
        icu::StringByteSink<std::string> sink(&result, static_cast<std::int32_t>(valid.size()));
        normalizer->normalizeUTF8(0, piece(valid), sink, nullptr, status);
        check(status, "normalization");
        return result;
    });
}

std::string foldCaseValid(std::string_view valid)
{
    std::string result;
    icu::StringByteSink<std::string> sink(&result, static_cast<std::int32_t>(valid.size()));
    UErrorCode status = U_ZERO_ERROR;
    icu::CaseMap::utf8Fold(U_FOLD_CASE_DEFAULT, piece(valid), sink, nullptr, status);
    check(status, "case folding");
    return result;
}

// Foundation counts the non-spacing marks below U+0510 as diacritics: the combining diacritics of Latin, Greek
// and Cyrillic, and not the marks that carry meaning in other scripts.
bool isFoldedDiacritic(UChar32 codePoint)
{
    return codePoint < 0x510 && u_charType(codePoint) == U_NON_SPACING_MARK;
}

std::string removeDiacritics(std::string_view valid)
{
    std::string result;
    result.reserve(valid.size());
    forEachCodePoint(valid, [&](UChar32 codePoint, std::size_t begin, std::size_t end) {
        if (!isFoldedDiacritic(codePoint))
            result.append(valid.substr(begin, end - begin));
    });
    return result;
}

using icusupport::characterBreakIterator;

// The byte offsets of all extended grapheme cluster boundaries of well-formed `valid`, 0 and its size included.
std::vector<std::size_t> graphemeBoundaries(std::string_view valid)
{
    std::vector<std::size_t> boundaries { 0 };
    if (valid.empty())
        return boundaries;
    UErrorCode status = U_ZERO_ERROR;
    UText* text = utext_openUTF8(nullptr, valid.data(), piece(valid).length(), &status);
    check(status, "text access");
    std::unique_ptr<UText, decltype(&utext_close)> closer(text, &utext_close);
    icu::BreakIterator& iterator = characterBreakIterator();
    iterator.setText(text, status);
    check(status, "character breaking");
    for (std::int32_t boundary = iterator.next(); boundary != icu::BreakIterator::DONE; boundary = iterator.next())
        boundaries.push_back(static_cast<std::size_t>(boundary));
    return boundaries;
}

std::string trimming(std::string_view text, bool (*isTrimmed)(char32_t))
{
    return onValid(text, [&](std::string_view valid) {
        std::size_t first = valid.size();
        std::size_t last = 0;
        forEachCodePoint(valid, [&](UChar32 codePoint, std::size_t begin, std::size_t end) {
            if (isTrimmed(static_cast<char32_t>(codePoint)))
                return;
            first = std::min(first, begin);
            last = end;
        });
        return first < last ? std::string(valid.substr(first, last - first)) : std::string();
    });
}

} // namespace

bool isValidUTF8(std::string_view text)
{
    bool valid = true;
    forEachCodePoint(text, [&](UChar32 codePoint, std::size_t, std::size_t) { valid = valid && codePoint >= 0; });
    return valid;
}

std::string repairUTF8(std::string_view text)
{
    std::string result;
    result.reserve(text.size());
    forEachCodePoint(text, [&](UChar32 codePoint, std::size_t begin, std::size_t end) {
        result.append(codePoint >= 0 ? text.substr(begin, end - begin) : replacementCharacter);
    });
    return result;
}

std::string normalizeNFC(std::string_view text)
{
    return normalize(&icu::Normalizer2::getNFCInstance, text);
}

std::string normalizeNFD(std::string_view text)
{
    return normalize(&icu::Normalizer2::getNFDInstance, text);
}

std::string normalizeNFKC(std::string_view text)
{
    return normalize(&icu::Normalizer2::getNFKCInstance, text);
}

std::string foldCase(std::string_view text)
{
    return onValid(text, foldCaseValid);
}

std::string foldDiacritics(std::string_view text)
{
    return fold(text, { .diacriticInsensitive = true });
}

std::string fold(std::string_view text, TextCompareOptions options)
{
    // Folding the canonical decomposition makes the result the same for canonically equivalent inputs; case
    // folding can itself produce marks ("İ" gives "i" and U+0307), so diacritics go after it.
    std::string folded = normalizeNFD(text);
    if (options.caseInsensitive)
        folded = normalizeNFD(foldCaseValid(folded));
    if (options.diacriticInsensitive)
        folded = removeDiacritics(folded);
    return normalizeNFC(folded);
}

std::string lowercased(std::string_view text)
{
    // Scalar by scalar, as Swift does: a whole-string mapping would apply the final-sigma context rule.
    return onValid(text, [](std::string_view valid) {
        std::string result;
        result.reserve(valid.size());
        icu::StringByteSink<std::string> sink(&result);
        forEachCodePoint(valid, [&](UChar32 codePoint, std::size_t begin, std::size_t end) {
            if (codePoint < 0x80) {
                result.push_back(
                    static_cast<char>(codePoint >= 'A' && codePoint <= 'Z' ? codePoint + 0x20 : codePoint));
                return;
            }
            UErrorCode status = U_ZERO_ERROR;
            icu::CaseMap::utf8ToLower("", 0, piece(valid.substr(begin, end - begin)), sink, nullptr, status);
            check(status, "lowercasing");
        });
        return result;
    });
}

std::string uppercased(std::string_view text)
{
    // Uppercasing has no context rules outside tailored locales, so mapping the whole string is the same as
    // mapping each scalar.
    return onValid(text, [](std::string_view valid) {
        std::string result;
        icu::StringByteSink<std::string> sink(&result, static_cast<std::int32_t>(valid.size()));
        UErrorCode status = U_ZERO_ERROR;
        icu::CaseMap::utf8ToUpper("", 0, piece(valid), sink, nullptr, status);
        check(status, "uppercasing");
        return result;
    });
}

std::size_t graphemeCount(std::string_view text)
{
    return onValid(text, [](std::string_view valid) { return graphemeBoundaries(valid).size() - 1; });
}

std::string graphemePrefix(std::string_view text, std::size_t count)
{
    return graphemeSlice(text, 0, count);
}

std::string graphemeSuffix(std::string_view text, std::size_t count)
{
    return onValid(text, [count](std::string_view valid) {
        const std::vector<std::size_t> boundaries = graphemeBoundaries(valid);
        const std::size_t clusters = boundaries.size() - 1;
        return std::string(valid.substr(boundaries[clusters - std::min(count, clusters)]));
    });
}

std::string graphemeSlice(std::string_view text, std::size_t start, std::size_t length)
{
    return onValid(text, [start, length](std::string_view valid) {
        const std::vector<std::size_t> boundaries = graphemeBoundaries(valid);
        const std::size_t clusters = boundaries.size() - 1;
        if (start >= clusters)
            return std::string();
        const std::size_t end = start + std::min(length, clusters - start);
        return std::string(valid.substr(boundaries[start], boundaries[end] - boundaries[start]));
    });
}

bool isWhitespace(char32_t codePoint)
{
    return codePoint == U'\t'
        || (codePoint <= 0x10FFFF && u_charType(static_cast<UChar32>(codePoint)) == U_SPACE_SEPARATOR);
}

bool isWhitespaceOrNewline(char32_t codePoint)
{
    return isWhitespace(codePoint) || (codePoint >= 0x0A && codePoint <= 0x0D) || codePoint == 0x85
        || codePoint == 0x2028 || codePoint == 0x2029;
}

std::string trimmingWhitespace(std::string_view text)
{
    return trimming(text, &isWhitespace);
}

std::string trimmingWhitespaceAndNewlines(std::string_view text)
{
    return trimming(text, &isWhitespaceOrNewline);
}

bool contains(std::string_view haystack, std::string_view needle, TextCompareOptions options)
{
    const std::string foldedNeedle = fold(needle, options);
    if (foldedNeedle.empty())
        return true;
    const std::string foldedHaystack = fold(haystack, options);
    const std::vector<std::size_t> boundaries = graphemeBoundaries(foldedHaystack);
    const auto isBoundary
        = [&](std::size_t offset) { return std::binary_search(boundaries.begin(), boundaries.end(), offset); };
    for (std::size_t at = foldedHaystack.find(foldedNeedle); at != std::string::npos;
         at = foldedHaystack.find(foldedNeedle, at + 1)) {
        if (isBoundary(at) && isBoundary(at + foldedNeedle.size()))
            return true;
    }
    return false;
}

bool equals(std::string_view a, std::string_view b, TextCompareOptions options)
{
    return fold(a, options) == fold(b, options);
}

} // namespace pexil::platform
