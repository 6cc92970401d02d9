#include "PexilCore/WaitCondition.h"

#include "PexilModel/PexilError.h"
#include "support/JSONTesting.h"

#include <gtest/gtest.h>

#include <string>

namespace pexil::core {
namespace {

using testsupport::encode;

using model::ElementQuery;
using model::TextMatch;
using platform::decodeJSON;
using platform::DecodingError;
using platform::JSON;
using Kind = DecodingError::Kind;

/// The DecodingError that decoding `text` as T throws; fails the test when there is none.
template <class T> DecodingError decodingError(const std::string& text)
{
    try {
        (void)decodeJSON<T>(text);
    } catch (const DecodingError& error) {
        return error;
    }
    ADD_FAILURE() << "decoded without an error: " << text;
    return DecodingError(Kind::dataCorrupted, {}, "none");
}

ElementQuery textQuery(std::string text, TextMatch match = TextMatch::exact)
{
    ElementQuery query;
    query.text = std::move(text);
    query.match = match;
    return query;
}

TEST(WaitConditionCoding, EveryCaseHasItsOneKeyForm)
{
    const struct {
        WaitCondition condition;
        const char* text;
    } cases[] = {
        { WaitCondition::visible(textQuery("Inbox")), R"({"visible":{"_0":{"text":"Inbox","match":"exact"}}})" },
        { WaitCondition::gone(textQuery("Loading", TextMatch::contains)),
            R"({"gone":{"_0":{"text":"Loading","match":"contains"}}})" },
        { WaitCondition::textVisible("Sent", TextMatch::caseInsensitive),
            R"({"textVisible":{"_0":"Sent","match":"caseInsensitive"}})" },
        { WaitCondition::appForeground("com.example.mail"), R"({"appForeground":{"_0":"com.example.mail"}})" },
        { WaitCondition::notification(std::nullopt, std::nullopt, TextMatch::exact),
            R"({"notification":{"match":"exact"}})" },
        { WaitCondition::notification("com.example.chat", "new message", TextMatch::regex),
            R"({"notification":{"appID":"com.example.chat","text":"new message","match":"regex"}})" },
        { WaitCondition::screenStable(500), R"({"screenStable":{"forMs":500}})" },
        { WaitCondition::valueEquals(textQuery("Volume"), "50%"),
            R"({"valueEquals":{"_0":{"text":"Volume","match":"exact"},"_1":"50%"}})" },
        { WaitCondition::all({}), R"({"all":{"_0":[]}})" },
        { WaitCondition::any({ WaitCondition::screenStable(100) }),
            R"({"any":{"_0":[{"screenStable":{"forMs":100}}]}})" },
        { WaitCondition::none({ WaitCondition::appForeground("a"), WaitCondition::appForeground("b") }),
            R"({"none":{"_0":[{"appForeground":{"_0":"a"}},{"appForeground":{"_0":"b"}}]}})" },
    };
    for (const auto& entry : cases) {
        EXPECT_EQ(encode(entry.condition), entry.text);
        EXPECT_EQ(decodeJSON<WaitCondition>(entry.text), entry.condition) << entry.text;
    }
}

TEST(WaitConditionCoding, NeedsExactlyOneCaseKey)
{
    for (const char* text : { R"({"visible":{"_0":{"match":"exact"}},"gone":{"_0":{"match":"exact"}}})", "{}",
             R"({"Visible":{"_0":{"match":"exact"}}})" }) {
        const DecodingError error = decodingError<WaitCondition>(text);
        EXPECT_EQ(error.kind(), Kind::typeMismatch) << text;
        EXPECT_EQ(error.debugDescription(), "Invalid number of keys found, expected one.") << text;
    }
    // A key that names no case is not counted.
    EXPECT_EQ(decodeJSON<WaitCondition>(R"({"visible":{"_0":{"text":"OK","match":"exact"}},"note":"x"})"),
        WaitCondition::visible(textQuery("OK")));
}

TEST(WaitConditionCoding, MissingInnerKeysFailWithTheirPath)
{
    const struct {
        const char* text;
        Kind kind;
        const char* path;
    } cases[] = {
        { R"({"notification":{"appID":"com.example.chat"}})", Kind::keyNotFound, "notification.match" },
        { R"({"textVisible":{"_0":"Sent"}})", Kind::keyNotFound, "textVisible.match" },
        { R"({"valueEquals":{"_0":{"match":"exact"}}})", Kind::keyNotFound, "valueEquals._1" },
        { R"({"screenStable":{}})", Kind::keyNotFound, "screenStable.forMs" },
        { R"({"all":{"_0":[{"gone":{}}]}})", Kind::keyNotFound, "all._0[0].gone._0" },
        { R"({"any":{"_0":{}}})", Kind::typeMismatch, "any._0" },
        { R"({"appForeground":"com.example.mail"})", Kind::typeMismatch, "appForeground" },
    };
    for (const auto& entry : cases) {
        const DecodingError error = decodingError<WaitCondition>(entry.text);
        EXPECT_EQ(error.kind(), entry.kind) << entry.text << ": " << error.what();
        EXPECT_EQ(error.pathString(), entry.path) << entry.text << ": " << error.what();
    }
}

TEST(WaitConditionCoding, DecodingAcceptsWhatValidationRejects)
{
    EXPECT_EQ(decodeJSON<WaitCondition>(R"({"screenStable":{"forMs":20}})"), WaitCondition::screenStable(20));
    EXPECT_EQ(decodeJSON<WaitCondition>(R"({"all":{"_0":[]}})"), WaitCondition::all({}));
}

WaitCondition nestedFiveLevels()
{
    return WaitCondition::all(
        { WaitCondition::any({ WaitCondition::none(
              { WaitCondition::all({ WaitCondition::any({ WaitCondition::textVisible("deep", TextMatch::regex),
                  WaitCondition::notification(std::nullopt, "ping", TextMatch::contains) }) }) }) }),
            WaitCondition::screenStable(300) });
}

TEST(WaitConditionCoding, DeepConditionRoundTripsToAnEqualValueWithEqualHash)
{
    const WaitCondition condition = nestedFiveLevels();
    const auto decoded = decodeJSON<WaitCondition>(encode(condition));
    EXPECT_EQ(decoded, condition);
    EXPECT_EQ(std::hash<WaitCondition> {}(decoded), std::hash<WaitCondition> {}(condition));
    EXPECT_NE(WaitCondition::all({ WaitCondition::screenStable(300) }),
        WaitCondition::any({ WaitCondition::screenStable(300) }));
}

/// The invalidRequest message that validating `condition` throws, or nothing when it passes.
std::optional<std::string> validationMessage(const WaitCondition& condition)
{
    try {
        condition.validate();
        return std::nullopt;
    } catch (const model::PexilError& error) {
        EXPECT_EQ(error.code, model::PexilErrorCode::invalidRequest);
        EXPECT_FALSE(error.retryable);
        EXPECT_EQ(error.fixIt, std::nullopt);
        EXPECT_TRUE(error.details.empty());
        return error.message;
    }
}

TEST(WaitConditionValidation, RejectsTheFirstProblemDepthFirst)
{
    const std::string emptyList = "all, any and none need at least one condition";
    const std::string window = "screenStable must be between 50 and 60000 ms";
    const struct {
        const char* name;
        WaitCondition condition;
        std::optional<std::string> message;
    } cases[] = {
        { "sound tree", nestedFiveLevels(), std::nullopt },
        { "empty all", WaitCondition::all({}), emptyList },
        { "empty any", WaitCondition::any({}), emptyList },
        { "empty none nested", WaitCondition::all({ WaitCondition::appForeground("a"), WaitCondition::none({}) }),
            emptyList },
        { "window at 50", WaitCondition::screenStable(50), std::nullopt },
        { "window at 60000", WaitCondition::screenStable(60000), std::nullopt },
        { "window of 49", WaitCondition::screenStable(49), window },
        { "window of 60001", WaitCondition::screenStable(60001), window },
        { "first member wins", WaitCondition::any({ WaitCondition::screenStable(20), WaitCondition::any({}) }),
            window },
        { "depth before later members",
            WaitCondition::all({ WaitCondition::none({ WaitCondition::textVisible("(", TextMatch::regex) }),
                WaitCondition::screenStable(20) }),
            R"("(" is not a valid regular expression)" },
        { "bad regex in visible", WaitCondition::visible(textQuery("[a-", TextMatch::regex)),
            R"("[a-" is not a valid regular expression)" },
        { "bad regex in gone", WaitCondition::gone(textQuery("(?<", TextMatch::regex)),
            R"("(?<" is not a valid regular expression)" },
        { "bad regex in valueEquals", WaitCondition::valueEquals(textQuery("*", TextMatch::regex), "("),
            R"("*" is not a valid regular expression)" },
        { "bad regex in notification", WaitCondition::notification("com.a", "(", TextMatch::regex),
            R"("(" is not a valid regular expression)" },
        { "good regex", WaitCondition::visible(textQuery("^Inbox \\(\\d+\\)$", TextMatch::regex)), std::nullopt },
        { "bad pattern under contains", WaitCondition::textVisible("(", TextMatch::contains), std::nullopt },
        { "regex without text", WaitCondition::notification(std::nullopt, std::nullopt, TextMatch::regex),
            std::nullopt },
        { "expected value is not checked", WaitCondition::valueEquals(textQuery("Level"), "("), std::nullopt },
        { "app id is not checked", WaitCondition::appForeground(""), std::nullopt },
    };
    for (const auto& entry : cases)
        EXPECT_EQ(validationMessage(entry.condition), entry.message) << entry.name;
}

TEST(WaitConditionQueries, LookThroughListsAtAnyDepth)
{
    const struct {
        const char* name;
        WaitCondition condition;
        bool needsTree;
        std::optional<std::int64_t> shortestStability;
        bool mentionsNotifications;
        bool mentionsForeground;
    } cases[] = {
        { "visible", WaitCondition::visible(textQuery("a")), true, std::nullopt, false, false },
        { "gone", WaitCondition::gone(textQuery("a")), true, std::nullopt, false, false },
        { "textVisible", WaitCondition::textVisible("a", TextMatch::exact), true, std::nullopt, false, false },
        { "valueEquals", WaitCondition::valueEquals(textQuery("a"), "b"), true, std::nullopt, false, false },
        { "screenStable", WaitCondition::screenStable(700), true, 700, false, false },
        { "appForeground", WaitCondition::appForeground("a"), false, std::nullopt, false, true },
        { "notification", WaitCondition::notification(std::nullopt, std::nullopt, TextMatch::exact), false,
            std::nullopt, true, false },
        { "empty list", WaitCondition::any({}), false, std::nullopt, false, false },
        { "list without tree",
            WaitCondition::all({ WaitCondition::appForeground("a"),
                WaitCondition::notification("b", std::nullopt, TextMatch::exact) }),
            false, std::nullopt, true, true },
        { "least window at any depth",
            WaitCondition::any({ WaitCondition::screenStable(900),
                WaitCondition::none({ WaitCondition::all({ WaitCondition::screenStable(250) }) }),
                WaitCondition::screenStable(400) }),
            true, 250, false, false },
        { "five levels", nestedFiveLevels(), true, 300, true, false },
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.name);
        EXPECT_EQ(entry.condition.needsTree(), entry.needsTree);
        EXPECT_EQ(entry.condition.shortestStability(), entry.shortestStability);
        EXPECT_EQ(entry.condition.mentionsNotifications(), entry.mentionsNotifications);
        EXPECT_EQ(entry.condition.mentionsForeground(), entry.mentionsForeground);
    }
}

TEST(WaitPictureCoding, CasesAndFrozenWindow)
{
    EXPECT_EQ(encode(WaitPicture::moving()), R"({"moving":{}})");
    EXPECT_EQ(encode(WaitPicture::still()), R"({"still":{}})");
    EXPECT_EQ(encode(WaitPicture::frozen(1500)), R"({"frozen":{"forMs":1500}})");
    EXPECT_EQ(decodeJSON<WaitPicture>(R"({"frozen":{"forMs":1500}})"), WaitPicture::frozen(1500));
    EXPECT_EQ(decodeJSON<WaitPicture>(R"({"still":{}})"), WaitPicture::still());
    EXPECT_NE(WaitPicture::frozen(1500), WaitPicture::frozen(1501));
    EXPECT_EQ(decodingError<WaitPicture>(R"({"frozen":{}})").pathString(), "frozen.forMs");
    EXPECT_EQ(decodingError<WaitPicture>(R"({"moving":{},"still":{}})").debugDescription(),
        "Invalid number of keys found, expected one.");
}

TEST(WaitOutcomeCoding, TimeOutAndFrozenEndingsDifferOnlyInPicture)
{
    const WaitOutcome timedOut { false, 30000, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
        WaitPicture::still() };
    const WaitOutcome frozen { false, 4000, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
        WaitPicture::frozen(4000) };
    EXPECT_EQ(encode(timedOut), R"({"matched":false,"elapsedMs":30000,"picture":{"still":{}}})");
    EXPECT_EQ(encode(frozen), R"({"matched":false,"elapsedMs":4000,"picture":{"frozen":{"forMs":4000}}})");
    // No picture watch and nothing asked to observe: the two required keys alone.
    EXPECT_EQ(encode(WaitOutcome { false, 0 }), R"({"matched":false,"elapsedMs":0})");
}

TEST(WaitOutcomeCoding, MatchedOutcomeRoundTrips)
{
    Observation observation;
    observation.deviceID = model::DeviceID { "ios:5A1B" };
    observation.capturedAt = model::HostTime { 9 };
    const WaitOutcome outcome { true, 1250, model::HostTime { 7 },
        CompactElement {
            "e1@snap_a_4", model::ElementRole::cell, "Ping", std::nullopt, std::nullopt, { 0.5, 0.5 }, true },
        model::ObservedNotification { "com.example.chat", "Ping", std::nullopt, "banner", model::HostTime { 6 } },
        observation, WaitPicture::moving() };
    const std::string text
        = R"({"matched":true,"elapsedMs":1250,"matchedAt":{"nanoseconds":7},"matchedElement":{"ref":"e1@snap_a_4",)"
          R"("role":"cell","text":"Ping","center":{"x":0.5,"y":0.5},"enabled":true},"matchedNotification":)"
          R"({"appID":"com.example.chat","title":"Ping","surface":"banner","observedAt":{"nanoseconds":6}},)"
          R"("observation":{"deviceID":"ios:5A1B","capturedAt":{"nanoseconds":9},"masked":false},)"
          R"("picture":{"moving":{}}})";
    EXPECT_EQ(encode(outcome), text);
    EXPECT_EQ(decodeJSON<WaitOutcome>(text), outcome);
    EXPECT_EQ(std::hash<WaitOutcome> {}(decodeJSON<WaitOutcome>(text)), std::hash<WaitOutcome> {}(outcome));
    EXPECT_EQ(decodingError<WaitOutcome>(R"({"matched":true})").pathString(), "elapsedMs");
}

TEST(CheckOutcomeCoding, ExplanationIsRequired)
{
    const CheckOutcome outcome { true, "every condition holds" };
    EXPECT_EQ(encode(outcome), R"({"passed":true,"explanation":"every condition holds"})");
    EXPECT_EQ(decodeJSON<CheckOutcome>(encode(outcome)), outcome);
    const DecodingError error = decodingError<CheckOutcome>(R"({"passed":false})");
    EXPECT_EQ(error.kind(), Kind::keyNotFound);
    EXPECT_EQ(error.pathString(), "explanation");
}

TEST(WaitOptions, FrozenAfterTakesPartInEquality)
{
    const ReturnSpec returning { driverkit::ImageFormat::jpeg, 1344, ElementDetail::interactive };
    const WaitOptions plain { std::nullopt, returning, std::nullopt };
    const WaitOptions watching { std::nullopt, returning, std::chrono::milliseconds(2500) };
    EXPECT_NE(plain, watching);
    EXPECT_EQ(watching, (WaitOptions { std::nullopt, returning, std::chrono::nanoseconds(2'500'000'000) }));
    EXPECT_EQ(std::hash<WaitOptions> {}(watching),
        std::hash<WaitOptions> {}(WaitOptions { std::nullopt, returning, std::chrono::milliseconds(2500) }));
}

} // namespace
} // namespace pexil::core
