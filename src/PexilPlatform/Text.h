#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Unicode text handling with the semantics of Swift's String and Foundation's string APIs, on UTF-8.
//
// Ill-formed UTF-8: every function here first reads the input as if each maximal ill-formed subsequence
// (Unicode's "maximal subpart" practice, as Swift's String(decoding:as:) does) were one U+FFFD. Every string
// returned is well-formed UTF-8, and every count or byte offset refers to that repaired text, which is the
// input itself when the input is well-formed. Bad input never throws: only ICU's own failures (missing data, no
// memory) and texts over 2 GiB do.

namespace pexil::platform {

/// Whether `text` is well-formed UTF-8 (no overlongs, surrogates or code points above U+10FFFF).
bool isValidUTF8(std::string_view text);

/// `text` with each maximal ill-formed subsequence replaced by U+FFFD; well-formed input comes back unchanged.
std::string repairUTF8(std::string_view text);

std::string normalizeNFC(std::string_view text);
std::string normalizeNFD(std::string_view text);
std::string normalizeNFKC(std::string_view text);

/// Full Unicode case folding (CaseFolding.txt, statuses C and F), not tailored to any locale: "ß" becomes "ss",
/// "I" becomes "i" and the Turkish dotless "ı" stays as it is. The result is not normalized.
std::string foldCase(std::string_view text);

/// Removes accents the way Foundation's diacritic-insensitive folding does: after canonical decomposition, drops
/// the non-spacing marks below U+0510 (Latin, Greek and Cyrillic diacritics), then recomposes (NFC). Marks of
/// other scripts, variation selectors and keycaps stay, so emoji and Indic vowel signs are untouched.
std::string foldDiacritics(std::string_view text);

/// Which distinctions folding and comparison ignore, as Foundation's `.caseInsensitive` and
/// `.diacriticInsensitive` options.
struct TextCompareOptions {
    bool caseInsensitive = false;
    bool diacriticInsensitive = false;

    bool operator==(const TextCompareOptions&) const = default;
};

/// Folds away the distinctions `options` names, with no locale tailoring. Unlike `foldCase`, the result is
/// always NFC and folding is applied to the canonical decomposition, so canonically equivalent inputs fold to
/// the same string (the key `equals` and `contains` compare).
std::string fold(std::string_view text, TextCompareOptions options);

/// Swift's `String.lowercased()`: each scalar's full lowercase mapping, without locale or context (so a final
/// capital sigma becomes "σ", and "İ" becomes "i̇").
std::string lowercased(std::string_view text);

/// Swift's `String.uppercased()`: each scalar's full uppercase mapping, without locale ("ß" becomes "SS").
std::string uppercased(std::string_view text);

/// The number of extended grapheme clusters, Swift's `String.count`: "e\u0301", a flag and a ZWJ emoji family
/// each count as one.
std::size_t graphemeCount(std::string_view text);

/// The first `count` grapheme clusters (all of `text` when it has fewer).
std::string graphemePrefix(std::string_view text, std::size_t count);

/// The last `count` grapheme clusters (all of `text` when it has fewer).
std::string graphemeSuffix(std::string_view text, std::size_t count);

/// The grapheme clusters [start, start + length), clamped to the text: empty when `start` is past the end.
std::string graphemeSlice(std::string_view text, std::size_t start, std::size_t length);

/// Foundation's `CharacterSet.whitespaces`: general category Zs (space, U+00A0, U+2000...) and tab.
bool isWhitespace(char32_t codePoint);

/// Foundation's `CharacterSet.whitespacesAndNewlines`: `isWhitespace` plus U+000A-U+000D, U+0085, U+2028, U+2029.
bool isWhitespaceOrNewline(char32_t codePoint);

/// `text` without leading and trailing `isWhitespace` scalars, as `trimmingCharacters(in: .whitespaces)`.
std::string trimmingWhitespace(std::string_view text);

/// `text` without leading and trailing `isWhitespaceOrNewline` scalars, as
/// `trimmingCharacters(in: .whitespacesAndNewlines)`.
std::string trimmingWhitespaceAndNewlines(std::string_view text);

/// Whether `needle` occurs in `haystack` after both are folded with `options`. As with Swift's strings, the
/// comparison is by canonical equivalence and a match never starts or ends inside a grapheme cluster ("café"
/// does not contain "e" unless diacritics are ignored). The empty needle is contained in every string.
bool contains(std::string_view haystack, std::string_view needle, TextCompareOptions options = {});

/// Whether `a` and `b` are equal after both are folded with `options`; with no options, canonical equivalence
/// (Swift's `==`).
bool equals(std::string_view a, std::string_view b, TextCompareOptions options = {});

} // namespace pexil::platform
