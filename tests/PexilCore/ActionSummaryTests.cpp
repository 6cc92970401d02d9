#include "PexilCore/ActionSummary.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace pexil::core {
namespace {

using model::Action;
using model::ElementRole;
using model::Target;
using model::UIElement;

Target normalizedPoint(double x, double y)
{
    return Target::point({ x, y }, model::CoordinateSpace::normalized());
}

Target ref(std::string elementID)
{
    return Target::element(model::ElementRef { "snap_s_1", std::move(elementID) });
}

Target query(std::string text, std::optional<ElementRole> role = std::nullopt)
{
    model::ElementQuery result;
    result.text = std::move(text);
    result.role = role;
    return Target::query(result);
}

UIElement element(std::string id, ElementRole role, std::optional<std::string> label = std::nullopt)
{
    UIElement result;
    result.id = std::move(id);
    result.role = role;
    result.label = std::move(label);
    result.isVisible = true;
    return result;
}

TEST(ActionSummaryDescribe, ActionsWithoutAnElement)
{
    const struct {
        Action action;
        std::string expected;
    } cases[] = {
        { Action::tap(normalizedPoint(0.5, 0.25), 1), "tap point (0.5, 0.25) in normalized space" },
        { Action::tap(ref("e4"), 2), "double-tap element e4@snap_s_1" },
        { Action::tap(query("OK", ElementRole::button), 3), "triple-tap text \u201COK\u201D, role button" },
        { Action::longPress(Target::point({ 120, 1234 }, model::CoordinateSpace::pixels()), 800),
            "long-press point (120, 1.23e+03) in pixels space for 800 ms" },
        { Action::swipe(Target::point({ 0.12345, 0.5 }, model::CoordinateSpace::points()), model::SwipeDirection::up,
              0.5, model::Speed::fast),
            "swipe up from point (0.123, 0.5) in points space" },
        { Action::drag(
              Target::point({ 10, 20 }, model::CoordinateSpace::image("shot_abc")), ref("e9"), 0, model::Speed::slow),
            "drag from point (10, 20) in image space" },
        { Action::gesture({ model::GesturePath {} }), "multi-touch gesture with 1 finger" },
        { Action::gesture({ model::GesturePath {}, model::GesturePath {} }), "multi-touch gesture with 2 fingers" },
        { Action::typeText("x", std::nullopt, false, false), "type 1 character" },
        // Characters as a person counts them; the text itself never shows.
        { Action::typeText("he\u0301llo", query("Email", ElementRole::textField), true, true),
            "type 5 characters into text \u201CEmail\u201D, role textField and submit" },
        { Action::key(model::Key::named(model::NamedKey::enter), model::Modifiers {}, 1), "press enter" },
        { Action::key(model::Key::named(model::NamedKey::enter), model::Modifiers::shift, 3),
            "press enter with modifiers 3 times" },
        { Action::key(model::Key::character("p"), model::Modifiers {}, 2), "press a character key 2 times" },
        { Action::pressButton(model::HardwareButton::volumeUp, std::nullopt), "press the volumeUp button" },
        { Action::open(model::SystemSurface::controlCenter), "open controlCenter" },
        { Action::launchApp(model::AppRef::bundleID("com.apple.mobilemail"), {}), "launch com.apple.mobilemail" },
        { Action::launchApp(model::AppRef::name("Mail"), {}), "launch \u201CMail\u201D" },
        { Action::terminateApp(model::AppRef::name("Mail")), "quit \u201CMail\u201D" },
        { Action::installApp("/Users/ada/builds/Shop.ipa"), "install the app build Shop.ipa" },
        { Action::installApp("/Users/ada/builds/Shop.app/"), "install the app build Shop.app" },
        { Action::uninstallApp(model::AppRef::bundleID("com.example.shop")), "uninstall com.example.shop" },
        { Action::openURL("https://ada:pw@Shop.example.com:8443/orders?id=42"),
            "open a https link to Shop.example.com" },
        { Action::openURL("mailto:ada@example.com"), "open a mailto link" },
        { Action::openURL("//example.com/a"), "open a  link to example.com" },
        { Action::openURL("http://[::1]:8080/"), "open a http link to ::1" },
        { Action::openURL("https://%53hop.example.com/"), "open a https link to Shop.example.com" },
        { Action::openURL("file:///etc/hosts"), "open a file link" },
        { Action::setClipboard("a"), "set the clipboard (1 characters)" },
        { Action::getClipboard(), "read the clipboard" },
        { Action::rotate(model::Orientation::landscapeLeft), "rotate to landscapeLeft" },
        { Action::setLocation(model::GeoLocation { 47.37, 8.54, std::nullopt }), "set a simulated location" },
        { Action::setLocation(std::nullopt), "clear the simulated location" },
        { Action::runShortcut("Morning", "secret input"), "run the shortcut \u201CMorning\u201D" },
        { Action::sendTestPush(model::PushPayload { "com.example.shop", "Hi", "Body", std::nullopt }),
            "send a test push to com.example.shop" },
        { Action::setTextSize(model::TextSize::accessibilityLarge), "set the text size to accessibilityLarge" },
        { Action::dismissKeyboard(), "close the keyboard" },
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.expected);
        EXPECT_EQ(ActionSummary::describe(entry.action, std::nullopt), entry.expected);
    }
}

