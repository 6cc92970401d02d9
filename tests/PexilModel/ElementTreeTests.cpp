#include "PexilModel/ElementTree.h"

#include "PexilModel/SecretMasking.h"
#include "support/JSONTesting.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace pexil::model {
namespace {

using testsupport::encode;
using testsupport::expectDecodingFailure;

using platform::decodeJSON;
using platform::DecodingError;
using platform::JSON;
using Kind = DecodingError::Kind;

UIElement node(std::string id, std::vector<UIElement> children = {})
{
    UIElement element;
    element.id = std::move(id);
    element.isVisible = true;
    element.children = std::move(children);
    return element;
}

template <class Elements> std::vector<std::string> ids(const Elements& elements)
{
    std::vector<std::string> result;
    for (const UIElement& element : elements)
        result.push_back(element.id);
    return result;
}

// A(B(D), C): the tree of the pre-order examples.
class ElementTreeOrder : public ::testing::Test {
protected:
    UIElement root = node("A", { node("B", { node("D") }), node("C") });
};

TEST(ElementRoleTests, CasesAndRawValuesInDeclarationOrder)
{
    const std::vector<std::string> expected { "application", "window", "button", "link", "text", "textField",
        "secureTextField", "searchField", "image", "icon", "cell", "list", "switchControl", "slider", "picker", "tab",
        "tabBar", "navigationBar", "toolbar", "alert", "sheet", "keyboard", "keyboardKey", "webView",
        "notificationBanner", "other" };
    std::vector<std::string> actual;
    for (const auto& [role, raw] : ElementRoleRawValues.cases()) {
        actual.emplace_back(raw);
        EXPECT_EQ(ElementRoleRawValues.fromRaw(raw), role);
        EXPECT_EQ(decodeJSON<ElementRole>(JSON(role).dump()), role);
    }
    EXPECT_EQ(actual, expected);
}

TEST(ElementRoleTests, OtherTextsFailDecoding)
{
    EXPECT_EQ(encode(ElementRole::secureTextField), "\"secureTextField\"");
    EXPECT_EQ(ElementRoleRawValues.fromRaw("SecureTextField"), std::nullopt);
    expectDecodingFailure<ElementRole>("\"SecureTextField\"", Kind::dataCorrupted, "");
    expectDecodingFailure<TreeSource>("\"screen\"", Kind::dataCorrupted, "");
    EXPECT_EQ(encode(TreeSource::merged), "\"merged\"");
}

TEST_F(ElementTreeOrder, FlattenedIsPreOrderAndKeepsSubtrees)
{
    const ElementList flat = root.flattened();
    EXPECT_EQ(ids(flat), (std::vector<std::string> { "A", "B", "D", "C" }));
    EXPECT_EQ(&flat[0], &root) << "entries refer into the tree; nothing is copied";
    EXPECT_EQ(&flat[2], &root.children[0].children[0]);
    ASSERT_EQ(flat[1].children.size(), 1U);
    EXPECT_EQ(flat[1].children[0].id, "D");
}

TEST(ElementTreeTests, LeafFlattensToItself)
{
    const UIElement leaf = node("only");
    const ElementList flat = leaf.flattened();
    ASSERT_EQ(flat.size(), 1u);
    EXPECT_EQ(&flat[0], &leaf);
}

TEST_F(ElementTreeOrder, FirstWhereTakesTheFirstInPreOrder)
{
    const UIElement* found = root.first([](const UIElement& e) { return e.id == "D" || e.id == "C"; });
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found, &root.children[0].children[0]);
    EXPECT_EQ(root.first([](const UIElement& e) { return e.id == "Z"; }), nullptr);
}

TEST_F(ElementTreeOrder, FirstWhereStopsAtAFailingPredicate)
{
    std::vector<std::string> visited;
    const auto failOnSecond = [&](const UIElement& e) -> bool {
        visited.push_back(e.id);
        if (visited.size() == 2)
            throw std::runtime_error("predicate failed");
        return false;
    };
    EXPECT_THROW((void)root.first(failOnSecond), std::runtime_error);
    EXPECT_EQ(visited, (std::vector<std::string> { "A", "B" }));
}

TEST(ElementTreeTests, ElementWithIDTakesTheFirstOfRepeatedIDs)
{
    UIElement first = node("x");
    first.label = "first";
    UIElement second = node("x");
    second.label = "second";
    const UIElement root = node("root", { node("B", { first }), second });

    const UIElement* found = root.elementWithID("x");
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->label, "first");
    EXPECT_EQ(root.elementWithID("root"), &root);
    EXPECT_EQ(root.elementWithID("X"), nullptr);
    EXPECT_EQ(root.elementWithID("missing"), nullptr);
}

TEST(ElementTreeTests, ElementWithIDComparesCanonicalEquivalents)
{
    const UIElement root = node("root", { node("caf\u00E9") });
    const UIElement* found = root.elementWithID("cafe\u0301");
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->id, "caf\u00E9");
}

