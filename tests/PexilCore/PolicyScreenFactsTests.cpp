#include "PexilCore/PolicyScreenFacts.h"

#include "PexilCore/PolicyGate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace pexil::core {
namespace {

using model::ElementRole;
using model::UIElement;

UIElement element(std::string id, ElementRole role, std::optional<std::string> label = std::nullopt,
    std::vector<UIElement> children = {})
{
    return UIElement {
        .id = std::move(id), .role = role, .label = std::move(label), .isVisible = true, .children = std::move(children)
    };
}

UIElement hidden(UIElement e)
{
    e.isVisible = false;
    return e;
}

model::ElementSnapshot snapshot(UIElement root, std::optional<std::string> foregroundAppID = "com.example.app")
{
    return model::ElementSnapshot(
        "snap_t_1", model::HostTime { 1 }, model::TreeSource::accessibility, {}, std::move(foregroundAppID), root);
}

TEST(PolicyScreenRole, TextFieldsThatSaySearchBecomeSearchFields)
{
    struct Case {
        std::optional<std::string> label, hint, identifier, value;
        ElementRole expected;
    };
    const std::vector<Case> cases {
        { "Search", {}, {}, {}, ElementRole::searchField },
        { "Research notes", {}, {}, {}, ElementRole::textField },
        { {}, {}, "appSearchBox", {}, ElementRole::searchField },
        { {}, "SEARCH here", {}, {}, ElementRole::searchField },
        { "Find or search", {}, {}, {}, ElementRole::searchField },
        { "site-search", {}, {}, {}, ElementRole::searchField },
        { "Searching", {}, {}, {}, ElementRole::searchField },
        { "MYSEARCH", {}, {}, {}, ElementRole::textField },
        { "élSearch", {}, {}, {}, ElementRole::searchField },
        { "éSEARCH", {}, {}, {}, ElementRole::textField },
        { {}, {}, {}, "search", ElementRole::textField },
        { "Name", "Full name", "name_field", {}, ElementRole::textField },
    };
    for (const Case& c : cases) {
        UIElement field = element("f", ElementRole::textField, c.label);
        field.hint = c.hint;
        field.identifier = c.identifier;
        field.value = c.value;
        SCOPED_TRACE(c.label.value_or("") + "|" + c.hint.value_or("") + "|" + c.identifier.value_or(""));
        EXPECT_EQ(PolicyScreen::role(field, std::nullopt), c.expected);
    }
}

TEST(PolicyScreenRole, AnythingInsideATabOrTabBarIsATab)
{
    const UIElement button = element("b", ElementRole::button, "Home");
    const UIElement search = element("s", ElementRole::textField, "Search");
    const auto tree = snapshot(element("root", ElementRole::application, "App",
        { element("bar", ElementRole::tabBar, {}, { button }),
            element("tab", ElementRole::tab, {}, { element("wrap", ElementRole::other, {}, { search }) }) }));
    EXPECT_EQ(PolicyScreen::role(button, tree), ElementRole::tab);
    EXPECT_EQ(PolicyScreen::role(button, std::nullopt), ElementRole::button);
    EXPECT_EQ(PolicyScreen::role(search, tree), ElementRole::tab);
    EXPECT_EQ(PolicyScreen::role(search, std::nullopt), ElementRole::searchField);
    // Not in the tree: the tab step is skipped.
    EXPECT_EQ(PolicyScreen::role(element("elsewhere", ElementRole::link), tree), ElementRole::link);
    EXPECT_EQ(PolicyScreen::role(element("t", ElementRole::tab), std::nullopt), ElementRole::tab);
    EXPECT_EQ(PolicyScreen::role(element("q", ElementRole::searchField), std::nullopt), ElementRole::searchField);
}

TEST(PolicyScreenRole, TheRootIsNeverTurnedIntoATab)
{
    const UIElement root = element("root", ElementRole::textField, "Search", { element("tb", ElementRole::tabBar) });
    EXPECT_EQ(PolicyScreen::role(root, snapshot(root)), ElementRole::searchField);
}

TEST(PolicyScreenAncestors, ChainFromRootToParentFirstMatchWins)
{
    const UIElement root = element("root", ElementRole::application, {},
        { element("a", ElementRole::cell, {}, { element("x", ElementRole::button, "first") }),
            element("x", ElementRole::button, "second") });
    const auto chain = PolicyScreen::ancestors("x", root);
    ASSERT_TRUE(chain);
    ASSERT_EQ(chain->size(), 2u);
    EXPECT_EQ((*chain)[0], &root);
    EXPECT_EQ((*chain)[1], &root.children[0]);
    EXPECT_EQ(PolicyScreen::ancestors("root", root), std::vector<const UIElement*> {});
    EXPECT_FALSE(PolicyScreen::ancestors("missing", root));
}

TEST(PolicyScreenAncestors, DeepAndWideTreesAreWalkedOnceWithoutCopies)
{
    // A chain far deeper than the call stack could follow, with the target at its bottom.
    constexpr std::size_t depth = 100'000;
    UIElement deep = element("leaf", ElementRole::button);
    for (std::size_t level = depth; level-- > 0;) {
        std::vector<UIElement> below;
        below.push_back(std::move(deep));
        deep = element(
            "n" + std::to_string(level), level == 5 ? ElementRole::tabBar : ElementRole::other, {}, std::move(below));
    }
    const auto chain = PolicyScreen::ancestors("leaf", deep);
    ASSERT_TRUE(chain);
    ASSERT_EQ(chain->size(), depth);
    EXPECT_EQ(chain->front(), &deep);
    EXPECT_EQ(chain->back()->children.front().id, "leaf");
    const UIElement& leaf = chain->back()->children.front();
    EXPECT_EQ(PolicyScreen::role(leaf, snapshot(deep)), ElementRole::tab) << "a tab bar far above makes it a tab";

    // A wide tree: the target is the last of many siblings, below a branch visited before it.
    std::vector<UIElement> siblings;
    for (int index = 0; index < 10'000; ++index)
        siblings.push_back(element("s" + std::to_string(index), ElementRole::cell, {},
            { element("under" + std::to_string(index), ElementRole::text) }));
    const UIElement wide = element("root", ElementRole::application, {}, std::move(siblings));
    const auto wideChain = PolicyScreen::ancestors("under9999", wide);
    ASSERT_TRUE(wideChain);
    ASSERT_EQ(wideChain->size(), 2u);
    EXPECT_EQ((*wideChain)[1], &wide.children.back());
}

TEST(PolicyScreenLabel, OwnLabelThenVisibleTextThenIdentifier)
{
    UIElement cell = element("c", ElementRole::cell, {}, { element("t", ElementRole::text, "Wi-Fi") });
    cell.identifier = "wifi_cell";
    EXPECT_EQ(PolicyScreen::label(cell), "Wi-Fi");

    cell.children = { hidden(element("t", ElementRole::text, "Wi-Fi")) };
    EXPECT_EQ(PolicyScreen::label(cell), "wifi_cell");

    cell.label = "";
    cell.children.clear();
    EXPECT_EQ(PolicyScreen::label(cell), "wifi_cell");
    cell.identifier = std::nullopt;
    EXPECT_FALSE(PolicyScreen::label(cell));

    cell.label = "Network";
    cell.children = { element("t", ElementRole::text, "Wi-Fi") };
    EXPECT_EQ(PolicyScreen::label(cell), "Network");

    // Only `text` elements with a non-empty label count; value and hint never do.
    UIElement button = element("b", ElementRole::button, "",
        { element("i", ElementRole::image, "icon"), element("e", ElementRole::text, "") });
    button.value = "on";
    button.hint = "Double tap";
    EXPECT_FALSE(PolicyScreen::label(button));
}

TEST(PolicyScreenLabel, TextsAreSearchedLastChildFirst)
{
    const UIElement cell = element("c", ElementRole::cell, {},
        { element("t1", ElementRole::text, "Title"), element("t2", ElementRole::text, "Subtitle") });
    EXPECT_EQ(PolicyScreen::label(cell), "Subtitle");
}

TEST(PolicyScreenTitle, AlertBeforeSheetBeforeNavigationBar)
{
    const UIElement nav = element("n", ElementRole::navigationBar, "Settings");
    const UIElement sheet = element("s", ElementRole::sheet, "Share");
    const UIElement unnamedAlert = element("a", ElementRole::alert);
    EXPECT_EQ(
        PolicyScreen::title(snapshot(element("r", ElementRole::application, "App", { nav, sheet, unnamedAlert }))),
        "Share");
    const UIElement alert = element("a", ElementRole::alert, {}, { element("t", ElementRole::text, "Delete?") });
    EXPECT_EQ(
        PolicyScreen::title(snapshot(element("r", ElementRole::application, "App", { nav, sheet, alert }))), "Delete?");
    EXPECT_EQ(PolicyScreen::title(snapshot(element("r", ElementRole::application, "App", { nav, hidden(sheet) }))),
        "Settings");
    EXPECT_FALSE(PolicyScreen::title(snapshot(element("r", ElementRole::application, "App"))));
}

TEST(PolicyScreenTitle, TheNavigationBarLastInTreeOrderWins)
{
    const UIElement inner = element("inner", ElementRole::navigationBar, "Detail");
    const UIElement outer = element("outer", ElementRole::navigationBar, "List", { inner });
    EXPECT_EQ(PolicyScreen::title(snapshot(element("r", ElementRole::application, "App", { outer }))), "Detail");
    // Siblings: the last stored child comes first in tree order, so the first stored one comes last.
    const UIElement first = element("n1", ElementRole::navigationBar, "First");
    const UIElement second = element("n2", ElementRole::navigationBar, "Second");
    EXPECT_EQ(PolicyScreen::title(snapshot(element("r", ElementRole::application, "App", { first, second }))), "First");
}

TEST(PolicyScreenTitle, AbsentInFrontOfSystemBoxes)
{
    const UIElement alert = element("a", ElementRole::alert, "Allow access?");
    for (const std::string app : { "com.apple.springboard", "com.android.permissioncontroller" }) {
        SCOPED_TRACE(app);
        EXPECT_FALSE(PolicyScreen::title(snapshot(element("r", ElementRole::application, "App", { alert }), app)));
        // Without a foreground app the root's app id names the front app.
        UIElement root = element("r", ElementRole::application, "App", { alert });
        root.appID = app;
        EXPECT_FALSE(PolicyScreen::title(snapshot(root, std::nullopt)));
    }
    EXPECT_EQ(PolicyScreen::title(snapshot(element("r", ElementRole::application, "App", { alert }), std::nullopt)),
        "Allow access?");
}

TEST(PolicyScreenText, VisibleDistinctLabelsAndValuesWithoutSecrets)
{
    UIElement password = element("p", ElementRole::secureTextField, "Password");
    password.value = "hunter2";
    UIElement name = element("n", ElementRole::textField, "Name");
    name.value = "Ada";
    UIElement key = element("k", ElementRole::keyboardKey, "q");
    UIElement root = element("r", ElementRole::application, "App",
        { name, password, element("dup", ElementRole::text, "Name"), hidden(element("h", ElementRole::text, "Gone")),
            element("keys", ElementRole::keyboard, {}, { key }), element("e", ElementRole::text, "") });
    EXPECT_EQ(PolicyScreen::text(root), (std::vector<std::string> { "App", "Name", "Password", "Ada" }));
}

TEST(PolicyScreenText, KeyboardKeysOnlyGiveNothing)
{
    UIElement key = element("k", ElementRole::keyboardKey, "q");
    key.value = "q";
    EXPECT_TRUE(PolicyScreen::text(element("r", ElementRole::keyboardKey, "w", { key })).empty());
}

TEST(PolicyScreenText, StopsAtTwoHundredEvenInsideAnElement)
{
    std::vector<UIElement> labels;
    for (int i = 0; i < 500; ++i)
        labels.push_back(element("t" + std::to_string(i), ElementRole::text, "label " + std::to_string(i)));
    const auto texts = PolicyScreen::text(element("r", ElementRole::other, {}, labels));
    ASSERT_EQ(texts.size(), 200u);
    EXPECT_EQ(texts.front(), "label 499");
    EXPECT_EQ(texts.back(), "label 300");

    // The 200th text is this element's label; its value is not added.
    std::vector<UIElement> few;
    for (int i = 0; i < 199; ++i)
        few.push_back(element("t" + std::to_string(i), ElementRole::text, "label " + std::to_string(i)));
    UIElement last = element("last", ElementRole::textField, "Last");
    last.value = "value";
    // Stored first, so walked last.
    few.insert(few.begin(), last);
    const auto capped = PolicyScreen::text(element("r", ElementRole::other, {}, few));
    ASSERT_EQ(capped.size(), 200u);
    EXPECT_EQ(capped.back(), "Last");
    EXPECT_EQ(std::count(capped.begin(), capped.end(), "value"), 0);
}

TEST(PolicyScreenAppName, RootLabelOfAnApplicationOutsideSystemBoxes)
{
    EXPECT_EQ(PolicyScreen::appName(snapshot(element("r", ElementRole::application, "Mail"))), "Mail");
    EXPECT_FALSE(PolicyScreen::appName(std::nullopt));
    EXPECT_FALSE(PolicyScreen::appName(snapshot(element("r", ElementRole::window, "Mail"))));
    EXPECT_FALSE(PolicyScreen::appName(snapshot(element("r", ElementRole::application, ""))));
    EXPECT_FALSE(
        PolicyScreen::appName(snapshot(element("r", ElementRole::application, "System UI"), "com.android.systemui")));
}

TEST(SystemBoxApps, SetsHoldExactlyTheirIds)
{
    EXPECT_EQ(SystemBoxApps::authentication(),
        (std::set<std::string> { "com.apple.CoreAuthUI", "com.apple.LocalAuthenticationUIService" }));
    EXPECT_EQ(SystemBoxApps::permission(),
        (std::set<std::string> { "com.google.android.permissioncontroller", "com.android.permissioncontroller" }));
    EXPECT_EQ(SystemBoxApps::all(),
        (std::set<std::string> { "com.apple.CoreAuthUI", "com.apple.LocalAuthenticationUIService",
            "com.google.android.permissioncontroller", "com.android.permissioncontroller", "com.apple.springboard",
            "com.android.systemui" }));
    EXPECT_FALSE(SystemBoxApps::all().contains("com.apple.Springboard"));
}

class PolicyContextRead : public ::testing::Test {
protected:
    PolicyContext context { .actor = Actor::person("person", "Me"),
        .operation = OperationID::act,
        .summary = "press enter",
        .foregroundAppID = "com.example.app",
        .foregroundAppConfidence = 0.5,
        .browserDomain = "stale.example",
        .screenTitle = "Stale",
        .screenText = { "stale" } };

    static model::ElementSnapshot searchScreen(bool focused)
    {
        UIElement field = element("f", ElementRole::textField, "Search");
        field.isFocused = focused;
        return snapshot(element(
            "r", ElementRole::application, "Mail", { element("n", ElementRole::navigationBar, "Inbox"), field }));
    }
};

TEST_F(PolicyContextRead, WithoutASnapshotNothingChanges)
{
    context.action = model::Action::key(model::Key::named(model::NamedKey::enter), {}, 1);
    const PolicyContext before = context;
    context.read(std::nullopt);
    EXPECT_FALSE(context.targetRole);
    EXPECT_EQ(context.screenTitle, before.screenTitle);
    EXPECT_EQ(context.screenText, before.screenText);
    EXPECT_EQ(context.browserDomain, before.browserDomain);
}

TEST_F(PolicyContextRead, KeyActionTakesTheFocusedFieldsRoleAndScreenFactsAreReplaced)
{
    context.action = model::Action::key(model::Key::named(model::NamedKey::enter), {}, 1);
    context.read(searchScreen(true));
    EXPECT_EQ(context.targetRole, ElementRole::searchField);
    EXPECT_EQ(context.screenTitle, "Inbox");
    EXPECT_EQ(context.screenText, (std::vector<std::string> { "Mail", "Search", "Inbox" }));
    EXPECT_FALSE(context.browserDomain);
    EXPECT_EQ(context.summary, "press enter");
    EXPECT_EQ(context.foregroundAppID, "com.example.app");
    EXPECT_EQ(context.foregroundAppConfidence, 0.5);
}

TEST_F(PolicyContextRead, TargetRoleIsLeftAloneUnlessTypingWithoutTargetOrAKey)
{
    struct Case {
        std::string name;
        std::optional<model::Action> action;
        std::optional<ElementRole> given;
        bool focused;
        std::optional<ElementRole> expected;
    };
    const auto into = model::Target::element(model::ElementRef { "snap_t_1", "f" });
    const std::vector<Case> cases {
        { "typing without target", model::Action::typeText("hi", std::nullopt, false, false), {}, true,
            ElementRole::searchField },
        { "typing into a target", model::Action::typeText("hi", into, false, false), {}, true, {} },
        { "key without focus", model::Action::key(model::Key::character("a"), {}, 1), {}, false, {} },
        { "role already set", model::Action::key(model::Key::character("a"), {}, 1), ElementRole::button, true,
            ElementRole::button },
        { "tap", model::Action::tap(into, 1), {}, true, {} },
        { "no action", std::nullopt, {}, true, {} },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PolicyContext read = context;
        read.action = c.action;
        read.targetRole = c.given;
        read.read(searchScreen(c.focused));
        EXPECT_EQ(read.targetRole, c.expected);
        EXPECT_EQ(read.screenTitle, "Inbox");
    }
}

TEST_F(PolicyContextRead, TitleIsClearedInFrontOfASystemBox)
{
    context.read(snapshot(element("r", ElementRole::application, "Home", { element("a", ElementRole::alert, "Hi") }),
        "com.apple.springboard"));
    EXPECT_FALSE(context.screenTitle);
    EXPECT_EQ(context.screenText, (std::vector<std::string> { "Home", "Hi" }));
}

} // namespace
} // namespace pexil::core
