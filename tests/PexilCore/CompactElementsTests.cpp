#include "PexilCore/CompactElements.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace pexil::core {
namespace {

using model::ElementRole;
using model::UIElement;

UIElement element(std::string id, ElementRole role, std::optional<std::string> label = std::nullopt,
    std::optional<std::string> value = std::nullopt, bool visible = true)
{
    UIElement result;
    result.id = std::move(id);
    result.role = role;
    result.label = std::move(label);
    result.value = std::move(value);
    result.frame = { { 0.1, 0.2 }, { 0.2, 0.05 } };
    result.isEnabled = true;
    result.isVisible = visible;
    return result;
}

model::ElementSnapshot snapshot(std::vector<UIElement> children)
{
    UIElement root = element("root", ElementRole::application, "Mail");
    root.frame = model::Rect::unit;
    root.children = std::move(children);
    return model::ElementSnapshot(
        "snap_a_1", model::HostTime { 1 }, model::TreeSource::accessibility, model::DisplayInfo {}, std::nullopt, root);
}

std::vector<std::string> refs(const std::vector<CompactElement>& elements)
{
    std::vector<std::string> result;
    for (const CompactElement& compact : elements)
        result.push_back(compact.ref);
    return result;
}

TEST(CompactElements, DetailSelectsTheElements)
{
    const auto tree = snapshot({
        element("unlabelledText", ElementRole::text),
        element("emptyText", ElementRole::text, ""),
        element("labelledText", ElementRole::text, "Inbox"),
        element("bareButton", ElementRole::button),
        element("hiddenButton", ElementRole::button, "Send", std::nullopt, false),
        element("banner", ElementRole::notificationBanner),
        element("list", ElementRole::list, "Messages"),
        element("picture", ElementRole::image, "Avatar"),
    });

    EXPECT_TRUE(CompactElements::compact(tree, ElementDetail::none, std::nullopt).empty());

    std::vector<std::string> interactive;
    for (const CompactElement& compact : CompactElements::compact(tree, ElementDetail::interactive, std::nullopt))
        interactive.push_back(compact.ref);
    std::sort(interactive.begin(), interactive.end());
    EXPECT_EQ(interactive,
        (std::vector<std::string> {
            "banner@snap_a_1", "bareButton@snap_a_1", "labelledText@snap_a_1", "picture@snap_a_1" }));

    // The root is never listed, even though it is visible; invisible elements never are.
    auto all = refs(CompactElements::compact(tree, ElementDetail::all, std::nullopt));
    std::sort(all.begin(), all.end());
    EXPECT_EQ(all,
        (std::vector<std::string> { "banner@snap_a_1", "bareButton@snap_a_1", "emptyText@snap_a_1",
            "labelledText@snap_a_1", "list@snap_a_1", "picture@snap_a_1", "unlabelledText@snap_a_1" }));
}

TEST(CompactElements, NestedElementsFollowTheirParents)
{
    UIElement cell = element("cell", ElementRole::cell, "Wi-Fi");
    UIElement toggle = element("toggle", ElementRole::switchControl, "Wi-Fi", "1");
    toggle.children.push_back(element("knob", ElementRole::image, "On"));
    cell.children.push_back(toggle);
    EXPECT_EQ(refs(CompactElements::compact(snapshot({ cell }), ElementDetail::interactive, std::nullopt)),
        (std::vector<std::string> { "cell@snap_a_1", "toggle@snap_a_1", "knob@snap_a_1" }));
}

TEST(CompactElements, TextAndShownValue)
{
    const auto withHint = [](UIElement field, std::string hint) {
        field.hint = std::move(hint);
        return field;
    };
    const struct {
        const char* name;
        UIElement element;
        std::optional<std::string> text;
        std::optional<std::string> value;
    } cases[] = {
        { "password box without label", element("p", ElementRole::secureTextField, std::nullopt, "\u2022\u2022"),
            std::nullopt, std::nullopt },
        { "password box with label", element("p", ElementRole::secureTextField, "Password", "\u2022\u2022"), "Password",
            std::nullopt },
        { "value equal to the label", element("f", ElementRole::textField, "Email", "Email"), "Email", std::nullopt },
        { "value equal to the hint",
            withHint(element("f", ElementRole::textField, "Email", "you@example.com"), "you@example.com"), "Email",
            std::nullopt },
        { "value beside the label",
            withHint(element("f", ElementRole::textField, "Email", "ada@example.ch"), "you@example.com"), "Email",
            "ada@example.ch" },
        { "empty value", element("f", ElementRole::textField, "Email", ""), "Email", std::nullopt },
        { "no label: the value is the text", element("f", ElementRole::textField, std::nullopt, "ada"), "ada",
            std::nullopt },
        { "empty label still counts as a label", element("s", ElementRole::slider, "", "50%"), "", "50%" },
        { "neither label nor value", element("b", ElementRole::button), std::nullopt, std::nullopt },
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.name);
        const CompactElement compact = CompactElements::compactElement(entry.element, "snap_x", std::nullopt);
        EXPECT_EQ(compact.text, entry.text);
        EXPECT_EQ(compact.value, entry.value);
        EXPECT_EQ(CompactElements::shownValue(entry.element), entry.value);
    }
}

TEST(CompactElements, FieldsAndCentre)
{
    UIElement button = element("e7", ElementRole::button, "Send");
    button.identifier = "compose.send";
    button.isEnabled = false;

    const CompactElement normalized = CompactElements::compactElement(button, "snap_b_4", std::nullopt);
    EXPECT_EQ(normalized.ref, "e7@snap_b_4");
    EXPECT_EQ(normalized.role, ElementRole::button);
    EXPECT_EQ(normalized.identifier, "compose.send");
    EXPECT_FALSE(normalized.enabled);
    EXPECT_DOUBLE_EQ(normalized.center.x, 0.2);
    EXPECT_DOUBLE_EQ(normalized.center.y, 0.225);

    // 0.2 × 1170 = 234 and 0.225 × 2532 = 569.7, rounded to whole pixels.
    const CompactElement pixels = CompactElements::compactElement(button, "snap_b_4", model::Size { 1170, 2532 });
    EXPECT_EQ(pixels.center, (model::Point { 234, 570 }));

    // Halves round away from zero.
    button.frame = { { 0.25, -0.75 }, { 0.5, 0.5 } };
    EXPECT_EQ(CompactElements::compactElement(button, "s", model::Size { 3, 3 }).center, (model::Point { 2, -2 }));
}

TEST(CompactElements, FixedSets)
{
    EXPECT_EQ(CompactElements::readableRoles(),
        (std::set<ElementRole> { ElementRole::text, ElementRole::image, ElementRole::alert, ElementRole::sheet,
            ElementRole::navigationBar, ElementRole::notificationBanner }));
    EXPECT_EQ(CompactElements::screenReads(),
        (std::set<OperationID> { OperationID::observe, OperationID::screenshot, OperationID::getElements,
            OperationID::findElements, OperationID::waitFor, OperationID::check }));
}

} // namespace
} // namespace pexil::core
