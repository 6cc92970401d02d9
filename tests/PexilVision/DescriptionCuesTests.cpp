#include "PexilVision/DescriptionCues.h"

#include <gtest/gtest.h>

namespace pexil::vision {
namespace {

using model::ElementRole;
using R = ElementRole;
using Strings = std::vector<std::string>;

DescriptionCues cues(Strings quoted, Strings words, std::vector<R> roles)
{
    DescriptionCues result;
    result.quoted = std::move(quoted);
    result.words = std::move(words);
    result.roles = std::move(roles);
    return result;
}

TEST(DescriptionCuesTest, ParsesDescriptionsIntoCues)
{
    struct Case {
        std::string description;
        DescriptionCues expected;
    };
    std::vector<Case> cases;

    auto send = cues({}, { "send" }, { R::button, R::link, R::icon });
    send.colors = { "blue" };
    send.vertical = DescriptionVertical::bottom;
    cases.push_back({ "the blue Send button at the bottom", send });

    auto secondRow = cues({}, {}, { R::cell, R::button });
    secondRow.ordinal = 1;
    secondRow.relation = DescriptionRelation::below;
    secondRow.anchorWords = { "wifi" };
    cases.push_back({ "the second row below Wi-Fi", secondRow });

    auto quotedAnchor = cues({ "Wi-Fi" }, { "below" }, { R::cell, R::button });
    quotedAnchor.ordinal = 1;
    cases.push_back({ "the second row below \"Wi-Fi\"", quotedAnchor });

    cases.push_back({ "text field", cues({}, {}, { R::textField, R::secureTextField, R::searchField }) });
    cases.push_back({ "search field", cues({}, { "search" }, { R::searchField, R::textField, R::secureTextField }) });
    cases.push_back(
        { "password field", cues({}, { "password" }, { R::secureTextField, R::textField, R::searchField }) });
    // "text" before a word that is no role word is a role word of its own.
    cases.push_back(
        { "text boxes", cues({}, { "boxes" }, { R::textField, R::secureTextField, R::searchField, R::text }) });
    cases.push_back({ "context field", cues({}, { "context" }, { R::textField, R::secureTextField, R::searchField }) });

    auto wifiOn = cues({}, { "turn", "wifi" }, {});
    wifiOn.states = { "on" };
    cases.push_back({ "turn wifi on", wifiOn });
    cases.push_back({ "log on button", cues({}, { "log", "on" }, { R::button, R::link, R::icon }) });

    auto topRight = cues({}, {}, { R::button, R::link, R::icon });
    topRight.relation = DescriptionRelation::rightOf;
    topRight.vertical = DescriptionVertical::top;
    cases.push_back({ "the button top right of the screen", topRight });

    DescriptionCues corner;
    corner.vertical = DescriptionVertical::top;
    corner.horizontal = DescriptionHorizontal::right;
    cases.push_back({ "in the top right corner of the screen", corner });

    cases.push_back(
        { "don't tap the 'OK' button", cues({ "t tap the " }, { "don", "ok" }, { R::button, R::link, R::icon }) });
    cases.push_back({ "the \u201Csign in\u2019 link", cues({ "sign in" }, {}, { R::link, R::button }) });
    cases.push_back({ "say \"hello world", cues({}, { "say", "hello", "world" }, {}) });
    cases.push_back({ "rock\u2019n roll", cues({}, { "rockn", "roll" }, {}) });

    auto switchNear = cues({}, {}, { R::switchControl });
    switchNear.relation = DescriptionRelation::near;
    switchNear.anchorWords = { "bluetooth" };
    cases.push_back({ "the switch next to the Bluetooth label", switchNear });

    auto last = cues({}, { "photo" }, {});
    last.ordinal = -1;
    last.roles = { R::image, R::icon };
    last.words = { "then" };
    cases.push_back({ "first photo, then the bottommost", last });

    // Pattern characters are plain separators; "a" is a stop word.
    auto regexish = cues({}, { "b" }, { R::button, R::link, R::icon });
    cases.push_back({ "(a+)+$ [b]* button", regexish });

    for (const Case& c : cases)
        EXPECT_EQ(DescriptionResolver::parse(c.description), c.expected)
            << c.description << "\n got " << platform::JSON(DescriptionResolver::parse(c.description)).dump();
}

TEST(DescriptionCuesTest, OrdinalsStopWordsAndJSON)
{
    for (const char* word : { "first", "1st", "topmost" })
        EXPECT_EQ(DescriptionResolver::parse(word).ordinal, 0) << word;
    for (const char* word : { "last", "bottommost" })
        EXPECT_EQ(DescriptionResolver::parse(word).ordinal, -1) << word;
    EXPECT_TRUE(DescriptionResolver::parse("tap it").isEmpty());
    EXPECT_TRUE(DescriptionResolver::parse("").isEmpty());
    EXPECT_FALSE(DescriptionResolver::parse("red").isEmpty());

    const auto parsed = DescriptionResolver::parse("the second row below Wi-Fi");
    const platform::JSON json = parsed;
    EXPECT_EQ(json.dump(),
        R"({"quoted":[],"words":[],"roles":["cell","button"],"ordinal":1,"colors":[],"states":[],"relation":"below","anchorWords":["wifi"]})");
    EXPECT_EQ(json.get<DescriptionCues>(), parsed);
    EXPECT_EQ(DescriptionResolver::tokens("Don\u2019t-Stop ÉTÉ, 2nd!"), (Strings { "dontstop", "été", "2nd" }));
}

} // namespace
} // namespace pexil::vision
