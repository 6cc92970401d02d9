#include "PexilPlatform/Regex.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace pexil::platform {
namespace {

Regex compiled(std::string_view pattern, RegexOptions options = {})
{
    RegexResult<Regex> result = Regex::compile(pattern, options);
    EXPECT_TRUE(result.ok()) << pattern << ": " << (result.ok() ? "" : result.error().message);
    return std::move(result).value();
}

std::vector<std::string> matchedTexts(const Regex& regex, std::string_view text)
{
    const auto matches = regex.allMatches(text);
    EXPECT_TRUE(matches.ok());
    std::vector<std::string> texts;
    for (const RegexMatch& match : *matches)
        texts.push_back(match.whole().text);
    return texts;
}

TEST(RegexCompile, ErrorsAreValuesWithByteOffsets)
{
    struct Invalid {
        std::string pattern;
        std::size_t offset;
    };
    const std::vector<Invalid> cases = {
        { "(abc", 4 },
        { "abc)", 4 },
        { "a{2,1}", 6 },
        { "[z-a]", 4 },
        { "a**", 3 },
        { "\\", 1 },
        { "é(", 3 }, // offsets count bytes, not characters
        { "ab\ncd(", 6 }, // ICU counts by line; the offset is from the start of the pattern
        { "ab\r\ncd(", 7 },
        { "(?<n>a)\\k<m>", 12 },
    };
    for (const Invalid& test : cases) {
        const RegexResult<Regex> result = Regex::compile(test.pattern);
        ASSERT_FALSE(result.ok()) << test.pattern;
        EXPECT_EQ(result.error().kind, RegexError::Kind::invalidPattern) << test.pattern;
        EXPECT_EQ(result.error().offset, test.offset) << test.pattern;
        EXPECT_NE(result.error().message.find("offset " + std::to_string(test.offset)), std::string::npos)
            << result.error().message;
    }
    const RegexResult<Regex> unbalanced = Regex::compile("(abc");
    EXPECT_NE(unbalanced.error().message.find("parenthes"), std::string::npos) << unbalanced.error().message;

    const RegexResult<Regex> negativeLimit = Regex::compile("a", { .timeLimitSteps = -1 });
    ASSERT_FALSE(negativeLimit.ok());
    EXPECT_EQ(negativeLimit.error().kind, RegexError::Kind::failed);
}

TEST(RegexCompile, Options)
{
    EXPECT_TRUE(*compiled("CAFÉ", { .caseInsensitive = true }).isFullMatch("café"));
    EXPECT_FALSE(*compiled("CAFÉ").isFullMatch("café"));
    EXPECT_TRUE(*compiled("a.b", { .dotMatchesLineSeparators = true }).isFullMatch("a\nb"));
    EXPECT_FALSE(*compiled("a.b").isFullMatch("a\nb"));
    EXPECT_TRUE(*compiled("^b$", { .anchorsMatchLines = true }).containsMatch("a\nb\nc"));
    EXPECT_FALSE(*compiled("^b$").containsMatch("a\nb\nc"));
    const Regex literal = compiled("(a.c", { .ignoreMetacharacters = true });
    EXPECT_TRUE(*literal.containsMatch("x(a.cx"));
    EXPECT_FALSE(*literal.containsMatch("x(abcx"));
    EXPECT_EQ(literal.groupCount(), 0U);
    EXPECT_EQ(literal.pattern(), "(a.c");
}

TEST(RegexMatch, FullMatchVersusContainsMatch)
{
    const Regex digits = compiled("\\d+");
    EXPECT_TRUE(*digits.isFullMatch("123"));
    EXPECT_FALSE(*digits.isFullMatch("a123"));
    EXPECT_TRUE(*digits.containsMatch("a123"));
    EXPECT_FALSE(*digits.containsMatch("abc"));
    const auto none = digits.firstMatch("abc");
    ASSERT_TRUE(none.ok());
    EXPECT_FALSE(none->has_value());
}

TEST(RegexMatch, CapturesAreByteRangesOfMultibyteText)
{
    const Regex regex = compiled("(\\p{L}+)-(\\d+)(x)?");
    EXPECT_EQ(regex.groupCount(), 3U);
    const auto result = regex.firstMatch("→ Žluťoučký-42!");
    ASSERT_TRUE(result.ok());
    ASSERT_TRUE(result->has_value());
    const RegexMatch& match = **result;
    ASSERT_EQ(match.groups.size(), 4U);
    EXPECT_EQ(match.whole(), (RegexCapture { 4, 16, "Žluťoučký-42" }));
    EXPECT_EQ(match.groups[1], (RegexCapture { 4, 13, "Žluťoučký" }));
    EXPECT_EQ(match.groups[2], (RegexCapture { 18, 2, "42" }));
    EXPECT_FALSE(match.groups[3].has_value());
}

TEST(RegexMatch, AllMatchesIncludingEmptyOnes)
{
    EXPECT_EQ(matchedTexts(compiled("\\d+"), "a1 b22 c333"), (std::vector<std::string> { "1", "22", "333" }));
    EXPECT_EQ(matchedTexts(compiled("[^,]+"), "ä,👍🏽,z"), (std::vector<std::string> { "ä", "👍🏽", "z" }));

    // Empty matches advance by a whole code point, never into the middle of one.
    const auto empties = compiled("x*").allMatches("é€");
    ASSERT_TRUE(empties.ok());
    std::vector<std::size_t> offsets;
    for (const RegexMatch& match : *empties)
        offsets.push_back(match.whole().offset);
    EXPECT_EQ(offsets, (std::vector<std::size_t> { 0, 2, 5 }));
}

TEST(RegexMatch, IllFormedTextIsReadAsReplacementCharacters)
{
    const auto matches = compiled(".").allMatches("a\xFF"
                                                  "b");
    ASSERT_TRUE(matches.ok());
    ASSERT_EQ(matches->size(), 3U);
    EXPECT_EQ((*matches)[1].whole(), (RegexCapture { 1, 3, "\uFFFD" }));
    EXPECT_EQ((*matches)[2].whole().offset, 4U);
}

TEST(RegexReplace, TemplatesWithGroupReferences)
{
    struct Replace {
        std::string pattern;
        std::string text;
        std::string replacementTemplate;
        std::string expected;
    };
    const std::vector<Replace> cases = {
        { "(\\w+)@(\\w+)", "me@host you@there", "$2 at $1", "host at me there at you" },
        { "(é+)", "caféé thé", "[$1]", "caf[éé] th[é]" },
        { "(?<word>\\w+)", "hi", "<${word}>", "<hi>" },
        { "o", "foo", "\\$1", "f$1$1" },
        { "z", "foo", "$9", "foo" }, // nothing to replace, so the template is never read
        { "", "ab", "-", "-a-b-" },
    };
    for (const Replace& test : cases) {
        const auto result = compiled(test.pattern).replaceAll(test.text, test.replacementTemplate);
        ASSERT_TRUE(result.ok()) << test.pattern << ": " << result.error().message;
        EXPECT_EQ(*result, test.expected) << test.pattern;
    }

    for (const std::string badTemplate : { "$9", "$x", "${missing}", "$" }) {
        const auto result = compiled("(o)").replaceAll("foo", badTemplate);
        ASSERT_FALSE(result.ok()) << badTemplate;
        EXPECT_EQ(result.error().kind, RegexError::Kind::invalidTemplate) << badTemplate;
    }
}

TEST(RegexLimits, CatastrophicBacktrackingIsAnErrorValue)
{
    const std::string text = std::string(40, 'a') + "b";
    const Regex quick = compiled("(a+)+$", { .timeLimitSteps = 10 });
    const std::vector<RegexError> errors = {
        quick.isFullMatch(text).error(),
        quick.containsMatch(text).error(),
        quick.firstMatch(text).error(),
        quick.allMatches(text).error(),
        quick.replaceAll(text, "x").error(),
    };
    for (const RegexError& error : errors) {
        EXPECT_EQ(error.kind, RegexError::Kind::timeLimitExceeded);
        EXPECT_NE(error.message.find("10 steps"), std::string::npos) << error.message;
    }
    // The default limit stops the same runaway search instead of letting it run for hours.
    EXPECT_EQ(compiled("(a+)+$").containsMatch(text).error().kind, RegexError::Kind::timeLimitExceeded);
    // A short limit still leaves room for ordinary work.
    EXPECT_TRUE(*quick.containsMatch("aaab aaaa"));
}

// The limit is for one match, so that long ordinary text with many matches is never cut: here a short limit on
// half a megabyte stands for the default one on many megabytes.
TEST(RegexLimits, StepLimitAppliesToEachMatchNotTheWholeText)
{
    std::string text;
    while (text.size() < (512U << 10))
        text += "Settings, Wi-Fi (connected) and Bluetooth: on; battery 87%. ";
    const Regex words = compiled("(?:\\w|-)+", { .timeLimitSteps = 10 });
    const auto all = words.allMatches(text);
    ASSERT_TRUE(all.ok()) << all.error().message;
    EXPECT_GT(all->size(), text.size() / 10);
    const auto replaced = words.replaceAll(text, "x");
    ASSERT_TRUE(replaced.ok()) << replaced.error().message;
    EXPECT_LT(replaced->size(), text.size());

    // A runaway search on one match among many is still cut.
    const Regex runaway = compiled("(a+)+$", { .timeLimitSteps = 10 });
    EXPECT_EQ(
        runaway.allMatches("b a " + std::string(40, 'a') + "b").error().kind, RegexError::Kind::timeLimitExceeded);
}

TEST(RegexLimits, BacktrackingStackOverflowIsAnErrorValue)
{
    const auto result = compiled("(a|b)*c").containsMatch(std::string(1'000'000, 'a'));
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().kind, RegexError::Kind::stackLimitExceeded);
}

TEST(RegexThreads, CopiesShareOnePatternAcrossThreads)
{
    const Regex original = compiled("(\\d+)-(\\d+)");
    std::vector<std::thread> threads;
    std::vector<int> failures(4, 0);
    for (std::size_t index = 0; index < failures.size(); ++index) {
        threads.emplace_back([copy = original, &failure = failures[index], index] {
            const std::string text = "range " + std::to_string(index) + "-" + std::to_string(index * 10);
            for (int round = 0; round < 200; ++round) {
                const auto match = copy.firstMatch(text);
                if (!match.ok() || !match->has_value() || (**match).groups[1]->text != std::to_string(index))
                    ++failure;
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(failures, std::vector<int>(4, 0));
}

} // namespace
} // namespace pexil::platform