TEST(UIElementCodingTests, LeafWithoutOptionalsWritesFlagsAndEmptyChildren)
{
    UIElement element;
    element.id = "e1";
    element.role = ElementRole::button;
    element.frame = Rect { Point { 0.25, 0.5 }, Size { 0.5, 0.125 } };
    element.isEnabled = true;
    element.isVisible = true;
    const std::string text
        = R"({"id":"e1","role":"button","frame":{"origin":{"x":0.25,"y":0.5},"size":{"width":0.5,"height":0.125}},)"
          R"("isEnabled":true,"isSelected":false,"isFocused":false,"isVisible":true,"children":[]})";
    EXPECT_EQ(encode(element), text);
    EXPECT_EQ(decodeJSON<UIElement>(text), element);
}

TEST(UIElementCodingTests, EveryFieldInDeclarationOrder)
{
    UIElement child = node("c1");
    child.role = ElementRole::text;
    UIElement element { "e2", ElementRole::textField, "XCUIElementTypeTextField", "Email", "a@b.c", "email", "you@x",
        Rect::unit, true, false, true, true, "com.example", { child } };
    const std::string text = encode(element);
    EXPECT_EQ(text,
        R"({"id":"e2","role":"textField","platformRole":"XCUIElementTypeTextField","label":"Email","value":"a@b.c",)"
        R"("identifier":"email","hint":"you@x","frame":{"origin":{"x":0.0,"y":0.0},"size":{"width":1.0,"height":1.0}},)"
        R"("isEnabled":true,"isSelected":false,"isFocused":true,"isVisible":true,"appID":"com.example","children":[)"
        R"({"id":"c1","role":"text","frame":{"origin":{"x":0.0,"y":0.0},"size":{"width":0.0,"height":0.0}},)"
        R"("isEnabled":false,"isSelected":false,"isFocused":false,"isVisible":true,"children":[]}]})");
    EXPECT_EQ(decodeJSON<UIElement>(text), element);
}

TEST(UIElementCodingTests, RequiredKeysAndNestedPaths)
{
    const std::string frame = R"("frame":{"origin":{"x":0,"y":0},"size":{"width":1,"height":1}})";
    const std::string flags = R"("isEnabled":true,"isSelected":false,"isFocused":false)";
    expectDecodingFailure<UIElement>(
        R"({"id":"e","role":"button",)" + frame + "," + flags + R"(,"children":[]})", Kind::keyNotFound, "isVisible");
    expectDecodingFailure<UIElement>(
        R"({"id":"e","role":"button",)" + frame + "," + flags + R"(,"isVisible":true})", Kind::keyNotFound, "children");
    const std::string badChild
        = R"({"id":"c","role":"Button",)" + frame + "," + flags + R"(,"isVisible":true,"children":[]})";
    expectDecodingFailure<UIElement>(
        R"({"id":"e","role":"button",)" + frame + "," + flags + R"(,"isVisible":true,"children":[)" + badChild + "]}",
        Kind::dataCorrupted, "children[0].role");
    // A null optional reads as absent.
    const UIElement decoded = decodeJSON<UIElement>(
        R"({"id":"e","role":"button","label":null,)" + frame + "," + flags + R"(,"isVisible":true,"children":[]})");
    EXPECT_EQ(decoded.label, std::nullopt);
}

TEST(UIElementTests, EqualityAndHashCoverChildren)
{
    const UIElement a = node("A", { node("B") });
    UIElement b = a;
    EXPECT_EQ(a, b);
    EXPECT_EQ(std::hash<UIElement> {}(a), std::hash<UIElement> {}(b));
    b.children[0].isSelected = true;
    EXPECT_NE(a, b);
}

// A chain of `depth` elements below the root, the last a password box holding a password.
UIElement chain(std::size_t depth)
{
    UIElement element = node("leaf");
    element.role = ElementRole::textField;
    element.label = "Password";
    element.value = "hunter2";
    for (std::size_t level = depth; level-- > 0;) {
        std::vector<UIElement> below;
        below.push_back(std::move(element));
        element = node("n" + std::to_string(level), std::move(below));
    }
    return element;
}

TEST(UIElementDeepTrees, AHundredThousandLevelChainIsWalkedWithoutRecursion)
{
    // Far deeper than the call stack could follow: every walk below would overflow it if it recursed.
    constexpr std::size_t depth = 100'000;
    const UIElement tree = chain(depth);

    const ElementList flat = tree.flattened();
    ASSERT_EQ(flat.size(), depth + 1);
    EXPECT_EQ(flat[depth].id, "leaf");

    UIElement copy = tree;
    EXPECT_EQ(copy, tree);
    EXPECT_EQ(std::hash<UIElement> {}(copy), std::hash<UIElement> {}(tree));
    UIElement* bottom = &copy;
    while (!bottom->children.empty())
        bottom = &bottom->children.front();
    bottom->isSelected = true;
    EXPECT_NE(copy, tree) << "a difference at the very bottom counts";
    EXPECT_NE(std::hash<UIElement> {}(copy), std::hash<UIElement> {}(tree));

    const UIElement masked = tree.maskingSecrets();
    EXPECT_EQ(masked.flattened()[depth].value, std::string(hiddenText));
    EXPECT_EQ(masked.flattened()[depth - 1].id, "n99999");

    // Destroying `tree`, `copy` and `masked` walks them too.
}

