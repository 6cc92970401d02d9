#include "PexilADB/ADBError.h"
#include "PexilADB/UIHierarchy.h"

#include <gtest/gtest.h>

namespace pexil::adb {
namespace {

platform::Bytes bytes(std::string_view text)
{
    return platform::bytesFromString(text);
}

std::string failureOf(std::string_view dump)
{
    try {
        UIHierarchy::parse(bytes(dump));
    } catch (const ADBError& error) {
        return error.description();
    }
    return "parsed";
}

TEST(PixelRect, ReadsUIAutomatorBounds)
{
    const std::pair<std::string, std::optional<PixelRect>> cases[] = {
        { "[0,0][1080,2400]", PixelRect { 0, 0, 1080, 2400 } },
        { "[-5,10][20,30]", PixelRect { -5, 10, 20, 30 } },
        { "[0,0][1080]", std::nullopt },
        { "", std::nullopt },
        { "[0,0][1,2][3,4]", std::nullopt },
        { "[1-2,0][3,4]", std::nullopt },
    };
    for (const auto& [text, rect] : cases)
        EXPECT_EQ(PixelRect::fromUIAutomator(text), rect) << text;
    EXPECT_EQ(PixelRect({ 0, 0, 1080, 2400 }).width(), 1080);
    EXPECT_EQ(PixelRect({ 10, 0, 5, 2400 }).width(), -5);
    EXPECT_EQ(platform::JSON(PixelRect { 1, 2, 3, 4 }).dump(), R"({"left":1,"top":2,"right":3,"bottom":4})");
    EXPECT_EQ(platform::JSON::parse(R"({"left":1,"top":2,"right":3,"bottom":4})").get<PixelRect>(),
        (PixelRect { 1, 2, 3, 4 }));
}

TEST(UIHierarchy, ReadsNodesWindowsAndTheRootsAttributes)
{
    const UIHierarchy hierarchy = UIHierarchy::parse(bytes(
        "UI hierchary dumped to: /dev/tty\n<?xml version='1.0' encoding='UTF-8' standalone='yes' ?>"
        "<hierarchy rotation=\"1\" width=\"2400\" height=\"1080\" foreground=\"com.app\">"
        "<window type=\"application\" title=\"App\" bounds=\"[0,0][2400,1080]\">"
        "<node class=\"android.widget.Button\" text=\"\" content-desc=\"Go\" clickable=\"true\" enabled=\"false\" "
        "checkable=\"TRUE\" bounds=\"[1,2][3,4]\" resource-id=\"com.app:id/go\" password=\"true\"><node "
        "text=\"A1\"/></node>"
        "<wrapper><node text=\"B\" bounds=\"junk\"/></wrapper>"
        "</window><node/></hierarchy>trailing status"));
    EXPECT_EQ(hierarchy.rotation, 1);
    EXPECT_EQ(hierarchy.width, 2400);
    EXPECT_EQ(hierarchy.height, 1080);
    EXPECT_EQ(hierarchy.foregroundPackage, "com.app");
    ASSERT_EQ(hierarchy.roots.size(), 2u);
    const AndroidNode& window = hierarchy.roots[0];
    EXPECT_EQ(window.kind, AndroidNode::Kind::window);
    EXPECT_EQ(window.windowType, "application");
    EXPECT_EQ(window.windowTitle, "App");
    ASSERT_EQ(window.children.size(), 2u);
    const AndroidNode& button = window.children[0];
    EXPECT_EQ(button.className, "android.widget.Button");
    EXPECT_EQ(button.text, std::nullopt);
    EXPECT_EQ(button.contentDescription, "Go");
    EXPECT_TRUE(button.clickable);
    EXPECT_FALSE(button.enabled);
    EXPECT_FALSE(button.checkable);
    EXPECT_TRUE(button.password);
    EXPECT_EQ(button.bounds, (PixelRect { 1, 2, 3, 4 }));
    EXPECT_EQ(button.children.at(0).text, "A1");
    EXPECT_EQ(window.children[1].text, "B");
    EXPECT_EQ(window.children[1].bounds, std::nullopt);
    EXPECT_EQ(hierarchy.roots[1], AndroidNode(AndroidNode::Kind::node));
    const AndroidNode bare(AndroidNode::Kind::node);
    EXPECT_TRUE(bare.enabled && bare.visibleToUser);

    std::vector<std::string> order;
    for (const AndroidNode& node : window.flattened())
        order.push_back(node.text.value_or(std::string(rawValue(node.kind))));
    EXPECT_EQ(order, (std::vector<std::string> { "window", "node", "A1", "B" }));
}

TEST(UIHierarchy, LeavesUnreadableRootNumbersAbsent)
{
    const UIHierarchy hierarchy = UIHierarchy::parse(bytes("<hierarchy rotation=\"x\" width=\"+5\"></hierarchy>"));
    EXPECT_EQ(hierarchy.rotation, std::nullopt);
    EXPECT_EQ(hierarchy.width, 5);
    EXPECT_EQ(hierarchy.foregroundPackage, std::nullopt);
}

TEST(UIHierarchy, RefusesWhatIsNoDump)
{
    EXPECT_EQ(failureOf(""), "protocol violation: no <hierarchy> in the UI dump: \"\"");
    EXPECT_EQ(failureOf("ERROR: could not get idle state.\n"),
        "protocol violation: no <hierarchy> in the UI dump: \"ERROR: could not get idle state.\\x0a\"");
    EXPECT_EQ(failureOf(std::string(100, 'e')),
        "protocol violation: no <hierarchy> in the UI dump: \"" + std::string(64, 'e') + "\"");
    const std::string cut = failureOf("<hierarchy rotation=\"0\"><node text=\"a\">");
    EXPECT_EQ(cut.rfind("protocol violation: the UI dump is not valid XML: ", 0), 0u) << cut;
    EXPECT_NE(cut.find(" at line 1, column "), std::string::npos) << cut;
}

TEST(UIHierarchy, RepairsCharacterReferencesXMLForbids)
{
    const std::string fffd = "\xEF\xBF\xBD";
    const std::pair<std::string, std::string> cases[] = {
        { "no references &amp; here", "no references &amp; here" },
        { "&#x1F600;", "&#128512;" },
        { "&#xD83D;&#xDE00;", "&#128512;" },
        { "&#xD83D;", fffd },
        { "&#xDE00;", fffd },
        { "&#0;", fffd },
        { "&#x1B;", fffd },
        { "&#xD83D;a", fffd + "a" },
        { "&#xZZ;", "&#xZZ;" },
        { "&#x;", "&#x;" },
        { "&#065;", "&#65;" },
        { "&#x41;", "&#65;" },
        { "&#;&#1;", "&#;" + fffd },
        { "&#12345678901234;", "&#12345678901234;" },
        { "&lt;&#9;", "&lt;&#9;" },
    };
    for (const auto& [input, repaired] : cases)
        EXPECT_EQ(UIHierarchy::sanitizeCharacterReferences(input), repaired) << input;
    const UIHierarchy hierarchy
        = UIHierarchy::parse(bytes("<hierarchy><node text=\"a&#1;b&#xD83D;&#xDE00;\"/></hierarchy>"));
    EXPECT_EQ(hierarchy.roots.at(0).text, "a" + fffd + "b\xF0\x9F\x98\x80");
}

TEST(UIHierarchy, HostileDumpsEndInErrorsOrLiteralText)
{
    // Deep nesting is refused before the tree is built.
    std::string deep = "<hierarchy>";
    for (int i = 0; i < 100000; ++i)
        deep += "<node>";
    for (int i = 0; i < 100000; ++i)
        deep += "</node>";
    deep += "</hierarchy>";
    EXPECT_EQ(failureOf(deep), "protocol violation: the UI dump is not valid XML: elements nested deeper than 1024");

    // Entities of a document type are never expanded; their references stay as written.
    std::string laughs = "<!DOCTYPE hierarchy [<!ENTITY lol \"lol\">";
    std::string previous = "lol";
    for (int i = 1; i < 10; ++i) {
        const std::string name = "lol" + std::to_string(i);
        laughs += "<!ENTITY " + name + " \"";
        for (int k = 0; k < 10; ++k)
            laughs += "&" + previous + ";";
        laughs += "\">";
        previous = name;
    }
    laughs += "]><hierarchy><node text=\"&lol9;\"/></hierarchy>";
    const UIHierarchy hierarchy = UIHierarchy::parse(bytes(laughs));
    EXPECT_EQ(hierarchy.roots.at(0).text, "&lol9;");

    const std::string external
        = "<!DOCTYPE hierarchy [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><hierarchy><node text=\"&x;\"/></hierarchy>";
    EXPECT_EQ(UIHierarchy::parse(bytes(external)).roots.at(0).text, "&x;");

    const std::string huge(1024 * 1024, 'h');
    EXPECT_EQ(
        UIHierarchy::parse(bytes("<hierarchy><node text=\"" + huge + "\"/></hierarchy>")).roots.at(0).text->size(),
        huge.size());
}

TEST(UIHierarchy, ReadsALargeDump)
{
    std::string dump = "<hierarchy rotation=\"0\">";
    for (int group = 0; group < 200; ++group) {
        dump += "<node class=\"android.widget.LinearLayout\" bounds=\"[0," + std::to_string(group * 10) + "][1080,"
            + std::to_string(group * 10 + 10) + "]\">";
        for (int item = 0; item < 9; ++item)
            dump += "<node class=\"android.widget.TextView\" text=\"item " + std::to_string(group * 9 + item)
                + "\" bounds=\"[0,0][10,10]\"/>";
        dump += "</node>";
    }
    dump += "</hierarchy>";
    const UIHierarchy hierarchy = UIHierarchy::parse(bytes(dump));
    std::size_t count = 0;
    for (const AndroidNode& root : hierarchy.roots)
        count += root.flattened().size();
    EXPECT_EQ(count, 2000u);
    EXPECT_EQ(hierarchy.roots[199].children[8].text, "item 1799");
}

} // namespace
} // namespace pexil::adb
