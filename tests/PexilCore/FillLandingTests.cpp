#include "PexilCore/FillLanding.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace pexil::core {
namespace {

using model::ElementRole;
using model::UIElement;

const model::Rect fieldFrame { { 0.1, 0.3 }, { 0.8, 0.05 } };

UIElement field(std::string id, ElementRole role, std::optional<std::string> value,
    std::optional<std::string> hint = std::nullopt, std::optional<std::string> identifier = std::nullopt,
    model::Rect frame = fieldFrame)
{
    UIElement element;
    element.id = std::move(id);
    element.role = role;
    element.value = std::move(value);
    element.hint = std::move(hint);
    element.identifier = std::move(identifier);
    element.frame = frame;
    element.isEnabled = true;
    element.isVisible = true;
    return element;
}

UIElement screen(std::vector<UIElement> children)
{
    UIElement root;
    root.id = "root";
    root.role = ElementRole::application;
    root.frame = model::Rect::unit;
    root.isVisible = true;
    root.children = std::move(children);
    return root;
}

model::ElementSnapshot snapshot(UIElement root, model::TreeSource source = model::TreeSource::accessibility)
{
    return model::ElementSnapshot("snap_t_2", model::HostTime { 5 }, source, model::DisplayInfo {}, std::nullopt, root);
}

TEST(FillLandingCheck, ComparesGrowthWithTheTypedCount)
{
    const struct {
        const char* name;
        std::optional<std::string> before;
        std::optional<std::string> after;
        std::int64_t typed;
        std::optional<FillCheck> expected;
    } cases[] = {
        { "placeholder counts as empty", "Email", "ada@example.ch", 14, FillCheck::landed },
        { "absent value counts as empty", std::nullopt, "ada@example.ch", 14, FillCheck::landed },
        { "one character short", std::nullopt, "ada@example.c", 14, FillCheck::notLanded },
        { "three held, twelve typed", "abc", "abcdefghijklmno", 12, FillCheck::landed },
        { "three held, eleven shown", "abc", "abcdefghijklmn", 12, FillCheck::notLanded },
        { "later placeholder counts as empty", std::nullopt, "Email", 5, FillCheck::notLanded },
        { "nothing typed, nothing changed", "abc", "abc", 0, FillCheck::landed },
        { "user-perceived characters", std::nullopt, "e\u0301\U0001F1E8\U0001F1ED", 2, FillCheck::landed },
        { "later field has no value", "abc", std::nullopt, 0, std::nullopt },
        { "mask in a plain field", std::nullopt, "ada\u2022\u2022\u2022\u2022", 7, std::nullopt },
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.name);
        const UIElement before = field("e1", ElementRole::textField, entry.before, "Email", "login.email");
        const auto after
            = snapshot(screen({ field("e9", ElementRole::textField, entry.after, "Email", "login.email") }));
        EXPECT_EQ(FillLanding::check(before, after, entry.typed), entry.expected);
    }
}

TEST(FillLandingCheck, SecureFieldOfMaskCharactersStillGetsAVerdict)
{
    const UIElement before = field("e1", ElementRole::secureTextField, std::nullopt, "Password");
    const auto after = snapshot(screen(
        { field("e1", ElementRole::secureTextField, "\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022", "Password") }));
    EXPECT_EQ(FillLanding::check(before, after, 8), FillCheck::landed);
    EXPECT_EQ(FillLanding::check(before, after, 9), FillCheck::notLanded);
}

TEST(FillLandingCheck, OnlyAnAccessibilityTreeCanTell)
{
    const UIElement before = field("e1", ElementRole::textField, std::nullopt);
    const UIElement root = screen({ field("e1", ElementRole::textField, "12345678") });
    EXPECT_EQ(FillLanding::check(before, snapshot(root), 8), FillCheck::landed);
    EXPECT_EQ(FillLanding::check(before, snapshot(root, model::TreeSource::vision), 8), std::nullopt);
    EXPECT_EQ(FillLanding::check(before, snapshot(root, model::TreeSource::merged), 8), std::nullopt);
}

TEST(FillLandingCheck, FieldNotFoundAgainGivesNoVerdict)
{
    const UIElement before = field("e1", ElementRole::textField, std::nullopt, std::nullopt, "login.email");
    const model::Rect elsewhere { { 0.1, 0.6 }, { 0.8, 0.05 } };
    const auto after = snapshot(screen({ field("e1", ElementRole::searchField, "12345678"),
        field("e2", ElementRole::textField, "12345678", std::nullopt, "other", elsewhere) }));
    EXPECT_EQ(FillLanding::check(before, after, 8), std::nullopt);
}