TEST(ActionSummaryDescribe, ResolvedElementNamesEveryTarget)
{
    UIElement byIdentifier = element("e2", ElementRole::button);
    byIdentifier.identifier = "login";
    const struct {
        Action action;
        UIElement element;
        std::string expected;
    } cases[] = {
        { Action::tap(normalizedPoint(0.5, 0.5), 2), element("e1", ElementRole::button, "OK"),
            "double-tap button \u201COK\u201D" },
        { Action::tap(ref("e2"), 1), byIdentifier, "tap button \u201Clogin\u201D" },
        { Action::tap(ref("e3"), 1), element("e3", ElementRole::icon), "tap icon \u201Ce3\u201D" },
        { Action::tap(ref("e4"), 1), element("e4", ElementRole::cell, ""), "tap cell \u201C\u201D" },
        { Action::typeText("abc", ref("e5"), false, false), element("e5", ElementRole::textField, "Email"),
            "type 3 characters into textField \u201CEmail\u201D" },
        // Typing without a field names none, even when an element is known.
        { Action::typeText("abc", std::nullopt, false, true), element("e5", ElementRole::textField, "Email"),
            "type 3 characters and submit" },
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.expected);
        EXPECT_EQ(ActionSummary::describe(entry.action, entry.element), entry.expected);
    }
}

TEST(ActionSummaryAsk, QuestionsForThePerson)
{
    UIElement emailBox = element("f1", ElementRole::textField);
    emailBox.hint = "Email";
    UIElement wifiRow = element("c1", ElementRole::cell);
    wifiRow.identifier = "settings.wifi";
    wifiRow.children.push_back(element("t1", ElementRole::text, "Wi-Fi"));
    const UIElement password = element("p1", ElementRole::secureTextField, "Password");

    const struct {
        Action action;
        std::optional<UIElement> element;
        std::optional<ElementRole> role;
        std::optional<std::string> app;
        std::string expected;
    } cases[] = {
        { Action::tap(ref("p1"), 1), password, std::nullopt, "Mail",
            "tap the \u201CPassword\u201D password box in Mail on iPhone" },
        { Action::pressButton(model::HardwareButton::home, std::nullopt), std::nullopt, std::nullopt, "Mail",
            "press the home button on iPhone" },
        { Action::launchApp(model::AppRef::name("Mail"), {}), std::nullopt, std::nullopt, "Mail",
            "launch \u201CMail\u201D on iPhone" },
        { Action::tap(ref("b1"), 1), element("b1", ElementRole::button, "Send"), std::nullopt, std::nullopt,
            "tap the \u201CSend\u201D button on iPhone" },
        { Action::tap(ref("t9"), 1), element("t9", ElementRole::text, "Hello"), std::nullopt, std::nullopt,
            "tap \u201CHello\u201D on iPhone" },
        { Action::typeText("abc", ref("f1"), false, false), emailBox, std::nullopt, "Mail",
            "type 3 characters into the \u201CEmail\u201D text box in Mail on iPhone" },
        { Action::tap(ref("f1"), 1), emailBox, ElementRole::searchField, std::nullopt,
            "tap the \u201CEmail\u201D search box on iPhone" },
        { Action::tap(ref("c1"), 1), wifiRow, std::nullopt, std::nullopt, "tap the \u201CWi-Fi\u201D row on iPhone" },
        { Action::longPress(ref("x1"), 500), element("x1", ElementRole::keyboardKey), std::nullopt, std::nullopt,
            "long-press the \u201Cx1\u201D key for 500 ms on iPhone" },
        { Action::dismissKeyboard(), std::nullopt, std::nullopt, "Notes", "close the keyboard in Notes on iPhone" },
        { Action::tap(query("OK"), 1), std::nullopt, std::nullopt, std::nullopt, "tap text \u201COK\u201D on iPhone" },
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.expected);
        EXPECT_EQ(ActionSummary::ask(entry.action, entry.element, entry.role, entry.app, "iPhone"), entry.expected);
    }
}