TEST(UIElementDeepTrees, ATwentyThousandLevelChainIsCodedWithoutRecursion)
{
    // Already past what a recursive reading survives under the sanitizers, at a fifth of the cost of the chain
    // above (coding is by far the dearest walk per element).
    const UIElement tree = chain(20'000);
    const JSON json = tree;
    EXPECT_EQ(platform::JSONReader(json).as<UIElement>(), tree);
}

TEST(UIElementDeepTrees, DecodingFailuresDeepDownNameTheirPath)
{
    JSON json = chain(3);
    json["children"][0]["children"][0]["children"][0]["role"] = "Button";
    const auto error = testsupport::decodingError([&] { (void)platform::JSONReader(json).as<UIElement>(); });
    EXPECT_EQ(error.kind(), Kind::dataCorrupted);
    EXPECT_EQ(error.pathString(), "children[0].children[0].children[0].role");

    json = chain(2);
    json["children"][0]["children"] = 7;
    EXPECT_EQ(testsupport::decodingError([&] { (void)platform::JSONReader(json).as<UIElement>(); }).pathString(),
        "children[0].children");
}

TEST(ElementSnapshotTests, CodingWithAndWithoutForegroundApp)
{
    DisplayInfo display;
    display.pixelSize = Size { 1170, 2532 };
    display.pointSize = Size { 390, 844 };
    display.scale = 3;
    ElementSnapshot snapshot("snap_ab_1", HostTime { 42 }, TreeSource::accessibility, display, std::nullopt, node("r"));
    const std::string text = encode(snapshot);
    EXPECT_EQ(text,
        R"({"snapshotID":"snap_ab_1","capturedAt":{"nanoseconds":42},"source":"accessibility","display":)"
            + encode(display)
            + R"(,"root":{"id":"r","role":"other","frame":{"origin":{"x":0.0,"y":0.0},"size":{"width":0.0,)"
              R"("height":0.0}},"isEnabled":false,"isSelected":false,"isFocused":false,"isVisible":true,)"
              R"("children":[]}})");
    EXPECT_EQ(decodeJSON<ElementSnapshot>(text), snapshot);

    snapshot.foregroundAppID = "com.apple.Preferences";
    const JSON withApp = JSON(snapshot);
    EXPECT_EQ(withApp["foregroundAppID"], "com.apple.Preferences");
    EXPECT_EQ(decodeJSON<ElementSnapshot>(withApp.dump()), snapshot);
    expectDecodingFailure<ElementSnapshot>(
        R"({"snapshotID":"s","capturedAt":42,"source":"vision","display":)" + encode(display) + R"(,"root":{}})",
        Kind::typeMismatch, "capturedAt");
}

TEST(ScreenAppsTests, CodingIsStrict)
{
    const ScreenApps apps { { "com.apple.springboard", "com.example" }, { "com.example" }, 2 };
    const std::string text
        = R"({"windows":["com.apple.springboard","com.example"],"active":["com.example"],"notices":2})";
    EXPECT_EQ(encode(apps), text);
    EXPECT_EQ(decodeJSON<ScreenApps>(text), apps);
    EXPECT_EQ(encode(ScreenApps {}), R"({"windows":[],"active":[],"notices":0})");
    expectDecodingFailure<ScreenApps>(R"({"windows":[],"active":[]})", Kind::keyNotFound, "notices");
}

TEST(ElementRefTests, TextFormRoundTrips)
{
    const std::optional<ElementRef> ref = ElementRef::parse("e12@snap_7f3a");
    ASSERT_TRUE(ref);
    EXPECT_EQ(ref->elementID, "e12");
    EXPECT_EQ(ref->snapshotID, "snap_7f3a");
    EXPECT_EQ(ref->description(), "e12@snap_7f3a");
}

TEST(ElementRefTests, MalformedTextsGiveNoReference)
{
    for (const char* text : { "", "e12", "@snap_1", "e12@", "@", "a@b@c", "a@@b" }) {
        SCOPED_TRACE(text);
        EXPECT_EQ(ElementRef::parse(text), std::nullopt);
    }
    // An id holding "@" prints, but cannot be read back.
    EXPECT_EQ(ElementRef::parse(ElementRef { "snap_1", "a@b" }.description()), std::nullopt);
}

TEST(ElementRefTests, CodedAsObjectNotText)
{
    const ElementRef ref { "snap_1", "e3" };
    EXPECT_EQ(encode(ref), R"({"snapshotID":"snap_1","elementID":"e3"})");
    EXPECT_EQ(decodeJSON<ElementRef>(R"({"elementID":"e3","snapshotID":"snap_1","extra":true})"), ref);
    expectDecodingFailure<ElementRef>(R"("e3@snap_1")", Kind::typeMismatch, "");
    expectDecodingFailure<ElementRef>(R"({"snapshotID":"snap_1"})", Kind::keyNotFound, "elementID");
    EXPECT_EQ(std::hash<ElementRef> {}(ref), std::hash<ElementRef> {}(ElementRef { "snap_1", "e3" }));
}

} // namespace
} // namespace pexil::model
