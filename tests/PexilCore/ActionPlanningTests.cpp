#include "CoreOperationsTesting.h"

#include "PexilCore/CoreEngine.h"

#include "support/ErrorTesting.h"

#include <gtest/gtest.h>

namespace pexil::core {
namespace {

using coretesting::CoreOperationsTest;
using model::Action;
using model::ElementRole;
using model::UIElement;
using testsupport::refusalOf;

UIElement node(std::string id, ElementRole role, std::optional<std::string> label, model::Rect frame,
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

model::Rect at(double x, double y, double w, double h)
{
    return { { x, y }, { w, h } };
}

// An app with a Send button low on the screen, a keyboard over it, and the keyboard's own window.
UIElement keyboardScreen()
{
    auto send = node("send", ElementRole::button, "Send", at(0.4, 0.7, 0.2, 0.1));
    send.identifier = "send.button";
    auto key = node("key-a", ElementRole::keyboardKey, "a", at(0.0, 0.8, 0.1, 0.1));
    auto keyboard = node("kb", ElementRole::keyboard, std::nullopt, at(0, 0.6, 1, 0.4), { key });
    auto window = node("kbw", ElementRole::window, std::nullopt, model::Rect::unit, { keyboard });
    auto app = node("appw", ElementRole::window, std::nullopt, model::Rect::unit, { send });
    return node("root", ElementRole::application, std::nullopt, model::Rect::unit, { app, window });
}

ResolvedTarget aimedAt(const UIElement& element, const model::ElementSnapshot& snapshot, model::Point point)
{
    return ResolvedTarget { model::Target::point(point, model::CoordinateSpace::normalized()), std::nullopt, point,
        element, snapshot };
}

TEST(ActionPlanningTests, TouchesUnderTheKeyboard)
{
    model::ElementSnapshot snapshot;
    snapshot.snapshotID = "snap_1";
    snapshot.root = keyboardScreen();
    const auto* send = snapshot.root.elementWithID("send");
    const auto* key = snapshot.root.elementWithID("key-a");
    EXPECT_NO_THROW(CoreEngine::refuseUnderKeyboard(aimedAt(*key, snapshot, key->frame.center())));
    // On the keyboard frame's edge counts as covered.
    const auto error = refusalOf([&] {
        CoreEngine::refuseUnderKeyboard(aimedAt(*send, snapshot, model::Point { 0.5, 0.6 }));
    });
    EXPECT_EQ(error.code, model::PexilErrorCode::actionFailed);
    EXPECT_EQ(error.message,
        "the on-screen keyboard covers #send.button, so a tap there would press a key instead. Close the keyboard "
        "first (dismiss_keyboard), or press return to send what was typed");
    EXPECT_EQ(error.details.at("covered"), "keyboard");
    EXPECT_NO_THROW(CoreEngine::refuseUnderKeyboard(aimedAt(*send, snapshot, model::Point { 0.5, 0.59 })));

    auto labelled = *send;
    labelled.identifier.reset();
    EXPECT_NE(refusalOf([&] {
        CoreEngine::refuseUnderKeyboard(aimedAt(labelled, snapshot, { 0.5, 0.7 }));
    }).message.find("covers \u201CSend\u201D,"),
        std::string::npos);
    // A picture-built tree and a plain point never lead to a refusal.
    auto pictured = snapshot;
    pictured.source = model::TreeSource::vision;
    EXPECT_NO_THROW(CoreEngine::refuseUnderKeyboard(aimedAt(*send, pictured, { 0.5, 0.7 })));
    auto plain = aimedAt(*send, snapshot, { 0.5, 0.7 });
    plain.element.reset();
    plain.snapshot.reset();
    EXPECT_NO_THROW(CoreEngine::refuseUnderKeyboard(plain));
}

TEST(ActionPlanningTests, KeyboardHost)
{
    const auto host = CoreEngine::keyboardHost(keyboardScreen());
    ASSERT_TRUE(host);
    EXPECT_EQ(host->keyboard.id, "kb");
    EXPECT_EQ(host->window.id, "kbw");
    auto bare = node("kb", ElementRole::keyboard, std::nullopt, at(0, 0.6, 1, 0.4));
    EXPECT_EQ(
        CoreEngine::keyboardHost(node("r", ElementRole::other, std::nullopt, model::Rect::unit, { bare }))->window.id,
        "kb");
    bare.frame.size.height = 0;
    EXPECT_FALSE(CoreEngine::keyboardHost(node("r", ElementRole::other, std::nullopt, model::Rect::unit, { bare })));
}

TEST(ActionPlanningTests, AlertButtons)
{
    const auto query = [](std::string text, model::TextMatch match = model::TextMatch::exact) {
        model::ElementQuery result;
        result.text = std::move(text);
        result.match = match;
        return result;
    };
    const model::SystemAlert ok { "Allow access?", { "OK", "Cancel" } };
    EXPECT_EQ(CoreEngine::alertButton(query("ok"), ok), "OK");
    EXPECT_EQ(CoreEngine::alertButton(query("ok"), model::SystemAlert { "Allow?", { "OK", "Ok." } }), std::nullopt);
    EXPECT_EQ(CoreEngine::alertButton(query("Can", model::TextMatch::contains), ok), "Cancel");
    EXPECT_EQ(CoreEngine::alertButton(query("OK"), std::nullopt), std::nullopt);
    auto indexed = query("OK");
    indexed.index = 1;
    EXPECT_EQ(CoreEngine::alertButton(indexed, ok), std::nullopt);
    EXPECT_EQ(CoreEngine::alertButton(query("OK"), model::SystemAlert { "Enter your Pass\u00E7ode", { "OK" } }),
        std::nullopt);
    EXPECT_EQ(CoreEngine::alertButton(query("OK"), model::SystemAlert { "Use FACE  ID?", { "OK" } }), std::nullopt);
    EXPECT_THROW(CoreEngine::alertButton(query("[", model::TextMatch::regex), ok), model::PexilError);
}

TEST(ActionPlanningTests, BrowserLaunch)
{
    const auto safari = Action::launchApp(model::AppRef::bundleID("com.apple.mobilesafari"), {});
    EXPECT_EQ(CoreEngine::launch("HTTPS://example.com", model::Platform::ios), safari);
    EXPECT_EQ(CoreEngine::launch("Http://example.com", model::Platform::android),
        Action::launchApp(model::AppRef::bundleID("com.android.chrome"), {}));
    for (const std::string url : { "mailto:a@b.c", "tel:123", "example.com", "", "ht tp://x" })
        EXPECT_EQ(CoreEngine::launch(url, model::Platform::ios), std::nullopt) << url;
}

class ResolveTest : public CoreOperationsTest {
protected:
    void SetUp() override
    {
        build(false);
        device = appear("phone-1");
        session = sessionOf(device);
        caps = device->capabilities();
        display = device->currentDisplay();
    }

    // Shows `root` and stores a reading of it as the caller's last observation; returns its snapshot.
    model::ElementSnapshot observe(UIElement root)
    {
        session->setTree(std::move(root), "com.example.app");
        return engine->elements(device->id(), true, coretesting::key("reader", coretesting::readScopes));
    }

    TreeCache fresh() const { return TreeCache(model::HostTime { 1'000'000'000'000 }, model::Platform::ios); }

    ResolvedPlan plan(const Action& action, bool checksFocus = true)
    {
        auto trees = fresh();
        return engine->resolve(action, *device, caps, display, model::Platform::ios, trees, checksFocus);
    }

    std::shared_ptr<ManagedDevice> device;
    std::shared_ptr<testsupport::ScriptedSession> session;
    model::Capabilities caps;
    model::DisplayInfo display;
};

model::ElementQuery textQuery(std::string text)
{
    model::ElementQuery query;
    query.text = std::move(text);
    return query;
}

UIElement screen(std::vector<UIElement> children)
{
    return node("root", ElementRole::application, std::nullopt, model::Rect::unit, std::move(children));
}

TEST_F(ResolveTest, ArgumentsAreCheckedBeforeAnyTargetIsResolved)
{
    const auto nowhere = model::Target::query(textQuery("nothing"));
    const auto edge = model::Target::point({ 0.5, 0.5 }, model::CoordinateSpace::normalized());
    struct Case {
        Action action;
        std::string message;
    };
    const double nan = std::nan("");
    const std::vector<Case> cases {
        { Action::tap(nowhere, 0), "tap count must be 1, 2 or 3" },
        { Action::tap(nowhere, 4), "tap count must be 1, 2 or 3" },
        { Action::longPress(nowhere, -1), "durationMs cannot be negative" },
        { Action::swipe(nowhere, model::SwipeDirection::up, 0, model::Speed::fast),
            "swipe distance is a share of the screen, above 0 and at most 1" },
        { Action::swipe(nowhere, model::SwipeDirection::up, nan, model::Speed::fast),
            "swipe distance is a share of the screen, above 0 and at most 1" },
        { Action::swipe(nowhere, model::SwipeDirection::up, 1.01, model::Speed::fast),
            "swipe distance is a share of the screen, above 0 and at most 1" },
        { Action::gesture({}), "a gesture needs at least one finger, each with at least one point" },
        { Action::gesture({ model::GesturePath { {}, 10 } }),
            "a gesture needs at least one finger, each with at least one point" },
        { Action::gesture({ model::GesturePath { { { 0.5, 0.5 } }, -1 } }),
            "a gesture needs at least one finger, each with at least one point" },
        { Action::gesture({ model::GesturePath { { { 0.5, 0.5 }, { 1.5, 0.2 } }, 10 } }),
            "gesture points are normalized (0 to 1); (1.5, 0.2) is outside" },
        { Action::key(model::Key::named(model::NamedKey::enter), {}, 0), "repeat a key 1 to 100 times" },
        { Action::key(model::Key::named(model::NamedKey::enter), {}, 101), "repeat a key 1 to 100 times" },
        { Action::setLocation(model::GeoLocation { 90.5, 0, std::nullopt }),
            "latitude is -90 to 90 and longitude -180 to 180" },
    };
    for (const Case& c : cases) {
        const auto error = refusalOf([&] { plan(c.action); });
        EXPECT_EQ(error.code, model::PexilErrorCode::invalidRequest) << c.message;
        EXPECT_EQ(error.message, c.message);
        EXPECT_FALSE(error.retryable);
    }
    EXPECT_NO_THROW(plan(Action::longPress(edge, 0)));
    EXPECT_NO_THROW(plan(Action::swipe(edge, model::SwipeDirection::up, 1, model::Speed::fast)));
    EXPECT_NO_THROW(plan(Action::gesture({ model::GesturePath { { { 0.0, 1.0 }, { 1.0, 0.0 } }, 0 } })));
    EXPECT_NO_THROW(plan(Action::key(model::Key::named(model::NamedKey::enter), {}, 100)));
    EXPECT_NO_THROW(plan(Action::setLocation(model::GeoLocation { 90, -180, -5000 })));
    EXPECT_NO_THROW(plan(Action::setLocation(std::nullopt)));
    EXPECT_NO_THROW(plan(Action::drag(edge, edge, -5, model::Speed::slow)));
}

TEST_F(ResolveTest, ATapByQueryAimsAtTheChosenElementWithAFallback)
{
    observe(screen({ node("t", ElementRole::text, "Send", at(0.1, 0.1, 0.2, 0.1)),
        node("b", ElementRole::button, "Send", at(0.4, 0.4, 0.2, 0.2)) }));
    auto query = textQuery("Send");
    query.description = "send button";
    const auto result = plan(Action::tap(model::Target::query(query), 1));
    ASSERT_EQ(result.steps.size(), 1u);
    ASSERT_TRUE(result.snapshot);
    EXPECT_EQ(result.element->id, "b");
    EXPECT_EQ(result.point, (model::Point { 0.5, 0.5 }));
    EXPECT_EQ(result.steps[0].action,
        Action::tap(model::Target::element(model::ElementRef { result.snapshot->snapshotID, "b" }), 1));
    EXPECT_EQ(result.steps[0].fallback,
        Action::tap(model::Target::point({ 0.5, 0.5 }, model::CoordinateSpace::normalized()), 1));
}

TEST_F(ResolveTest, StaleAndChangedReferencesAskToObserveAgain)
{
    const auto seen = observe(screen({ node("b", ElementRole::button, "Send", at(0.4, 0.4, 0.2, 0.2)) }));
    auto error = refusalOf([&] {
        plan(Action::tap(model::Target::element(model::ElementRef { "snap_gone", "b" }), 1));
    });
    EXPECT_EQ(error.code, model::PexilErrorCode::staleElement);
    EXPECT_EQ(error.message, "b@snap_gone is not from a recent snapshot of this device; observe again");
    error = refusalOf([&] {
        plan(Action::tap(model::Target::element(model::ElementRef { seen.snapshotID, "zz" }), 1));
    });
    EXPECT_EQ(error.message, "zz@" + seen.snapshotID + " is not from a recent snapshot of this device; observe again");

    // The button went away: a fresh reading no longer has it.
    session->setTree(screen({ node("c", ElementRole::button, "Other", at(0.4, 0.4, 0.2, 0.2)) }), "com.example.app");
    auto trees = fresh();
    trees.readAgain = true;
    error = refusalOf([&] {
        engine->resolveTarget(
            model::Target::element(model::ElementRef { seen.snapshotID, "b" }), *device, caps, display, trees);
    });
    EXPECT_EQ(error.code, model::PexilErrorCode::staleElement);
    EXPECT_EQ(
        error.message, "b@" + seen.snapshotID + " (button \u201CSend\u201D) is no longer on screen; observe again");

    // Moved a little under a new id: found again.
    session->setTree(screen({ node("b2", ElementRole::button, "Send", at(0.4, 0.5, 0.2, 0.2)) }), "com.example.app");
    auto again = fresh();
    again.readAgain = true;
    const auto target = engine->resolveTarget(
        model::Target::element(model::ElementRef { seen.snapshotID, "b" }), *device, caps, display, again);
    EXPECT_EQ(target.element->id, "b2");
    EXPECT_TRUE(target.fallback);
}

TEST_F(ResolveTest, APointTargetReadsNoTree)
{
    auto trees = fresh();
    const auto target = engine->resolveTarget(
        model::Target::point({ 196.5, 426 }, model::CoordinateSpace::points()), *device, caps, display, trees);
    EXPECT_EQ(target.point.x, 196.5 / display.pointSize.width);
    EXPECT_FALSE(trees.snapshot);
    EXPECT_FALSE(target.fallback);
    EXPECT_TRUE(session->calls().elementReads.empty());
}

TEST_F(ResolveTest, ATapUnderTheKeyboardIsRefused)
{
    observe(keyboardScreen());
    const auto error = refusalOf([&] { plan(Action::tap(model::Target::query(textQuery("Send")), 1)); });
    EXPECT_EQ(error.code, model::PexilErrorCode::actionFailed);
    EXPECT_EQ(error.details.at("covered"), "keyboard");
    // A swipe from there has no keyboard guard.
    EXPECT_NO_THROW(plan(
        Action::swipe(model::Target::query(textQuery("Send")), model::SwipeDirection::up, 0.5, model::Speed::fast)));
}

TEST_F(ResolveTest, AOneTapQueryThatFindsNothingPressesTheAlertsButton)
{
    observe(screen({ node("b", ElementRole::button, "Send", at(0.4, 0.4, 0.2, 0.2)) }));
    session->setSystemAlert(model::SystemAlert { "Allow notifications?", { "Allow", "Don\u2019t Allow" } });
    const auto tap = Action::tap(model::Target::query(textQuery("Allow")), 1);
    const auto result = plan(tap);
    ASSERT_EQ(result.steps.size(), 1u);
    EXPECT_EQ(result.steps[0].alertButton, "Allow");
    EXPECT_EQ(result.steps[0].action, tap);
    EXPECT_EQ(result.element->id, "alert-button");
    EXPECT_FALSE(result.point);
    EXPECT_FALSE(result.snapshot);

    const auto error = refusalOf([&] { plan(Action::tap(model::Target::query(textQuery("Allow")), 2)); });
    EXPECT_EQ(error.code, model::PexilErrorCode::targetNotFound);
    const auto none = refusalOf([&] { plan(Action::tap(model::Target::query(textQuery("Nope")), 1)); });
    EXPECT_EQ(none.message, "no visible element matches text \u201CNope\u201D");
}

TEST_F(ResolveTest, AppsByNameAndWebAddresses)
{
    session->setInstalledApps({ model::InstalledApp { "com.example.mail", "Mail", std::nullopt, false },
        model::InstalledApp { "com.example.notes", "Notes", std::nullopt, false },
        model::InstalledApp { "com.other.notes", "Notes", std::nullopt, false } });
    auto result = plan(Action::launchApp(model::AppRef::name("Mail"), { "-x" }));
    EXPECT_EQ(result.resolvedAction, Action::launchApp(model::AppRef::bundleID("com.example.mail"), { "-x" }));
    EXPECT_EQ(result.steps[0].action, *result.resolvedAction);
    result = plan(Action::launchApp(model::AppRef::bundleID("com.x"), {}));
    EXPECT_FALSE(result.resolvedAction);

    auto error = refusalOf([&] { plan(Action::terminateApp(model::AppRef::name("Notes"))); });
    EXPECT_EQ(error.code, model::PexilErrorCode::targetAmbiguous);
    EXPECT_EQ(error.message, "2 apps are named \"Notes\"");
    EXPECT_EQ(error.details.at("candidates"), "com.example.notes,com.other.notes");
    error = refusalOf([&] { plan(Action::uninstallApp(model::AppRef::name("Maps"))); });
    EXPECT_EQ(error.code, model::PexilErrorCode::targetNotFound);
    EXPECT_EQ(error.message, "no app named \"Maps\" is installed");

    caps.appList = false;
    result = plan(Action::launchApp(model::AppRef::name("Maps"), {}));
    EXPECT_EQ(result.resolvedAction, Action::launchApp(model::AppRef::name("Maps"), {}));

    result = plan(Action::openURL("https://example.com"));
    EXPECT_EQ(result.resolvedAction, Action::launchApp(model::AppRef::bundleID("com.apple.mobilesafari"), {}));
    EXPECT_EQ(result.steps[0].action, Action::openURL("https://example.com"));
}

TEST_F(ResolveTest, TypingPlansAndTheFocusCheck)
{
    auto field = node("f", ElementRole::textField, "To", at(0.1, 0.1, 0.8, 0.05));
    field.isFocused = true;
    observe(screen({ field }));
    caps.text.tracksFocus = true;
    // Already focused: typed without touching it, but the plan still names the field.
    auto result = plan(Action::typeText("hi", model::Target::query(textQuery("To")), false, true));
    ASSERT_EQ(result.steps.size(), 1u);
    EXPECT_EQ(result.steps[0].action, Action::typeText("hi", std::nullopt, false, true));
    EXPECT_FALSE(result.steps[0].fallback);
    EXPECT_EQ(result.element->id, "f");

    // No field has focus and no keyboard is open.
    field.isFocused = false;
    observe(screen({ field }));
    const auto error = refusalOf([&] { plan(Action::typeText("hi", std::nullopt, false, false)); });
    EXPECT_EQ(error.code, model::PexilErrorCode::targetNotFound);
    EXPECT_EQ(error.message, "no field has focus, so nothing was typed; tap the field first, or pass target");
    EXPECT_NO_THROW(plan(Action::typeText("", std::nullopt, false, false)));
    EXPECT_NO_THROW(plan(Action::typeText("hi", std::nullopt, false, false), false));
}

TEST(SeenScreenTests, OnlyChangesOutsideTheBarsAndCaretsCount)
{
    ScreenSignature seen { 72, 156, std::vector<std::uint8_t>(72 * 156, 100) };
    EXPECT_FALSE(CoreEngine::seenScreenChanged(seen, seen, model::Platform::ios, 852));
    auto clock = seen;
    clock.cells[3 * 72 + 30] = 0; // in the status bar
    EXPECT_FALSE(CoreEngine::seenScreenChanged(seen, clock, model::Platform::ios, 852));
    auto caret = seen;
    for (int row = 60; row < 65; ++row)
        caret.cells[row * 72 + 30] = 0;
    EXPECT_FALSE(CoreEngine::seenScreenChanged(seen, caret, model::Platform::ios, 852));
    auto block = seen;
    for (int row = 60; row < 65; ++row)
        for (int column = 30; column < 33; ++column)
            block.cells[row * 72 + column] = 0;
    EXPECT_TRUE(CoreEngine::seenScreenChanged(seen, block, model::Platform::ios, 852));
    auto slight = seen;
    slight.cells[80 * 72 + 30] = 110;
    EXPECT_FALSE(CoreEngine::seenScreenChanged(seen, slight, model::Platform::ios, 852));
    EXPECT_TRUE(CoreEngine::seenScreenChanged(
        seen, ScreenSignature { 72, 1, std::vector<std::uint8_t>(72, 100) }, model::Platform::ios, 852));
}

} // namespace
} // namespace pexil::core