TEST(ActionSummaryAsk, Nouns)
{
    const std::map<ElementRole, std::optional<std::string>> expected {
        { ElementRole::application, std::nullopt },
        { ElementRole::window, std::nullopt },
        { ElementRole::text, std::nullopt },
        { ElementRole::other, std::nullopt },
        { ElementRole::textField, "text box" },
        { ElementRole::secureTextField, "password box" },
        { ElementRole::searchField, "search box" },
        { ElementRole::image, "picture" },
        { ElementRole::cell, "row" },
        { ElementRole::switchControl, "switch" },
        { ElementRole::tabBar, "tab bar" },
        { ElementRole::navigationBar, "top bar" },
        { ElementRole::keyboardKey, "key" },
        { ElementRole::webView, "web page" },
        { ElementRole::notificationBanner, "notification" },
        { ElementRole::button, "button" },
        { ElementRole::link, "link" },
        { ElementRole::icon, "icon" },
        { ElementRole::list, "list" },
        { ElementRole::slider, "slider" },
        { ElementRole::picker, "picker" },
        { ElementRole::tab, "tab" },
        { ElementRole::toolbar, "toolbar" },
        { ElementRole::alert, "alert" },
        { ElementRole::sheet, "sheet" },
        { ElementRole::keyboard, "keyboard" },
    };
    for (const auto& [role, raw] : model::ElementRoleRawValues.cases()) {
        SCOPED_TRACE(std::string(raw));
        EXPECT_EQ(ActionSummary::noun(role), expected.at(role));
    }
}

TEST(ActionSummaryDescribe, Conditions)
{
    model::ElementQuery okButton;
    okButton.text = "OK";
    okButton.role = ElementRole::button;
    model::ElementQuery total;
    total.identifier = "cart.total";
    const struct {
        WaitCondition condition;
        std::string expected;
    } cases[] = {
        { WaitCondition::visible(okButton), "text \u201COK\u201D, role button visible" },
        { WaitCondition::gone(okButton), "text \u201COK\u201D, role button gone" },
        { WaitCondition::textVisible("secret code 1234", model::TextMatch::regex), "text visible (regex)" },
        { WaitCondition::appForeground("com.apple.mobilemail"), "com.apple.mobilemail in front" },
        { WaitCondition::notification("com.example.shop", "Your code", model::TextMatch::contains),
            "a notification from com.example.shop" },
        { WaitCondition::notification(std::nullopt, "Your code", model::TextMatch::exact), "a notification" },
        { WaitCondition::screenStable(500), "the screen still for 500 ms" },
        { WaitCondition::valueEquals(total, "42.00"), "the value of identifier cart.total" },
        { WaitCondition::all({ WaitCondition::visible(okButton), WaitCondition::screenStable(500) }),
            "all of (text \u201COK\u201D, role button visible; the screen still for 500 ms)" },
        { WaitCondition::any({ WaitCondition::appForeground("a"),
              WaitCondition::none({ WaitCondition::gone(model::ElementQuery {}) }) }),
            "any of (a in front; none of (the query gone))" },
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.expected);
        EXPECT_EQ(ActionSummary::describe(entry.condition), entry.expected);
    }
}

TEST(ActionSummaryStep, ActSummariesReadBack)
{
    using Arguments = std::map<std::string, std::string>;
    const struct {
        std::string summary;
        SummaryStep expected;
    } cases[] = {
        { "double-tap button \u201COK\u201D", { "tap", {}, "OK", "button" } },
        { "tap point (0.5, 0.25) in normalized space", { "tap", {}, std::nullopt, std::nullopt } },
        { "long-press cell \u201CInbox\u201D for 800 ms", { "long_press", {}, "Inbox", "cell" } },
        { "swipe up from list \u201CMessages\u201D",
            { "swipe", Arguments { { "direction", "up" } }, "Messages", "list" } },
        { "drag from element e1@snap_s_1", { "drag", {}, std::nullopt, std::nullopt } },
        { "multi-touch gesture with 2 fingers", { "gesture", {}, std::nullopt, std::nullopt } },
        { "type 1 character", { "type_text", {}, std::nullopt, std::nullopt } },
        { "type 5 characters into textField \u201CEmail\u201D and submit",
            { "type_text", Arguments { { "submit", "true" } }, "Email", "textField" } },
        { "type 12 characters into text \u201CEmail\u201D, role textField",
            { "type_text", {}, "Email", std::nullopt } },
        { "press the volumeUp button",
            { "press_button", Arguments { { "button", "volumeUp" } }, std::nullopt, std::nullopt } },
        { "press a character key with modifiers", { "press_key", {}, std::nullopt, std::nullopt } },
        { "press enter", { "press_key", Arguments { { "key", "enter" } }, std::nullopt, std::nullopt } },
        { "press enter with modifiers 3 times",
            { "press_key", Arguments { { "key", "enter" } }, std::nullopt, std::nullopt } },
        { "launch \u201CMail\u201D", { "launch_app", Arguments { { "app", "Mail" } }, std::nullopt, std::nullopt } },
        { "launch com.apple.mobilemail",
            { "launch_app", Arguments { { "app", "com.apple.mobilemail" } }, std::nullopt, std::nullopt } },
        { "quit \u201CMail\u201D", { "terminate_app", Arguments { { "app", "Mail" } }, std::nullopt, std::nullopt } },
        { "open a https link to shop.example.com",
            { "open_url", Arguments { { "url", "https://shop.example.com" } }, std::nullopt, std::nullopt } },
        { "open a  link to shop.example.com",
            { "open_url", Arguments { { "url", "://shop.example.com" } }, std::nullopt, std::nullopt } },
        { "open a mailto link", { "open_url", {}, std::nullopt, std::nullopt } },
        { "open controlCenter", { "open", Arguments { { "surface", "controlCenter" } }, std::nullopt, std::nullopt } },
        { "rotate to portrait", { "rotate", Arguments { { "orientation", "portrait" } }, std::nullopt, std::nullopt } },
        { "close the keyboard", { "dismiss_keyboard", {}, std::nullopt, std::nullopt } },
        { "run the shortcut \u201CMorning\u201D",
            { "run_shortcut", Arguments { { "name", "Morning" } }, std::nullopt, std::nullopt } },
        { "set the text size to large", { "set_text_size", {}, std::nullopt, std::nullopt } },
        { "read the clipboard", { "get_clipboard", {}, std::nullopt, std::nullopt } },
        // Anchored at both ends: nothing may follow.
        { "read the clipboard now", { "act", {}, std::nullopt, std::nullopt } },
        { "set the clipboard (3 characters)", { "act", {}, std::nullopt, std::nullopt } },
        // "." crosses line breaks.
        { "tap button \u201Ctwo\nlines\u201D", { "tap", {}, "two\nlines", "button" } },
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.summary);
        EXPECT_EQ(ActionSummary::step(entry.summary, "act"), entry.expected);
    }
    EXPECT_EQ(ActionSummary::step("read the clipboard", "actBatch").tool, "get_clipboard");
}

