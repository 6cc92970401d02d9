#include "PexilVision/TextFinder.h"

#include <gtest/gtest.h>

namespace pexil::vision {
namespace {

using model::Rect;
using model::TextMatch;

/// A line at height y, its words boxed 0.1 wide per four characters.
RecognizedTextLine line(std::string text, double confidence = 1, double y = 0.1, double x = 0.1)
{
    RecognizedTextLine result { text, confidence, Rect { { x, y }, { 0.5, 0.05 } }, {} };
    for (const WordRange& range : wordRanges(text)) {
        const double left
            = x + 0.5 * static_cast<double>(range.start) / static_cast<double>(wordRanges(text).back().end);
        result.words.push_back(RecognizedWord { text.substr(range.byteBegin, range.byteEnd - range.byteBegin),
            Rect { { left, y }, { 0.02 * static_cast<double>(range.end - range.start), 0.05 } }, range.start,
            range.end });
    }
    return result;
}

TEST(TextFinderTest, ModesScoreHitsAsDocumented)
{
    struct Case {
        const char* name;
        std::string wanted;
        TextMatch match;
        bool tolerant;
        std::string lineText;
        std::optional<double> score; // factor of a base of 1
        std::string text = {};
        bool approximate = false;
    };
    const std::vector<Case> cases {
        { "whole line, spaces collapsed", "Sign  in", TextMatch::exact, false, "Sign in", 1.0, "Sign in" },
        { "whole word", "Sign", TextMatch::exact, false, "Sign in", 0.95, "Sign" },
        { "case differs, no tolerance", "sign", TextMatch::exact, false, "Sign in", std::nullopt },
        { "case differs, tolerant", "sign", TextMatch::exact, true, "Sign in", 0.9, "Sign", true },
        { "not a whole word", "pay", TextMatch::exact, false, "payment", std::nullopt },
        { "not a whole word, tolerant", "pay", TextMatch::exact, true, "payment", 0.9, "pay", true },
        { "contains ignores case", "GN I", TextMatch::contains, false, "Sign in", 1.0, "gn i" },
        { "misread digits", "Sign in", TextMatch::exact, true, "5ign 1n", 0.9, "5ign 1n", true },
        { "misread digits, any case", "Sign in", TextMatch::caseInsensitive, true, "5ign 1n", 0.9, "5ign 1n", true },
        { "one letter missed", "Settings", TextMatch::caseInsensitive, true, "Setings", 0.8, "Setings", true },
        { "two letters off", "Settings", TextMatch::caseInsensitive, true, "Setitngs", std::nullopt },
        { "three letters never approximate", "abc", TextMatch::exact, true, "xbc", std::nullopt },
        { "five letters allow one edit", "Wi-Fi", TextMatch::exact, true, "Wi-Fl Network", 0.9, "Wi-Fl", true },
        { "rn read for m", "Camera", TextMatch::exact, true, "Carnera", 0.9, "Carnera", true },
        { "regex anchored", "^Sign", TextMatch::regex, false, "Sign in", 1.0, "Sign" },
        { "regex is case-sensitive", "^Sign", TextMatch::regex, true, "sign in", std::nullopt },
        { "regex that does not compile", "([", TextMatch::regex, true, "([ in", std::nullopt },
        { "only white space", " \n ", TextMatch::contains, true, "Sign in", std::nullopt },
        { "whole line about as long must match about all of it", "General", TextMatch::exact, true, "Genera", 0.8,
            "Genera", true },
    };
    const auto hit = [](const Case& c) {
        return TextFinder { TextFinder::Options { c.tolerant, 0 } }.find(c.wanted, c.match, { line(c.lineText) });
    };
    for (const Case& c : cases) {
        const auto hits = hit(c);
        if (!c.score) {
            EXPECT_TRUE(hits.empty()) << c.name << ": " << (hits.empty() ? "" : hits[0].text);
            continue;
        }
        ASSERT_EQ(hits.size(), 1u) << c.name;
        EXPECT_NEAR(hits[0].score, *c.score, 1e-9) << c.name;
        EXPECT_EQ(hits[0].text, c.text) << c.name;
        EXPECT_EQ(hits[0].approximate, c.approximate) << c.name;
        EXPECT_EQ(hits[0].line, c.lineText) << c.name;
    }
}

TEST(TextFinderTest, ScoresFollowConfidenceAndSortBestThenHigherThenLeft)
{
    const std::vector<RecognizedTextLine> lines { line("Delete", 0.5, 0.5, 0.6), line("Delete", 0.5, 0.5, 0.1),
        line("Delete", 0.5, 0.2, 0.3), line("Delete all", 1, 0.9) };
    const TextFinder finder { TextFinder::Options { false, 0.75 } };
    const auto hits = finder.find("Delete", TextMatch::exact, lines);
    ASSERT_EQ(hits.size(), 4u);
    EXPECT_EQ(hits[0].lineIndex, 3); // 0.95 x 1
    EXPECT_EQ(hits[1].lineIndex, 2); // 0.75, highest on screen
    EXPECT_EQ(hits[2].lineIndex, 1); // 0.75, left
    EXPECT_EQ(hits[3].lineIndex, 0);
    EXPECT_DOUBLE_EQ(hits[1].score, 0.75); // exactly the minimum stays
    const TextFinder stricter { TextFinder::Options { false, 0.76 } };
    EXPECT_TRUE(stricter.find("Delete", TextMatch::exact, { lines[0] }).empty());
    EXPECT_TRUE(finder.isVisible("delete all", TextMatch::caseInsensitive, lines));
}

TEST(TextFinderTest, BoxesComeFromWordsOrAlongTheLine)
{
    const RecognizedTextLine signIn { "Sign in now", 1, Rect { { 0.1, 0.2 }, { 0.6, 0.1 } },
        { RecognizedWord { "Sign", Rect { { 0.1, 0.21 }, { 0.2, 0.08 } }, 0, 4 },
            RecognizedWord { "in", Rect { { 0.35, 0.2 }, { 0.1, 0.09 } }, 5, 7 } } };
    // The whole line: the line's frame, even though the words are narrower.
    EXPECT_EQ(TextFinder::box({ 0, 11 }, signIn), signIn.frame);
    // Part of a word: its share of the word's width.
    const Rect ig = TextFinder::box({ 1, 3 }, signIn);
    EXPECT_DOUBLE_EQ(ig.origin.x, 0.15);
    EXPECT_DOUBLE_EQ(ig.size.width, 0.1);
    EXPECT_DOUBLE_EQ(ig.origin.y, 0.21);
    // Across two words: their union.
    const Rect across = TextFinder::box({ 2, 7 }, signIn);
    EXPECT_DOUBLE_EQ(across.origin.x, 0.2);
    EXPECT_DOUBLE_EQ(across.origin.x + across.size.width, 0.45);
    EXPECT_DOUBLE_EQ(across.origin.y, 0.2);
    EXPECT_DOUBLE_EQ(across.size.height, 0.09);
    // No word there ("now" had no box): along the line by character position.
    const Rect now = TextFinder::box({ 8, 11 }, signIn);
    EXPECT_NEAR(now.origin.x, 0.1 + 0.6 * 8 / 11, 1e-12);
    EXPECT_NEAR(now.size.width, 0.6 * 3 / 11, 1e-12);
}

TEST(TextFinderTest, HelpersFoldSplitAndMeasure)
{
    EXPECT_EQ(TextFinder::spaces("  a \t b\n\nc  "), "a b c");
    EXPECT_EQ(TextFinder::ocrFold("  Crème 10 | \u201Cvvi\u2019\u2014rn  "), "creme io i \"wi'-m");
    EXPECT_EQ(TextFinder::ocrFold("\uFF33\uFF45\uFF54"), "set");
    EXPECT_EQ(TextFinder::wordRange("in", "Sign in"), (CharacterRange { 5, 7 }));
    EXPECT_EQ(TextFinder::wordRange("in", "inside in"), (CharacterRange { 7, 9 }));
    EXPECT_EQ(TextFinder::wordRange("ab", "abab"), std::nullopt);
    EXPECT_EQ(TextFinder::wordRange("é", "café é"), (CharacterRange { 5, 6 }));
    const auto closest = TextFinder::closestSubstring("settings", "open setings now");
    ASSERT_TRUE(closest);
    EXPECT_EQ(closest->first, (CharacterRange { 5, 12 }));
    EXPECT_EQ(closest->second, 1);
    EXPECT_FALSE(TextFinder::closestSubstring("", "x"));
    EXPECT_FALSE(TextFinder::closestSubstring("x", ""));
    // Regular-expression characters in a wanted text are plain text outside the regex mode.
    const TextFinder finder { TextFinder::Options { true, 0 } };
    EXPECT_EQ(finder.find("(a+)+$", TextMatch::contains, { line("x (a+)+$ y") }).size(), 1u);
    // A pattern that backtracks without end is stopped and finds nothing rather than hanging.
    EXPECT_TRUE(finder.find("(a+)+$", TextMatch::regex, { line(std::string(40, 'a') + "!") }).empty());
}

TEST(TextFinderTest, HitsAndOptionsCodeAsJSON)
{
    const TextHit hit { "in", "Sign in", 2, Rect::unit, 0.95, false };
    EXPECT_EQ(platform::JSON(hit).get<TextHit>(), hit);
    const TextFinder::Options options { true, 0.75 };
    EXPECT_EQ(platform::JSON(options).get<TextFinder::Options>(), options);
    EXPECT_THROW(platform::JSON::parse(R"({"minimumScore":1})").get<TextFinder::Options>(), platform::DecodingError);
}

} // namespace
} // namespace pexil::vision
