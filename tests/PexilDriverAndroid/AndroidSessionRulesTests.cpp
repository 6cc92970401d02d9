#include "PexilDriverAndroid/AndroidSessionRules.h"

#include <gtest/gtest.h>

namespace pexil::driverandroid {
namespace {

using model::ActionKind;

TEST(AndroidCapabilities, ShellOnlySessionsTapAndTypeButDoNotMultiTouch)
{
    const auto shellOnly = androidCapabilities({ .sdk = 34, .screenshotStreamFPS = 10 });
    for (const ActionKind kind : { ActionKind::tap, ActionKind::doubleTap, ActionKind::tripleTap, ActionKind::longPress,
             ActionKind::swipe, ActionKind::drag, ActionKind::typeText, ActionKind::dismissKeyboard })
        EXPECT_TRUE(shellOnly.actions.count(kind)) << rawValue(kind);
    EXPECT_FALSE(shellOnly.actions.count(ActionKind::multiTouch));
    EXPECT_FALSE(shellOnly.actions.count(ActionKind::key));
    EXPECT_EQ(shellOnly.text.strategies, std::vector { model::TextStrategy::deviceInput });
    EXPECT_EQ(shellOnly.text.maxCharactersPerCall, 1000);
    EXPECT_EQ(shellOnly.screen.source, model::ScreenCapability::Source::runner);
    EXPECT_EQ(shellOnly.screen.maxFramesPerSecond, 1);
    EXPECT_FALSE(shellOnly.screen.liveStream);

    const auto agentDown = androidCapabilities({ .agentConfigured = true, .sdk = 34 });
    EXPECT_FALSE(agentDown.actions.count(ActionKind::tap));
    EXPECT_FALSE(agentDown.actions.count(ActionKind::typeText));

    const auto full = androidCapabilities({ .agentReady = true,
        .automationReady = true,
        .agentConfigured = true,
        .listenerReady = true,
        .sdk = 28,
        .screenshotStreamFPS = 10 });
    EXPECT_TRUE(full.actions.count(ActionKind::multiTouch));
    EXPECT_TRUE(full.surfaces.count(model::SystemSurface::lockScreen));
    EXPECT_EQ(full.screen.maxFramesPerSecond, 10);
    EXPECT_FALSE(full.text.maxCharactersPerCall);
    EXPECT_TRUE(full.notificationsObservable);
    EXPECT_EQ(androidCapabilities({ .scrcpyRunning = true }).screen.maxFramesPerSecond, 60);
}

TEST(AndroidCapabilities, OffersLocationsOnEmulatorsAndNewerPhones)
{
    EXPECT_TRUE(androidCapabilities({ .isEmulator = true, .sdk = 30 }).actions.count(ActionKind::setLocation));
    EXPECT_FALSE(androidCapabilities({ .sdk = 30 }).actions.count(ActionKind::setLocation));
    EXPECT_TRUE(androidCapabilities({ .sdk = 31 }).actions.count(ActionKind::setLocation));
    EXPECT_FALSE(
        androidCapabilities({ .automationReady = false, .sdk = 34 }).surfaces.count(model::SystemSurface::lockScreen));
}

TEST(AndroidSessionRules, DescribesTheDisplayAndTokens)
{
    const model::DisplayInfo display = displayFrom(2400, 1080, 1, 480);
    EXPECT_EQ(display.scale, 3.0);
    EXPECT_EQ(display.pointSize.width, 800);
    EXPECT_EQ(display.orientation, model::Orientation::landscapeLeft);
    EXPECT_EQ(displayFrom(1, 1, 6, 160).orientation, model::Orientation::portraitUpsideDown);
    const std::string token = makeSessionToken();
    EXPECT_FALSE(token.empty());
    EXPECT_LE(token.size(), 7u);
    EXPECT_EQ(token.find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyz"), std::string::npos);

    TouchTracker tracker;
    tracker.press(1);
    tracker.press(2);
    tracker.lift(1);
    EXPECT_EQ(tracker.releaseAll(), std::set<std::uint64_t> { 2 });
    EXPECT_EQ(tracker.generation(), 1u);
    EXPECT_TRUE(tracker.down().empty());
}

} // namespace
} // namespace pexil::driverandroid
