#include "PexilCore/ResolvedPlan.h"
#include "PexilCore/TargetResolver.h"

#include "PexilModel/PexilError.h"

#include "support/ErrorTesting.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace pexil::core {
namespace {

using model::ElementQuery;
using model::ElementRole;
using model::TextMatch;
using model::UIElement;
using testsupport::refusalOf;
using Mode = TargetResolver::Mode;

UIElement node(std::string id, ElementRole role, std::optional<std::string> label, model::Rect frame = {},
    std::vector<UIElement> children = {})
{
    UIElement result;
    result.id = std::move(id);
    result.role = role;
    result.label = std::move(label);
    result.frame = frame;
    result.isVisible = true;
    result.isEnabled = true;
    result.children = std::move(children);
    return result;
}

model::Rect at(double x, double y, double w = 0.1, double h = 0.05)
{
    return model::Rect { { x, y }, { w, h } };
}

model::ElementSnapshot snapshotOf(std::vector<UIElement> children, std::string id = "snap_1",
    model::TreeSource source = model::TreeSource::accessibility)
{
    model::ElementSnapshot snapshot;
    snapshot.snapshotID = std::move(id);
    snapshot.source = source;
    snapshot.root = node("root", ElementRole::application, std::nullopt, model::Rect::unit, std::move(children));
    return snapshot;
}

ElementQuery textQuery(std::string text, TextMatch match = TextMatch::exact)
{
    ElementQuery query;
    query.text = std::move(text);
    query.match = match;
    return query;
}

std::vector<std::string> ids(const std::vector<UIElement>& elements)
{
    std::vector<std::string> result;
    for (const UIElement& element : elements)
        result.push_back(element.id);
    return result;
}

TEST(TargetChoiceTests, ScopeAndEmptyQueryAreRefusedFirst)
{
    const auto snapshot = snapshotOf({ node("a", ElementRole::button, "OK") });
    ElementQuery onlyIndex;
    onlyIndex.index = 0;
    auto error = refusalOf([&] { TargetResolver::matches(onlyIndex, snapshot, Mode::lenient); });
    EXPECT_EQ(error.code, model::PexilErrorCode::invalidRequest);
    EXPECT_EQ(error.message, "an element query needs text, identifier, role or description");

    onlyIndex.within = model::ElementRef { "snap_0", "a" };
    error = refusalOf([&] { TargetResolver::matches(onlyIndex, snapshot, Mode::lenient); });
    EXPECT_EQ(error.code, model::PexilErrorCode::staleElement);
    EXPECT_EQ(error.message, "a@snap_0 is not in snapshot snap_1");

    auto missing = textQuery("OK");
    missing.within = model::ElementRef { "snap_1", "gone" };
    error = refusalOf([&] { TargetResolver::matches(missing, snapshot, Mode::lenient); });
    EXPECT_EQ(error.code, model::PexilErrorCode::staleElement);
    EXPECT_EQ(error.message, "gone@snap_1 is not in snapshot snap_1");
}

TEST(TargetChoiceTests, WithinIncludesTheScopeAndInvisibleElementsNeverMatch)
{
    auto hidden = node("h", ElementRole::button, "OK");
    hidden.isVisible = false;
    const auto snapshot = snapshotOf(
        { node("cell", ElementRole::cell, "OK", at(0, 0.5), { node("b", ElementRole::button, "OK", at(0.1, 0.5)) }),
            hidden, node("c", ElementRole::button, "OK", at(0, 0.9)) });
    auto query = textQuery("OK");
    query.within = model::ElementRef { "snap_1", "cell" };
    EXPECT_EQ(ids(TargetResolver::matches(query, snapshot, Mode::strict)), (std::vector<std::string> { "cell", "b" }));
    EXPECT_EQ(ids(TargetResolver::matches(textQuery("OK"), snapshot, Mode::strict)),
        (std::vector<std::string> { "cell", "b", "c" }));
}

TEST(TargetChoiceTests, SecretValuesAndIdentifiersAreNotTexts)
{
    auto password = node("p", ElementRole::secureTextField, "Password");
    password.value = "hunter2";
    auto named = node("n", ElementRole::button, std::nullopt);
    named.identifier = "hunter2";
    const auto snapshot = snapshotOf({ password, named });
    EXPECT_EQ(ids(TargetResolver::matches(textQuery("hunter2"), snapshot, Mode::strict)), std::vector<std::string> {});
    // Only the first lenient fallback of an exact query looks at identifiers.
    EXPECT_EQ(
        ids(TargetResolver::matches(textQuery("hunter2"), snapshot, Mode::lenient)), std::vector<std::string> { "n" });
    EXPECT_EQ(ids(TargetResolver::matches(textQuery("hunter2", TextMatch::contains), snapshot, Mode::lenient)),
        std::vector<std::string> {});
    EXPECT_EQ(
        ids(TargetResolver::matches(textQuery("Password"), snapshot, Mode::strict)), std::vector<std::string> { "p" });
}

TEST(TargetChoiceTests, LenientFallbacksAndFolding)
{
    const auto snapshot
        = snapshotOf({ node("s", ElementRole::cell, "Settings"), node("w", ElementRole::cell, "Wi-Fi network") });
    EXPECT_EQ(ids(TargetResolver::matches(textQuery("Settings "), snapshot, Mode::lenient)),
        std::vector<std::string> { "s" });
    EXPECT_EQ(
        ids(TargetResolver::matches(textQuery("Setings"), snapshot, Mode::lenient)), std::vector<std::string> { "s" });
    EXPECT_EQ(ids(TargetResolver::matches(textQuery("Setings"), snapshot, Mode::strict)), std::vector<std::string> {});
    EXPECT_EQ(ids(TargetResolver::matches(textQuery("WI-FI", TextMatch::contains), snapshot, Mode::strict)),
        std::vector<std::string> { "w" });
    EXPECT_EQ(
        ids(TargetResolver::matches(textQuery("wifi network", TextMatch::caseInsensitive), snapshot, Mode::strict)),
        std::vector<std::string> {});
    EXPECT_DOUBLE_EQ(TargetResolver::similarity("Settings", "Setings"), 0.875);
    EXPECT_EQ(TargetResolver::folded("  Caf\u00E9\t MENU "), "cafe menu");
    EXPECT_EQ(TargetResolver::folded("\uFF21\uFF22  c"), "ab c");
}

TEST(TargetChoiceTests, RegularExpressionCharactersEndInTheRefusal)
{
    const auto empty = snapshotOf({});
    for (const std::string pattern : { "[", "(", "a{2", "*", "\\" }) {
        const auto error
            = refusalOf([&] { TargetResolver::matches(textQuery(pattern, TextMatch::regex), empty, Mode::lenient); });
        EXPECT_EQ(error.code, model::PexilErrorCode::invalidRequest);
        EXPECT_EQ(error.message, "\"" + pattern + "\" is not a valid regular expression");
    }
    // As literal text in the other modes they are ordinary characters.
    const auto snapshot = snapshotOf({ node("a", ElementRole::button, "Price [USD] (*)") });
    EXPECT_EQ(ids(TargetResolver::matches(textQuery("[usd] (*", TextMatch::contains), snapshot, Mode::lenient)),
        std::vector<std::string> { "a" });
    EXPECT_EQ(ids(TargetResolver::matches(textQuery("[", TextMatch::exact), snapshot, Mode::strict)),
        std::vector<std::string> {});
}

TEST(TargetChoiceTests, DescriptionScores)
{
    const auto send = node("b", ElementRole::button, "Send");
    const auto text = node("t", ElementRole::text, "Send");
    const auto sent = node("x", ElementRole::button, "Sent");
    EXPECT_DOUBLE_EQ(*TargetResolver::descriptionScore("the blue Send button", send), 0.75);
    EXPECT_DOUBLE_EQ(*TargetResolver::descriptionScore("the blue Send button", text), 0.5);
    EXPECT_EQ(
        TargetResolver::descriptionScore("the blue Send button", node("y", ElementRole::text, "Sent")), std::nullopt);
    EXPECT_DOUBLE_EQ(*TargetResolver::descriptionScore("button", sent), 0.25);
    EXPECT_EQ(TargetResolver::descriptionScore("button", text), std::nullopt);
    EXPECT_EQ(TargetResolver::descriptionScore("the", send), std::nullopt);
}

TEST(TargetChoiceTests, ReadingOrderAndRanking)
{
    const auto snapshot = snapshotOf({ node("low", ElementRole::button, "Go", at(0.0, 0.5)),
        node("right", ElementRole::button, "Go", at(0.6, 0.100)),
        node("left", ElementRole::button, "Go", at(0.2, 0.104)), node("top", ElementRole::text, "Go", at(0.9, 0.0)) });
    EXPECT_EQ(ids(TargetResolver::matches(textQuery("Go"), snapshot, Mode::strict)),
        (std::vector<std::string> { "top", "left", "right", "low" }));
    ElementQuery described = textQuery("Go");
    described.description = "go button";
    EXPECT_EQ(ids(TargetResolver::matches(described, snapshot, Mode::strict)),
        (std::vector<std::string> { "left", "right", "low", "top" }));
}

TEST(TargetChoiceTests, ChoiceRefusals)
{
    const auto snapshot = snapshotOf({});
    const auto query = textQuery("Send");
    auto error = refusalOf([&] { TargetResolver::choose({}, query, snapshot); });
    EXPECT_EQ(error.code, model::PexilErrorCode::targetNotFound);
    EXPECT_TRUE(error.retryable);
    EXPECT_EQ(error.message, "no visible element matches text \u201CSend\u201D");

    for (const std::int64_t index : { 0, -1 }) {
        auto indexed = query;
        indexed.index = index;
        error = refusalOf([&] { TargetResolver::choose({}, indexed, snapshot); });
        EXPECT_EQ(error.code, model::PexilErrorCode::targetNotFound);
        EXPECT_FALSE(error.retryable);
        EXPECT_EQ(error.message,
            "text \u201CSend\u201D matched 0 element(s); index " + std::to_string(index) + " is out of range");
    }

    std::vector<UIElement> seven;
    for (int i = 0; i < 7; ++i)
        seven.push_back(node("b" + std::to_string(i), ElementRole::button, "Send", at(0, 0.1 * i)));
    seven[3].label.reset();
    seven[3].identifier = "send.id";
    error = refusalOf([&] { TargetResolver::choose(seven, query, snapshot); });
    EXPECT_EQ(error.code, model::PexilErrorCode::targetAmbiguous);
    EXPECT_EQ(error.message, "7 elements match text \u201CSend\u201D; pass index or a ref");
    EXPECT_EQ(error.details.at("count"), "7");
    EXPECT_EQ(error.details.at("candidates"),
        "b0@snap_1 button \u201CSend\u201D; b1@snap_1 button \u201CSend\u201D; b2@snap_1 button \u201CSend\u201D; "
        "b3@snap_1 button \u201Csend.id\u201D; b4@snap_1 button \u201CSend\u201D");
}

TEST(TargetChoiceTests, ChoicePicksWhatAPersonWould)
{
    const auto snapshot = snapshotOf({});
    const auto query = textQuery("Send");
    // A text inside a cell: the cell is the one to tap.
    auto label = node("t", ElementRole::text, "Send");
    auto cell = node("c", ElementRole::cell, "Send", at(0, 0.2), { label });
    EXPECT_EQ(TargetResolver::choose({ cell, label }, query, snapshot).id, "c");
    // A button inside a matching cell: the innermost one.
    auto inner = node("b", ElementRole::button, "Send");
    auto outer = node("c", ElementRole::cell, "Send", at(0, 0.2), { inner });
    EXPECT_EQ(TargetResolver::choose({ outer, inner }, query, snapshot).id, "b");
    // A clear description winner.
    auto described = query;
    described.description = "send button";
    EXPECT_EQ(TargetResolver::choose(
                  { node("x", ElementRole::button, "Send"), node("y", ElementRole::text, "Send") }, described, snapshot)
                  .id,
        "x");
    // Two separate buttons stay ambiguous.
    const auto error = refusalOf([&] {
        TargetResolver::choose(
            { node("x", ElementRole::button, "Send"), node("y", ElementRole::button, "Send") }, query, snapshot);
    });
    EXPECT_EQ(error.details.at("count"), "2");
    auto indexed = query;
    indexed.index = 1;
    EXPECT_EQ(TargetResolver::choose(
                  { node("x", ElementRole::button, "Send"), node("y", ElementRole::button, "Send") }, indexed, snapshot)
                  .id,
        "y");
}

TEST(TargetChoiceTests, Refind)
{
    auto old = node("b", ElementRole::button, "OK", at(0.4, 0.4));
    old.identifier = "ok";
    // Same id, role, label and identifier: found wherever it moved.
    auto moved = old;
    moved.frame = at(0.0, 0.95);
    EXPECT_EQ(TargetResolver::refind(old, snapshotOf({ moved }), false)->frame, moved.frame);
    // Label changed, one element with that identifier and role: found however far it moved.
    auto relabelled = moved;
    relabelled.id = "z";
    relabelled.label = "Fine";
    EXPECT_EQ(TargetResolver::refind(old, snapshotOf({ relabelled }), false)->id, "z");
    // Several: the nearest within 0.25.
    auto near = relabelled;
    near.id = "near";
    near.frame = at(0.4, 0.5);
    auto far = relabelled;
    far.id = "far";
    far.frame = at(0.4, 0.66);
    EXPECT_EQ(TargetResolver::refind(old, snapshotOf({ far, near }), false)->id, "near");
    EXPECT_EQ(TargetResolver::refind(old, snapshotOf({ far, far }), false), std::nullopt);
    // Any role: label against label, lower-cased.
    auto plain = node("p", ElementRole::text, "ok", at(0.4, 0.4));
    EXPECT_EQ(TargetResolver::refind(old, snapshotOf({ plain }), true)->id, "p");
    EXPECT_EQ(TargetResolver::refind(old, snapshotOf({ plain }), false), std::nullopt);
}

TEST(TargetChoiceTests, DriverTarget)
{
    const auto button = node("b", ElementRole::button, "OK", at(0.25, 0.25, 0.5, 0.5));
    model::Capabilities caps;
    caps.elementTargeting = true;
    EXPECT_EQ(TargetResolver::driverTarget(button, snapshotOf({}), caps),
        model::Target::element(model::ElementRef { "snap_1", "b" }));
    const auto point = model::Target::point({ 0.5, 0.5 }, model::CoordinateSpace::normalized());
    EXPECT_EQ(TargetResolver::driverTarget(button, snapshotOf({}, "snap_1", model::TreeSource::vision), caps), point);
    caps.elementTargeting = false;
    EXPECT_EQ(TargetResolver::driverTarget(button, snapshotOf({}), caps), point);
}

model::DisplayInfo phone(model::Orientation orientation = model::Orientation::portrait)
{
    model::DisplayInfo display;
    display.pixelSize = { 1179, 2556 };
    display.pointSize = { 393, 852 };
    display.orientation = orientation;
    return display;
}

TEST(TargetChoiceTests, PointsInEverySpaceLandOnTheSameNormalizedPoint)
{
    const auto lookup = [](const std::string& id) -> std::optional<TargetResolver::ImageFacts> {
        if (id == "shot_1")
            return TargetResolver::ImageFacts { { 1170, 2532 }, model::Orientation::portrait };
        return std::nullopt;
    };
    const model::Point half { 0.5, 0.5 };
    EXPECT_EQ(TargetResolver::normalize({ 589.5, 1278 }, model::CoordinateSpace::pixels(), phone(), lookup), half);
    EXPECT_EQ(TargetResolver::normalize({ 196.5, 426 }, model::CoordinateSpace::points(), phone(), lookup), half);
    EXPECT_EQ(TargetResolver::normalize(half, model::CoordinateSpace::normalized(), phone(), lookup), half);
    EXPECT_EQ(TargetResolver::normalize({ 585, 1266 }, model::CoordinateSpace::image("shot_1"), phone(), lookup), half);
    EXPECT_EQ(TargetResolver::normalize({ 1179, 2556 }, model::CoordinateSpace::pixels(), phone(), lookup),
        (model::Point { 1, 1 }));
}

TEST(TargetChoiceTests, PointRefusals)
{
    const auto lookup = [](const std::string&) -> std::optional<TargetResolver::ImageFacts> {
        return TargetResolver::ImageFacts { { 1170, 2532 }, model::Orientation::portrait };
    };
    const auto none = [](const std::string&) -> std::optional<TargetResolver::ImageFacts> { return std::nullopt; };
    struct Case {
        model::Point point;
        model::CoordinateSpace space;
        model::DisplayInfo display;
        bool known;
        model::PexilErrorCode code;
        std::string message;
    };
    auto flat = phone();
    flat.pointSize = { 0, 852 };
    const std::vector<Case> cases {
        { { 1.0000001, 0.5 }, model::CoordinateSpace::normalized(), phone(), true,
            model::PexilErrorCode::invalidRequest, "point (1.0000001, 0.5) in normalized space is outside the screen" },
        { { 1180, 10 }, model::CoordinateSpace::pixels(), phone(), true, model::PexilErrorCode::invalidRequest,
            "point (1180.0, 10.0) in pixels space is outside the screen" },
        { { -1, 10 }, model::CoordinateSpace::points(), phone(), true, model::PexilErrorCode::invalidRequest,
            "point (-1.0, 10.0) in points space is outside the screen" },
        { { 0, 0 }, model::CoordinateSpace::points(), flat, true, model::PexilErrorCode::invalidRequest,
            "point (0.0, 0.0) in points space is outside the screen" },
        { { 1e9, 5 }, model::CoordinateSpace::image("shot_9"), phone(), false, model::PexilErrorCode::invalidRequest,
            "screenshot shot_9 is unknown or older than ten minutes; observe again" },
        { { 5, 5 }, model::CoordinateSpace::image("shot_1"), phone(model::Orientation::landscapeLeft), true,
            model::PexilErrorCode::staleElement,
            "screenshot shot_1 was taken in portrait; the screen is now landscapeLeft" },
    };
    for (const Case& c : cases) {
        const auto error = refusalOf([&] {
            TargetResolver::normalize(c.point, c.space, c.display,
                c.known ? TargetResolver::ImageLookup(lookup) : TargetResolver::ImageLookup(none));
        });
        EXPECT_EQ(error.code, c.code) << c.message;
        EXPECT_EQ(error.message, c.message);
        EXPECT_FALSE(error.retryable);
    }
}

TEST(TargetChoiceTests, PlanAdoptsTheFirstPointAndElement)
{
    ResolvedPlan plan;
    const auto snapshot = snapshotOf({});
    const ResolvedTarget point { model::Target::point({ 0.1, 0.1 }, model::CoordinateSpace::normalized()), std::nullopt,
        { 0.1, 0.1 }, std::nullopt, std::nullopt };
    const ResolvedTarget first { point.target, std::nullopt, { 0.5, 0.5 }, node("a", ElementRole::button, "A"),
        snapshot };
    auto second = first;
    second.element->id = "b";
    second.snapshot->snapshotID = "snap_2";
    plan.adopt(point);
    EXPECT_EQ(plan.point, (model::Point { 0.1, 0.1 }));
    EXPECT_FALSE(plan.element);
    plan.adopt(first);
    plan.adopt(second);
    EXPECT_EQ(plan.point, (model::Point { 0.1, 0.1 }));
    EXPECT_EQ(plan.element->id, "a");
    EXPECT_EQ(plan.snapshot->snapshotID, "snap_1");

    ResolvedPlan alert;
    alert.element = node("alert-button", ElementRole::button, "OK");
    alert.adopt(first);
    EXPECT_EQ(alert.element->id, "alert-button");
    EXPECT_FALSE(alert.snapshot);
}

} // namespace
} // namespace pexil::core
