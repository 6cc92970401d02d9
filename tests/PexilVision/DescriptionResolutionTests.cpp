#include "PexilVision/DescriptionResolution.h"

#include <gtest/gtest.h>

namespace pexil::vision {
namespace {

using model::ElementRole;
using model::Rect;
using model::UIElement;

UIElement element(std::string id, ElementRole role, std::optional<std::string> label, Rect frame)
{
    UIElement e;
    e.id = std::move(id);
    e.role = role;
    e.label = std::move(label);
    e.frame = frame;
    e.isVisible = true;
    e.isEnabled = true;
    return e;
}

model::ElementSnapshot snapshotOf(std::vector<UIElement> children)
{
    model::ElementSnapshot snapshot;
    snapshot.root = element("root", ElementRole::application, std::nullopt, Rect::unit);
    snapshot.root.children = std::move(children);
    return snapshot;
}

const DescriptionResolver resolver { DescriptionResolver::Options { 0.55, 0.1, 5 } };

TEST(DescriptionResolverTest, PicksTheNamedButtonWithReasons)
{
    auto snapshot = snapshotOf({ element("title", ElementRole::text, "Messages", Rect { { 0.1, 0.05 }, { 0.5, 0.05 } }),
        element("send", ElementRole::button, "Send", Rect { { 0.7, 0.9 }, { 0.2, 0.05 } }),
        element("hidden", ElementRole::button, "Send", Rect { { 0.7, 0.5 }, { 0.2, 0.05 } }) });
    snapshot.root.children[2].isVisible = false;
    const auto resolution = resolver.resolve("the Send button", snapshot, {});
    EXPECT_EQ(resolution.outcome, DescriptionOutcome::unique);
    ASSERT_TRUE(resolution.best());
    EXPECT_EQ(resolution.best()->elementID, "send");
    EXPECT_EQ(resolution.best()->score, 1);
    EXPECT_EQ(resolution.best()->reasons, (std::vector<std::string> { "words", "role" }));
    for (const auto& candidate : resolution.candidates)
        EXPECT_NE(candidate.elementID, "hidden");

    // A link of the same label scores 0.7 / 0.75 and is too close.
    snapshot.root.children.push_back(element("link", ElementRole::link, "Send", Rect { { 0.1, 0.5 }, { 0.2, 0.05 } }));
    const auto close = resolver.resolve("the Send button", snapshot, {});
    EXPECT_EQ(close.outcome, DescriptionOutcome::ambiguous);
    ASSERT_GE(close.candidates.size(), 2u);
    EXPECT_EQ(close.candidates[1].elementID, "link");
    EXPECT_EQ(close.candidates[1].score, 0.933);
    EXPECT_FALSE(close.best());

    // No candidates shown, the outcome still decided.
    const DescriptionResolver none { DescriptionResolver::Options { 0.55, 0.01, 0 } };
    const auto hidden = none.resolve("the Send button", snapshot, {});
    EXPECT_EQ(hidden.outcome, DescriptionOutcome::unique);
    EXPECT_TRUE(hidden.candidates.empty());
    EXPECT_FALSE(hidden.best());
}

TEST(DescriptionResolverTest, EmptyOrOrdinalOnlyDescriptionsFindNothing)
{
    const auto snapshot = snapshotOf({ element("a", ElementRole::button, "OK", Rect { { 0, 0 }, { 0.1, 0.1 } }) });
    for (const char* description : { "tap it", "the first one", "" }) {
        const auto resolution = resolver.resolve(description, snapshot, {});
        EXPECT_EQ(resolution.outcome, DescriptionOutcome::notFound) << description;
        EXPECT_TRUE(resolution.candidates.empty()) << description;
    }
}

TEST(DescriptionResolverTest, TextChildOfTheButtonIsNoRival)
{
    auto button = element("b", ElementRole::button, "Send", Rect { { 0.1, 0.1 }, { 0.3, 0.1 } });
    button.children.push_back(element("t", ElementRole::text, "Send", Rect { { 0.1, 0.1 }, { 0.3, 0.099 } }));
    EXPECT_EQ(resolver.resolve("Send", snapshotOf({ button }), {}).outcome, DescriptionOutcome::unique);
    auto apart = button;
    apart.children[0].frame = Rect { { 0.1, 0.5 }, { 0.3, 0.1 } };
    EXPECT_EQ(resolver.resolve("Send", snapshotOf({ apart }), {}).outcome, DescriptionOutcome::ambiguous);
}

TEST(DescriptionResolverTest, WordsMatchBySynonymPrefixAndSpelling)
{
    EXPECT_DOUBLE_EQ(DescriptionResolver::textScore({ "sign", "in" }, { "log", "in" }), 1);
    EXPECT_EQ(DescriptionResolver::matched({ "setings" }, { "settings" }), 1);
    EXPECT_EQ(DescriptionResolver::matched({ "log" }, { "login" }), 0);
    EXPECT_EQ(DescriptionResolver::editDistance("café", "cafe"), 1);
    EXPECT_EQ(DescriptionResolver::editDistance("", "abc"), 3);
    UIElement field = element("f", ElementRole::secureTextField, "Account", Rect {});
    field.value = "hunter2";
    field.identifier = "settings_wifi.toggleButton";
    EXPECT_EQ(DescriptionResolver::words(field),
        (std::vector<std::string> { "account", "password", "secure", "settings", "wifi", "toggle", "button" }));
}

TEST(DescriptionResolverTest, RelationsScoreByGapAndOverlap)
{
    const Rect anchor { { 0.1, 0.2 }, { 0.8, 0.05 } };
    const Rect below { { 0.1, 0.27 }, { 0.8, 0.05 } };
    EXPECT_NEAR(DescriptionResolver::relationScore(below, DescriptionRelation::below, anchor), 1 / 1.24, 1e-9);
    EXPECT_EQ(DescriptionResolver::relationScore(anchor, DescriptionRelation::below, below), 0);
    EXPECT_NEAR(DescriptionResolver::relationScore(anchor, DescriptionRelation::above, below), 1 / 1.24, 1e-9);
    EXPECT_NEAR(DescriptionResolver::relationScore(below, DescriptionRelation::near, anchor), 1 / 1.2, 1e-9);

    const auto snapshot = snapshotOf(
        { element("wifi", ElementRole::cell, "Wi-Fi", anchor), element("bt", ElementRole::cell, "Bluetooth", below),
            element("far", ElementRole::cell, "General", Rect { { 0.1, 0.6 }, { 0.8, 0.05 } }) });
    const auto resolution = resolver.resolve("the row below Wi-Fi", snapshot, {});
    // The anchor is a cell, a wanted role: it stays a candidate with the full relation credit, and the relation of
    // the others to it is halved.
    ASSERT_EQ(resolution.candidates.size(), 3u);
    EXPECT_EQ(resolution.candidates[0].elementID, "wifi");
    EXPECT_EQ(resolution.candidates[0].reasons, (std::vector<std::string> { "role", "relation" }));
    EXPECT_EQ(resolution.candidates[1].elementID, "bt");
    EXPECT_EQ(resolution.candidates[1].reasons, (std::vector<std::string> { "role" }));
    EXPECT_NEAR(resolution.candidates[1].score, (0.25 + 0.35 * 0.5 / 1.24) / 0.6, 1e-3);

    // An anchor of another role: the row below earns the relation.
    auto labelled = snapshot;
    labelled.root.children[0].role = ElementRole::text;
    const auto other = resolver.resolve("the row below Wi-Fi", labelled, {});
    EXPECT_EQ(other.best()->elementID, "bt");
    EXPECT_EQ(other.best()->reasons, (std::vector<std::string> { "role", "relation" }));
}

TEST(DescriptionResolverTest, OrdinalsAndColoursAdjustScores)
{
    std::vector<UIElement> buttons;
    for (int i = 0; i < 3; ++i)
        buttons.push_back(element(
            "b" + std::to_string(i), ElementRole::button, "Buy", Rect { { 0.1, 0.2 + 0.2 * i }, { 0.3, 0.05 } }));
    const auto second = resolver.resolve("the second Buy button", snapshotOf(buttons), {});
    EXPECT_EQ(second.best()->elementID, "b1");
    EXPECT_EQ(second.best()->reasons.back(), "ordinal");
    const auto sixth = resolver.resolve("the sixth Buy button", snapshotOf(buttons), {});
    for (const auto& candidate : sixth.candidates)
        EXPECT_NEAR(candidate.score, 0.7, 1e-9);
    EXPECT_EQ(sixth.outcome, DescriptionOutcome::ambiguous);

    std::map<std::string, ElementEvidence> evidence { { "b0", ElementEvidence { RGB { 0, 122, 255 }, {}, "blue" } },
        { "b1", ElementEvidence { std::nullopt, RGB { 0, 122, 255 }, std::nullopt } } };
    const auto blue = resolver.resolve("blue Buy button", snapshotOf(buttons), evidence);
    ASSERT_EQ(blue.candidates.size(), 3u);
    EXPECT_EQ(blue.candidates[0].elementID, "b0");
    EXPECT_EQ(blue.candidates[0].reasons, (std::vector<std::string> { "words", "role", "color" }));
    EXPECT_NEAR(blue.candidates[1].score, 0.84 / 0.9, 1e-3); // text colour only: 0.09 of 0.15
    EXPECT_EQ(blue.outcome, DescriptionOutcome::ambiguous);

    const platform::JSON json = blue;
    EXPECT_EQ(json.get<DescriptionResolution>(), blue);
}

} // namespace
} // namespace pexil::vision
