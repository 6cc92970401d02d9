#include "PexilPlatform/TextExtras.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace pexil::platform {
namespace {

TEST(TextExtrasTests, FoldWidth)
{
    const std::vector<std::pair<std::string, std::string>> cases {
        { "\uFF21\uFF42\uFF43\uFF11\uFF12", "Abc12" }, // fullwidth Latin and digits
        { "\uFF76\uFF9E\uFF72\uFF84\uFF9E", "\u30AC\u30A4\u30C9" }, // halfwidth kana, voiced marks composed
        { "a\u3000b", "a b" }, // ideographic space
        { "\uFFE5", "\u00A5" }, // fullwidth yen sign
        { "\u00BD \uFB01 \u2460", "\u00BD \uFB01 \u2460" }, // other compatibility forms stay
        { "plain", "plain" },
        { "\xFF", "\uFFFD" },
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(foldWidth(text), expected);
    }
}

TEST(TextExtrasTests, IsLetter)
{
    for (const char32_t letter : { U'a', U'Z', U'\u00DF', U'\u4E2D', U'\u02B0', U'\u01C5' })
        EXPECT_TRUE(isLetter(letter)) << static_cast<unsigned>(letter);
    for (const char32_t other : { U'1', U'-', U' ', U'\u0301', U'\u2022', U'\u2160', static_cast<char32_t>(0x110000) })
        EXPECT_FALSE(isLetter(other)) << static_cast<unsigned>(other);
}

TEST(TextExtrasTests, GraphemeClusterScalars)
{
    EXPECT_EQ(graphemeClusterScalars("e\u0301x\r\n"), (std::vector<std::u32string> { U"e\u0301", U"x", U"\r\n" }));
    EXPECT_TRUE(graphemeClusterScalars("").empty());
    EXPECT_EQ(graphemeClusterScalars("\xC3"), (std::vector<std::u32string> { U"\uFFFD" }));
}

TEST(TextExtrasTests, SplitAtWhitespace)
{
    EXPECT_EQ(splitAtWhitespace("  a  b\tc\n"), (std::vector<std::string> { "a", "b", "c" }));
    EXPECT_EQ(splitAtWhitespace("\u00A0x\u2003y\u2028z\u3000"), (std::vector<std::string> { "x", "y", "z" }));
    EXPECT_EQ(
        splitAtWhitespace("a\u200Bb"), (std::vector<std::string> { "a\u200Bb" })); // zero width space is no White_Space
    EXPECT_TRUE(splitAtWhitespace(" \r\n ").empty());
}

TEST(TextExtrasTests, EqualsCanonically)
{
    EXPECT_TRUE(equalsCanonically("caf\u00E9", "cafe\u0301"));
    EXPECT_TRUE(equalsCanonically("", ""));
    EXPECT_FALSE(equalsCanonically("a", "A"));
    EXPECT_FALSE(equalsCanonically("caf\u00E9", "cafe"));
}

} // namespace
} // namespace pexil::platform