TEST(ActionSummaryStep, TargetWords)
{
    const struct {
        std::string words;
        std::optional<std::string> label;
        std::optional<std::string> role;
    } cases[] = {
        { "button \u201COK\u201D", "OK", "button" },
        { "description \u201Cthe red one\u201D", "the red one", std::nullopt },
        { "the \u201CEmail\u201D text box", "Email", std::nullopt },
        { "identifier login, role button", "login", std::nullopt },
        { "identifier login", "login", std::nullopt },
        { "text \u201CSign in\u201D (contains), role button", "Sign in", std::nullopt },
        { "text \u201CSign in\u201D", "Sign in", "text" },
        { "\u201CHello\u201D", "Hello", std::nullopt },
        { "the \u201CEmail", std::nullopt, std::nullopt },
        // A word that is no role: the later rules decide.
        { "widget \u201CX\u201D", std::nullopt, std::nullopt },
        { "role button", std::nullopt, std::nullopt },
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.words);
        const SummaryStep step = ActionSummary::step("tap " + entry.words, "act");
        EXPECT_EQ(step.tool, "tap");
        EXPECT_EQ(step.targetLabel, entry.label);
        EXPECT_EQ(step.targetRole, entry.role);
    }
}

TEST(ActionSummaryStep, OtherOperations)
{
    const struct {
        std::string operation;
        std::string tool;
    } cases[] = {
        { "screenshot", "observe" },
        { "createLease", "claim_devices" },
        { "clearLocation", "set_location" },
        { "getDevice", "list_devices" },
        { "stopEverything", "stop_everything" },
        { "actBatch", "act_batch" },
        { "act", "act" },
        { "NotAnOperation", "_not_an_operation" },
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.operation);
        // The summary of a listed operation is not read, even when it looks like an action.
        EXPECT_EQ(ActionSummary::step("unmatched words", entry.operation),
            (SummaryStep { entry.tool, {}, std::nullopt, std::nullopt }));
    }
    EXPECT_EQ(ActionSummary::step("tap button \u201COK\u201D", "observe").tool, "observe");
    EXPECT_EQ(ActionSummary::calls().size(), 21U);
}

TEST(ActionSummaryStep, DescribedActionsReadBack)
{
    const UIElement field = element("f1", ElementRole::textField, "Email");
    const SummaryStep typed
        = ActionSummary::step(ActionSummary::describe(Action::typeText("abcde", ref("f1"), false, true), field), "act");
    EXPECT_EQ(typed, (SummaryStep { "type_text", { { "submit", "true" } }, "Email", "textField" }));

    const SummaryStep tapped = ActionSummary::step(
        ActionSummary::describe(Action::tap(ref("b1"), 2), element("b1", ElementRole::button, "OK")), "act");
    EXPECT_EQ(tapped, (SummaryStep { "tap", {}, "OK", "button" }));
}

} // namespace
} // namespace pexil::core
