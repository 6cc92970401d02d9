#include "PexilPlatform/Text.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace pexil::platform {
namespace {

constexpr TextCompareOptions none {};
constexpr TextCompareOptions caseOnly { .caseInsensitive = true };
constexpr TextCompareOptions diacriticsOnly { .diacriticInsensitive = true };
constexpr TextCompareOptions both { .caseInsensitive = true, .diacriticInsensitive = true };

struct FoldCase {
    std::string input;
    TextCompareOptions options;
    std::string expected;
};

TEST(TextFold, FoldsAsFoundationFoldingWithoutLocale)
{
    const std::vector<FoldCase> cases = {
        { "Café", diacriticsOnly, "Cafe" },
        { "Café", both, "cafe" },
        { "Café", caseOnly, "café" },
        { "STRASSE", caseOnly, "strasse" },
        { "straße", caseOnly, "strasse" },
        { "ﬁle", caseOnly, "file" },
        { "ΣΑΣ", caseOnly, "σασ" },
        // Turkish letters are not tailored: dotless ı stays, dotted İ keeps its dot as a mark.
        { "I", caseOnly, "i" },
        { "ı", caseOnly, "ı" },
        { "İ", caseOnly, "i\u0307" },
        { "İ", both, "i" },
        // Decomposed and precomposed input fold alike; the result is NFC.
        { "e\u0301", none, "é" },
        { "e\u0301", diacriticsOnly, "e" },
        { "J\u030C", caseOnly, "ǰ" },
        { "naïve résumé Ångström", both, "naive resume angstrom" },
        { "йогурт", diacriticsOnly, "иогурт" },
        // Letters without a decomposition are not diacritics.
        { "ø ł", diacriticsOnly, "ø ł" },
        // Marks at or above U+0510 carry meaning and stay: emoji presentation, keycaps, kana voicing, Devanagari.
        { "❤️ 1️⃣", diacriticsOnly, "❤️ 1️⃣" },
        { "が", diacriticsOnly, "が" },
        { "हिंदी", diacriticsOnly, "हिंदी" },
    };
    for (const FoldCase& test : cases)
        EXPECT_EQ(fold(test.input, test.options), test.expected)
            << test.input << " case " << test.options.caseInsensitive << " diacritics "
            << test.options.diacriticInsensitive;
}

TEST(TextFold, FoldCaseAndFoldDiacriticsAlone)
{
    EXPECT_EQ(foldCase("STRASSE"), "strasse");
    EXPECT_EQ(foldCase("straße"), "strasse");
    EXPECT_EQ(foldCase("İı"), "i\u0307ı");
    EXPECT_EQ(foldCase("ÉCOLE"), "école");
    // foldCase does not normalize: a decomposed input stays decomposed.
    EXPECT_EQ(foldCase("E\u0301"), "e\u0301");

    EXPECT_EQ(foldDiacritics("Crème Brûlée"), "Creme Brulee");
    EXPECT_EQ(foldDiacritics("Ελλάδα"), "Ελλαδα");
}

TEST(TextNormalize, NormalForms)
{
    EXPECT_EQ(normalizeNFC("e\u0301"), "é");
    EXPECT_EQ(normalizeNFD("é"), "e\u0301");
    EXPECT_EQ(normalizeNFKC("ﬁ①"), "fi1");
    EXPECT_EQ(normalizeNFC("abc"), "abc");
}

TEST(TextCase, LowercasedAndUppercasedAsSwift)
{
    struct CaseMapping {
        std::string input;
        std::string lower;
        std::string upper;
    };
    const std::vector<CaseMapping> cases = {
        { "Hello, World!", "hello, world!", "HELLO, WORLD!" },
        { "Café 🍵", "café 🍵", "CAFÉ 🍵" },
        { "straße", "straße", "STRASSE" },
        { "ﬁ", "ﬁ", "FI" },
        // No final-sigma rule: each scalar maps on its own.
        { "ΟΔΟΣ", "οδοσ", "ΟΔΟΣ" },
        // No Turkish tailoring.
        { "İ", "i\u0307", "İ" },
        { "ı", "ı", "I" },
        { "i", "i", "I" },
        { "", "", "" },
    };
    for (const CaseMapping& test : cases) {
        EXPECT_EQ(lowercased(test.input), test.lower) << test.input;
        EXPECT_EQ(uppercased(test.input), test.upper) << test.input;
    }
}

TEST(TextGraphemes, CountsExtendedGraphemeClusters)
{
    struct Count {
        std::string text;
        std::size_t expected;
    };
    const std::vector<Count> cases = {
        { "", 0 },
        { "abc", 3 },
        { "👨‍👩‍👧‍👦", 1 },
        { "🇫🇷🇩🇪", 2 },
        { "e\u0301", 1 },
        { "\r\n", 1 },
        { "👍🏽", 1 },
        { "🏳️‍🌈", 1 },
        { "1️⃣", 1 },
        { "한국어", 3 },
        { "Cafe\u0301 👨‍👩‍👧‍👦!", 7 },
    };
    for (const Count& test : cases)
        EXPECT_EQ(graphemeCount(test.text), test.expected) << test.text;
}

TEST(TextGraphemes, PrefixSuffixAndSliceKeepClustersWhole)
{
    const std::string text = "a👨‍👩‍👧‍👦🇫🇷e\u0301b";
    EXPECT_EQ(graphemePrefix(text, 2), "a👨‍👩‍👧‍👦");
    EXPECT_EQ(graphemeSuffix(text, 2), "e\u0301b");
    EXPECT_EQ(graphemeSlice(text, 2, 2), "🇫🇷e\u0301");
    EXPECT_EQ(graphemeSuffix("🇫🇷🇩🇪", 1), "🇩🇪");

    // Out-of-range counts clamp.
    EXPECT_EQ(graphemePrefix(text, 0), "");
    EXPECT_EQ(graphemePrefix(text, 99), text);
    EXPECT_EQ(graphemeSuffix(text, 0), "");
    EXPECT_EQ(graphemeSuffix(text, 99), text);
    EXPECT_EQ(graphemeSlice(text, 5, 1), "");
    EXPECT_EQ(graphemeSlice(text, 99, 1), "");
    EXPECT_EQ(graphemeSlice(text, 3, std::numeric_limits<std::size_t>::max()), "e\u0301b");
    EXPECT_EQ(graphemeSlice("", 0, 1), "");
}

TEST(TextGraphemes, OneClusterSlicesRebuildTheText)
{
    for (const std::string text : { "a👨‍👩‍👧‍👦🇫🇷🇩🇪e\u0301\r\nb",
             "👍🏽🏳️‍🌈1️⃣", "한국어", "e\u0301\u0302\u0323" }) {
        std::string rebuilt;
        for (std::size_t index = 0; index < graphemeCount(text); ++index) {
            const std::string cluster = graphemeSlice(text, index, 1);
            EXPECT_EQ(graphemeCount(cluster), 1U) << text << " cluster " << index;
            rebuilt += cluster;
        }
        EXPECT_EQ(rebuilt, text);
    }
}

TEST(TextTrim, CharacterSetsAsFoundation)
{
    struct Membership {
        char32_t codePoint;
        bool whitespace;
        bool whitespaceOrNewline;
    };
    const std::vector<Membership> cases = {
        { U' ', true, true },
        { U'\t', true, true },
        { 0x00A0, true, true }, // no-break space is Zs
        { 0x1680, true, true },
        { 0x2003, true, true },
        { 0x3000, true, true },
        { U'\n', false, true },
        { 0x0B, false, true },
        { 0x0C, false, true },
        { U'\r', false, true },
        { 0x85, false, true },
        { 0x2028, false, true },
        { 0x2029, false, true },
        { 0x200B, false, false }, // zero-width space is Cf
        { 0xFEFF, false, false },
        { U'a', false, false },
        { 0x110000, false, false },
    };
    for (const Membership& test : cases) {
        EXPECT_EQ(isWhitespace(test.codePoint), test.whitespace)
            << std::hex << static_cast<std::uint32_t>(test.codePoint);
        EXPECT_EQ(isWhitespaceOrNewline(test.codePoint), test.whitespaceOrNewline)
            << std::hex << static_cast<std::uint32_t>(test.codePoint);
    }
}

TEST(TextTrim, TrimsOnlyTheEnds)
{
    struct Trim {
        std::string input;
        std::string whitespace;
        std::string whitespaceAndNewlines;
    };
    const std::vector<Trim> cases = {
        { " \t\u00A0a b\u3000 ", "a b", "a b" },
        { "\u2028abc\u2029", "\u2028abc\u2029", "abc" },
        { "\n abc \r\n", "\n abc \r\n", "abc" },
        { "\u0085x\u000B", "\u0085x\u000B", "x" },
        { "\u200Bx\u200B", "\u200Bx\u200B", "\u200Bx\u200B" },
        { " \u00A0 ", "", "" },
        { "", "", "" },
        { "é", "é", "é" },
    };
    for (const Trim& test : cases) {
        EXPECT_EQ(trimmingWhitespace(test.input), test.whitespace) << test.input;
        EXPECT_EQ(trimmingWhitespaceAndNewlines(test.input), test.whitespaceAndNewlines) << test.input;
    }
}

TEST(TextCompare, ContainsByFoldedClusters)
{
    struct Contains {
        std::string haystack;
        std::string needle;
        TextCompareOptions options;
        bool expected;
    };
    const std::vector<Contains> cases = {
        { "Café Noir", "cafe", both, true },
        { "Café Noir", "cafe", caseOnly, false },
        { "Café Noir", "Cafe", diacriticsOnly, true },
        { "Café Noir", "cafe", none, false },
        { "Café Noir", "Café", none, true },
        // Canonical equivalence, and no match inside a cluster.
        { "cafe\u0301", "café", none, true },
        { "café", "e", none, false },
        { "café", "e", diacriticsOnly, true },
        { "e\u0301 e", "e", none, true },
        { "👨‍👩‍👧‍👦", "👨", none, false },
        { "🇫🇷🇩🇪", "🇷🇩", none, false },
        { "STRASSE", "straße", caseOnly, true },
        { "Ünïcödé", "UNICODE", both, true },
        { "İstanbul", "istanbul", caseOnly, false },
        { "İstanbul", "istanbul", both, true },
        { "abc", "", none, true },
        { "", "a", none, false },
        { "ab", "abc", none, false },
    };
    for (const Contains& test : cases)
        EXPECT_EQ(contains(test.haystack, test.needle, test.options), test.expected)
            << test.haystack << " / " << test.needle << " case " << test.options.caseInsensitive << " diacritics "
            << test.options.diacriticInsensitive;
}

TEST(TextCompare, Equals)
{
    EXPECT_TRUE(equals("e\u0301", "é"));
    EXPECT_FALSE(equals("a", "A"));
    EXPECT_TRUE(equals("Straße", "STRASSE", caseOnly));
    EXPECT_TRUE(equals("ǰ", "J\u030C", caseOnly));
    EXPECT_FALSE(equals("ı", "i", caseOnly));
    EXPECT_FALSE(equals("Résumé", "resume", caseOnly));
    EXPECT_TRUE(equals("Résumé", "resume", both));
}

TEST(TextInvalidUTF8, EachMaximalIllFormedSubsequenceIsOneReplacementCharacter)
{
    const std::string fffd = "\uFFFD";
    struct Repair {
        std::string input;
        std::string repaired;
    };
    const std::vector<Repair> cases = {
        { "a\xFF"
          "b",
            "a" + fffd + "b" },
        { "\xE2\x82", fffd }, // truncated sequence
        { "\xF0\x9F\x98"
          "x",
            fffd + "x" }, // truncated emoji
        { "\xC0\xAF", fffd + fffd }, // overlong
        { "\xED\xA0\x80", fffd + fffd + fffd }, // surrogate
        { "\xF4\x90\x80\x80", fffd + fffd + fffd + fffd }, // above U+10FFFF
        { "\x80"
          "e\xCC\x81",
            fffd + "e\u0301" }, // stray continuation byte
    };
    for (const Repair& test : cases) {
        EXPECT_FALSE(isValidUTF8(test.input));
        EXPECT_EQ(repairUTF8(test.input), test.repaired);
        // Every operation reads the input as repaired and returns well-formed UTF-8.
        EXPECT_EQ(graphemeCount(test.input), graphemeCount(test.repaired));
        for (const std::string& result : { normalizeNFC(test.input), fold(test.input, both), lowercased(test.input),
                 uppercased(test.input), graphemePrefix(test.input, 1), graphemeSuffix(test.input, 1),
                 graphemeSlice(test.input, 1, 1), trimmingWhitespaceAndNewlines(test.input) })
            EXPECT_TRUE(isValidUTF8(result)) << result;
        EXPECT_TRUE(contains(test.input, fffd));
        EXPECT_TRUE(equals(test.input, test.repaired));
    }
    EXPECT_EQ(graphemeCount("a\xFF"
                            "b"),
        3U);
    EXPECT_EQ(trimmingWhitespace(" \xFF "), fffd);

    EXPECT_TRUE(isValidUTF8(""));
    EXPECT_TRUE(isValidUTF8("a\u00E9\u20AC\U0001F600"));
    EXPECT_EQ(repairUTF8("a\u00E9\u20AC\U0001F600"), "a\u00E9\u20AC\U0001F600");
    EXPECT_EQ(repairUTF8(std::string("a\0b", 3)), std::string("a\0b", 3));
}

} // namespace
} // namespace pexil::platform