TEST(FillLandingSame, PrefersIdentifierThenFrameThenFocus)
{
    const model::Rect elsewhere { { 0.1, 0.6 }, { 0.8, 0.05 } };
    UIElement byIdentifier = field("id", ElementRole::textField, "a", std::nullopt, "login.email", elsewhere);
    UIElement byFrame = field("frame", ElementRole::textField, "b");
    UIElement focused = field("focus", ElementRole::textField, "c", std::nullopt, std::nullopt, elsewhere);
    focused.isFocused = true;
    UIElement hiddenTwin = field("hidden", ElementRole::textField, "d", std::nullopt, "login.email");
    hiddenTwin.isVisible = false;
    const UIElement otherRole = field("role", ElementRole::secureTextField, "e", std::nullopt, "login.email");

    const UIElement withIdentifier = field("e1", ElementRole::textField, std::nullopt, std::nullopt, "login.email");
    const UIElement emptyIdentifier = field("e1", ElementRole::textField, std::nullopt, std::nullopt, "");
    const UIElement offFrame = field("e1", ElementRole::textField, std::nullopt, std::nullopt, std::nullopt,
        model::Rect { { 0.5, 0.9 }, { 0.1, 0.1 } });

    const struct {
        const char* name;
        UIElement earlier;
        UIElement root;
        std::optional<std::string> expectedID;
    } cases[] = {
        { "identifier wins over an earlier frame match", withIdentifier,
            screen({ hiddenTwin, otherRole, byFrame, focused, byIdentifier }), "id" },
        { "unknown identifier falls back to the frame", withIdentifier, screen({ focused, byFrame }), "frame" },
        { "empty identifier is not compared", emptyIdentifier,
            screen({ field("blank", ElementRole::textField, "x", std::nullopt, "", elsewhere), byFrame }), "frame" },
        { "then the focused field", offFrame, screen({ byIdentifier, focused }), "focus" },
        { "nested fields are found", offFrame, screen({ screen({ focused }) }), "focus" },
        { "invisible and other roles never qualify", withIdentifier, screen({ hiddenTwin, otherRole }), std::nullopt },
        { "no candidate at all", offFrame, screen({ byIdentifier }), std::nullopt },
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.name);
        const auto found = FillLanding::same(entry.earlier, entry.root);
        EXPECT_EQ(found ? std::optional(found->id) : std::nullopt, entry.expectedID);
    }
}

TEST(FillLandingSame, LaterSiblingsAreSearchedFirst)
{
    // Children go onto the search stack in their stored order, so the later sibling (and its subtree) is taken
    // before the earlier one.
    const UIElement earlier = field("e1", ElementRole::textField, std::nullopt, std::nullopt, "login.email");
    const UIElement first = field("first", ElementRole::textField, "a", std::nullopt, "login.email");
    const UIElement second = field("second", ElementRole::textField, "b", std::nullopt, "login.email");
    EXPECT_EQ(FillLanding::same(earlier, screen({ first, second }))->id, "second");
    EXPECT_EQ(FillLanding::same(earlier, screen({ screen({ first }), screen({ second }) }))->id, "second");
    EXPECT_EQ(FillLanding::same(earlier, screen({ screen({ second }), first }))->id, "first");
}

TEST(FillLandingCheck, MovedFieldsWithoutIdentifierNeedFocus)
{
    const model::Rect upper { { 0.1, 0.2 }, { 0.8, 0.05 } };
    const model::Rect lower { { 0.1, 0.4 }, { 0.8, 0.05 } };
    const UIElement before = field("e1", ElementRole::textField, std::nullopt);
    UIElement user = field("u", ElementRole::textField, "12345678", std::nullopt, std::nullopt, upper);
    const UIElement other = field("o", ElementRole::textField, "1234567", std::nullopt, std::nullopt, lower);

    EXPECT_EQ(FillLanding::check(before, snapshot(screen({ user, other })), 8), std::nullopt);
    user.isFocused = true;
    EXPECT_EQ(FillLanding::check(before, snapshot(screen({ user, other })), 8), FillCheck::landed);
    EXPECT_EQ(FillLanding::check(before, snapshot(screen({ other, user })), 8), FillCheck::landed);
}

} // namespace
} // namespace pexil::core
