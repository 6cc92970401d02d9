#include "PexilADB/UIHierarchy.h"
#include "PexilDriverAndroid/AndroidElements.h"

#include <gtest/gtest.h>

namespace pexil::driverandroid {
namespace {

using adb::AndroidNode;
using adb::UIHierarchy;
using model::ElementRole;

UIHierarchy parse(const std::string& dump)
{
    return UIHierarchy::parse(platform::bytesFromString(dump));
}

AndroidNode node(std::string className, bool clickable = false, std::optional<std::string> text = std::nullopt)
{
    AndroidNode n(AndroidNode::Kind::node);
    n.className = std::move(className);
    n.clickable = clickable;
    n.text = std::move(text);
    return n;
}

TEST(AndroidElements, ChoosesRolesFromClassesAndFlags)
{
    const struct {
        AndroidNode node;
        std::optional<ElementRole> parent;
        bool keyboard;
        ElementRole role;
    } cases[] = {
        { node("android.widget.EditText"), std::nullopt, false, ElementRole::textField },
        { node("androidx.appcompat.widget.SearchView$SearchAutoComplete"), std::nullopt, false,
            ElementRole::searchField },
        { node("android.widget.TextView", true), std::nullopt, false, ElementRole::button },
        { node("android.widget.TextView", true, "Go"), std::nullopt, false, ElementRole::text },
        { node("android.widget.FrameLayout", true), ElementRole::list, false, ElementRole::cell },
        { node("android.widget.FrameLayout", true), ElementRole::other, false, ElementRole::other },
        { node("android.widget.FrameLayout", true), std::nullopt, true, ElementRole::keyboardKey },
        { node("com.google.android.material.floatingactionbutton.FloatingActionButton"), std::nullopt, false,
            ElementRole::button },
        { node("androidx.recyclerview.widget.RecyclerView"), std::nullopt, false, ElementRole::list },
        { node("android.widget.ImageView", true), std::nullopt, false, ElementRole::button },
        { node("android.widget.ImageView"), std::nullopt, false, ElementRole::image },
        { node("android.widget.Switch"), std::nullopt, false, ElementRole::switchControl },
        { node("Tab"), std::nullopt, false, ElementRole::tab },
        { node("android.webkit.WebView"), std::nullopt, false, ElementRole::webView },
    };
    for (const auto& c : cases)
        EXPECT_EQ(AndroidElements::role(c.node, c.parent, c.keyboard), c.role) << *c.node.className;
    AndroidNode password = node("android.widget.EditText", true);
    password.password = true;
    password.text = "hunter2";
    EXPECT_EQ(AndroidElements::role(password, std::nullopt, true), ElementRole::secureTextField);
    EXPECT_EQ(AndroidElements::labelAndValue(password, ElementRole::secureTextField).second, std::nullopt);
    AndroidNode window(AndroidNode::Kind::window);
    window.windowType = "input_method";
    EXPECT_EQ(AndroidElements::role(window, std::nullopt, false), ElementRole::keyboard);
}

TEST(AndroidElements, ReadsLabelsAndValues)
{
    AndroidNode toggle = node("android.widget.Switch");
    toggle.checkable = true;
    toggle.checked = true;
    toggle.text = "Wi-Fi";
    EXPECT_EQ(AndroidElements::labelAndValue(toggle, ElementRole::switchControl),
        (std::pair<std::optional<std::string>, std::optional<std::string>> { "Wi-Fi", "1" }));
    toggle.stateDescription = "On";
    EXPECT_EQ(AndroidElements::labelAndValue(toggle, ElementRole::switchControl).second, "On");
    AndroidNode field = node("android.widget.EditText");
    field.hint = "Email";
    field.text = "a@b.c";
    EXPECT_EQ(AndroidElements::labelAndValue(field, ElementRole::textField),
        (std::pair<std::optional<std::string>, std::optional<std::string>> { "Email", "a@b.c" }));
    AndroidNode described = node("android.widget.TextView", false, "12");
    described.contentDescription = "Twelve";
    EXPECT_EQ(AndroidElements::labelAndValue(described, ElementRole::text).second, "12");
}

TEST(AndroidElements, NormalizesFramesAndDropsWhatCannotBeSeen)
{
    const UIHierarchy hierarchy
        = parse("<hierarchy foreground=\"com.app\">"
                "<node class=\"android.widget.FrameLayout\" bounds=\"[0,0][1080,2400]\">"
                "<node class=\"android.widget.Button\" text=\"OK\" bounds=\"[540,1200][1080,1800]\"/>"
                "<node class=\"android.view.View\" bounds=\"[100,100][100,500]\"><node text=\"hidden\"/></node>"
                "<node class=\"android.widget.TextView\" text=\"off\" bounds=\"[2000,3000][2100,3100]\"/>"
                "<node class=\"android.widget.TextView\" text=\"last\" bounds=\"[-10,2300][200,2500]\"/>"
                "</node><node/></hierarchy>");
    const model::UIElement all = AndroidElements::tree(hierarchy, 1080, 2400, false);
    EXPECT_EQ(all.id, "screen");
    EXPECT_EQ(all.appID, "com.app");
    const model::UIElement& layout = all.children.at(0);
    ASSERT_EQ(layout.children.size(), 4u);
    EXPECT_EQ(layout.children[0].frame, (model::Rect { { 0.5, 0.5 }, { 0.5, 0.25 } }));
    EXPECT_EQ(layout.children[0].role, ElementRole::button);
    EXPECT_EQ(layout.children[0].label, "OK");
    const model::UIElement& offScreen = layout.children[2];
    EXPECT_FALSE(offScreen.isVisible);
    EXPECT_EQ(offScreen.frame, (model::Rect { { 1, 1 }, { 0, 0 } }));
    EXPECT_EQ(layout.children[3].frame.origin.x, 0);
    EXPECT_DOUBLE_EQ(layout.children[3].frame.size.width, 200.0 / 1080);
    EXPECT_EQ(all.children.at(1).frame, model::Rect::unit);

    const model::UIElement visible = AndroidElements::tree(hierarchy, 1080, 2400, true);
    const model::UIElement& kept = visible.children.at(0);
    ASSERT_EQ(kept.children.size(), 2u);
    std::vector<std::string> ids;
    for (const model::UIElement& element : visible.flattened())
        ids.push_back(element.id);
    EXPECT_EQ(ids, (std::vector<std::string> { "screen", "e0", "e1", "e2", "e3" }));
    EXPECT_TRUE(AndroidElements::tree(UIHierarchy {}, 0, 0, true).children.empty());
}

TEST(AndroidElements, MapsATwoThousandNodeDump)
{
    std::string dump = "<hierarchy rotation=\"0\">"
                       "<node class=\"androidx.recyclerview.widget.RecyclerView\" package=\"com.list\" "
                       "bounds=\"[0,0][1080,2400]\" scrollable=\"true\">";
    for (int row = 0; row < 999; ++row) {
        const int top = row * 120;
        dump += "<node class=\"android.widget.LinearLayout\" clickable=\"true\" bounds=\"[0," + std::to_string(top)
            + "][1080," + std::to_string(top + 120) + "]\"><node class=\"android.widget.TextView\" text=\"Row "
            + std::to_string(row) + "\" bounds=\"[40," + std::to_string(top + 30) + "][1040," + std::to_string(top + 90)
            + "]\"/></node>";
    }
    dump += "<node class=\"android.widget.Button\" text=\"End\" bounds=\"[0,2300][1080,2400]\"/></node></hierarchy>";
    const UIHierarchy hierarchy = UIHierarchy::parse(platform::bytesFromString(dump));
    const model::UIElement tree = AndroidElements::tree(hierarchy, 1080, 2400, false);
    const model::ElementList elements = tree.flattened();
    EXPECT_EQ(elements.size(), 2001u) << "2,000 nodes under the screen root";
    EXPECT_EQ(tree.appID, "com.list");
    const model::UIElement& list = tree.children.at(0);
    EXPECT_EQ(list.role, ElementRole::list);
    const model::UIElement& row10 = list.children.at(10);
    EXPECT_EQ(row10.role, ElementRole::cell);
    EXPECT_EQ(row10.id, "e21");
    EXPECT_DOUBLE_EQ(row10.frame.origin.y, 1200.0 / 2400);
    EXPECT_DOUBLE_EQ(row10.frame.size.height, 120.0 / 2400);
    EXPECT_EQ(row10.children.at(0).label, "Row 10");
    EXPECT_DOUBLE_EQ(row10.children.at(0).frame.origin.x, 40.0 / 1080);
    // Rows below the screen stay in the full tree with a zero-size frame, and leave the visible one.
    EXPECT_FALSE(list.children.at(500).isVisible);
    EXPECT_EQ(list.children.at(500).frame.size.height, 0);
    const model::UIElement visible = AndroidElements::tree(hierarchy, 1080, 2400, true);
    EXPECT_EQ(visible.children.at(0).children.size(), 21u);
    for (const model::UIElement& element : elements) {
        EXPECT_GE(element.frame.origin.x, 0);
        EXPECT_LE(element.frame.origin.y, 1);
        EXPECT_LE(element.frame.origin.x + element.frame.size.width, 1 + 1e-9);
    }
}

} // namespace
} // namespace pexil::driverandroid
