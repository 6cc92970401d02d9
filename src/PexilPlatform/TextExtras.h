#pragma once

// Unicode helpers beyond Text.h, with the same reading of ill-formed UTF-8: each maximal ill-formed subsequence
// is one U+FFFD, and results refer to that repaired text.

#include <string>
#include <string_view>
#include <vector>

namespace pexil::platform {

/// Foundation's width-insensitive folding: each character whose compatibility mapping is <wide> or <narrow>
/// (fullwidth Latin letters and digits, halfwidth katakana, the ideographic space, ...) becomes the ordinary
/// character it stands for; everything else stays. The result is NFC.
std::string foldWidth(std::string_view text);

/// Canonical equivalence (Swift's `==` on strings), as `equals(a, b)` with no options, but without normalizing
/// texts that are byte-identical or pure ASCII.
bool equalsCanonically(std::string_view a, std::string_view b);

/// Whether a code point is a letter: Unicode general category L (Lu, Ll, Lt, Lm, Lo).
bool isLetter(char32_t codePoint);

/// Whether a code point is a letter or a number: the Alphabetic property, or general category N (Nd, Nl, No).
bool isLetterOrNumber(char32_t codePoint);

/// The text as Swift's Characters: each extended grapheme cluster as its Unicode scalars, in order.
std::vector<std::u32string> graphemeClusterScalars(std::string_view text);

/// Unicode scalars as UTF-8.
std::string utf8(std::u32string_view scalars);

/// Swift's `split(whereSeparator: \.isWhitespace)`: the pieces of `text` between characters (grapheme clusters)
/// whose first scalar has the White_Space property, line breaks included; empty pieces are dropped.
std::vector<std::string> splitAtWhitespace(std::string_view text);

} // namespace pexil::platform
