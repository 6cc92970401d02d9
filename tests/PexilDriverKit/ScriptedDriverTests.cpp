#include "support/ScriptedDriver.h"

#include "support/ManualClock.h"

#include "PexilPlatform/Task.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace pexil::testsupport {
namespace {

using namespace std::chrono_literals;
using driverkit::DiscoveryEvent;
using driverkit::ResolvedAction;
using driverkit::ScreenWatcher;
using model::Action;
using model::PexilErrorCode;
using model::Target;

const model::DeviceID simID { "ios:SIM-1" };

model::PexilError error(PexilErrorCode code, std::string message)
{
    return model::PexilError(code, std::move(message), false, std::nullopt);
}

// The code of what `body` throws, or nullopt when it throws nothing.
std::optional<PexilErrorCode> failureCode(const std::function<void()>& body)
{
    try {
        body();
    } catch (const model::PexilError& error) {
        return error.code;
    }
    return std::nullopt;
}

model::UIElement element(std::string id, bool visible, std::vector<model::UIElement> children = {})
{
    model::UIElement result;
    result.id = std::move(id);
    result.role = model::ElementRole::button;
    result.frame = model::Rect { { 0.25, 0.25 }, { 0.5, 0.5 } };
    result.isEnabled = true;
    result.isVisible = visible;
    result.children = std::move(children);
    return result;
}

Target normalizedPoint()
{
    return Target::point({ 0.5, 0.5 }, model::CoordinateSpace::normalized());
}

class ScriptedSessionTest : public ::testing::Test {
protected:
    ScriptedSessionTest()
    {
        driver.emit(DiscoveryEvent::appeared(scriptedDescriptor(simID.rawValue, model::DriverKind::iosSimulator)));
        session = std::static_pointer_cast<ScriptedSession>(driver.connect(simID, clock));
        session->setTree(element("root", true, { element("ok", true), element("hidden", false) }));
    }

    ResolvedAction action(Action action) const
    {
        return ResolvedAction(std::move(action), clock->now().advanced(5s), ScreenWatcher::core);
    }

    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    ScriptedDriver driver { model::DriverKind::iosSimulator };
    std::shared_ptr<ScriptedSession> session;
};

TEST(ScriptedDriver, DiscoveryReplaysPresentDevicesThenPassesOnChanges)
{
    ScriptedDriver driver(model::DriverKind::androidEmulator);
    const auto first = scriptedDescriptor("android:avd-Pixel", model::DriverKind::androidEmulator);
    auto second = scriptedDescriptor("android:avd-Tablet", model::DriverKind::androidEmulator);
    driver.emit(DiscoveryEvent::appeared(first));
    driver.emit(DiscoveryEvent::appeared(second));
    driver.emit(DiscoveryEvent::disappeared(first.id));

    auto early = driver.discover();
    EXPECT_EQ(early.next(), DiscoveryEvent::appeared(second));
    second.name = "Tablet (renamed)";
    driver.emit(DiscoveryEvent::changed(second));
    EXPECT_EQ(early.next(), DiscoveryEvent::changed(second));

    auto late = driver.discover();
    EXPECT_EQ(late.next(), DiscoveryEvent::appeared(second)) << "a new stream replays the latest descriptor";
    driver.emit(DiscoveryEvent::reattached(first));
    EXPECT_EQ(early.next(), DiscoveryEvent::reattached(first));
    EXPECT_EQ(late.next(), DiscoveryEvent::reattached(first));

    driver.finishDiscovery();
    EXPECT_EQ(early.next(), std::nullopt);
    EXPECT_EQ(late.next(), std::nullopt);
    EXPECT_EQ(driver.discoveries(), 2u);
}

TEST(ScriptedDriver, ConnectFailsForAnUnknownDeviceAndWithTheScriptedError)
{
    auto clock = std::make_shared<ManualClock>();
    ScriptedDriver driver(model::DriverKind::iosDeveloper);
    EXPECT_EQ(failureCode([&] { driver.connect(model::DeviceID { "ios:X" }, clock); }), PexilErrorCode::deviceNotFound);

    const auto phone = scriptedDescriptor("ios:00008110", model::DriverKind::iosDeveloper);
    driver.emit(DiscoveryEvent::appeared(phone));
    const auto untrusted = error(PexilErrorCode::notTrusted, "the iPhone does not trust this Mac");
    driver.setConnectFailure(phone.id, untrusted);
    try {
        driver.connect(phone.id, clock);
        ADD_FAILURE() << "connected";
    } catch (const model::PexilError& thrown) {
        EXPECT_EQ(thrown, untrusted);
    }
    EXPECT_EQ(driver.lastSession(phone.id), nullptr);

    driver.setConnectFailure(phone.id, std::nullopt);
    const auto session = driver.connect(phone.id, clock);
    EXPECT_EQ(session->descriptor(), phone);
    EXPECT_EQ(driver.connectAttempts(phone.id), 2u);
    EXPECT_EQ(driver.lastSession(phone.id), session);
}

TEST(ScriptedDriver, ConnectHookHoldsAConnectionAtAGate)
{
    auto clock = std::make_shared<ManualClock>();
    ScriptedDriver driver(model::DriverKind::iosSimulator);
    driver.emit(DiscoveryEvent::appeared(scriptedDescriptor(simID.rawValue, model::DriverKind::iosSimulator)));
    ScriptedGate gate;
    driver.setConnectHook([&](const model::DeviceID&) { gate.wait(); });

    platform::Task connecting([&] { return driver.connect(simID, clock); });
    ASSERT_TRUE(driver.waitUntil([&] { return driver.connectAttempts(simID) == 1; }));
    EXPECT_TRUE(driver.sessions(simID).empty());
    gate.open();
    EXPECT_NE(connecting.value(), nullptr);
    EXPECT_EQ(driver.sessions(simID).size(), 1u);
}

TEST_F(ScriptedSessionTest, AfterClosePerformFailsAndStreamsFinish)
{
    auto events = session->events();
    auto frames = session->frames();
    session->close();

    EXPECT_EQ(events.next(), std::nullopt);
    EXPECT_EQ(frames.next().has_value(), false);
    EXPECT_EQ(failureCode([&] { session->perform(action(Action::tap(normalizedPoint(), 1))); }),
        PexilErrorCode::deviceDisconnected);
    EXPECT_TRUE(session->calls().performed.empty()) << "no action runs after close";
    EXPECT_EQ(session->events().next(), std::nullopt) << "a stream asked for after close is already finished";
    EXPECT_TRUE(session->isClosed());
}

TEST_F(ScriptedSessionTest, LosingTheDeviceSendsTheReasonThenEndsTheEventStream)
{
    auto events = session->events();
    const auto reason = error(PexilErrorCode::deviceDisconnected, "the cable was pulled");
    session->disconnect(reason);

    EXPECT_EQ(events.next(), model::DeviceEvent::disconnected(reason));
    EXPECT_EQ(events.next(), std::nullopt);
    EXPECT_EQ(
        failureCode([&] { session->perform(action(Action::dismissKeyboard())); }), PexilErrorCode::deviceDisconnected);
    EXPECT_FALSE(session->isClosed()) << "closing is the engine's call";
}

TEST_F(ScriptedSessionTest, PerformRefusesTargetsThatShouldNotReachIt)
{
    const auto snapshot = session->elements(false);
    const auto elementTarget = [&](std::string snapshotID, std::string id) {
        return Target::element({ snapshotID, id });
    };
    model::ElementQuery query;
    query.text = "OK";

    const struct {
        const char* name;
        Target target;
        bool elementTargeting;
        PexilErrorCode code;
    } cases[] = {
        { "query", Target::query(query), true, PexilErrorCode::invalidRequest },
        { "pixels", Target::point({ 100, 200 }, model::CoordinateSpace::pixels()), true,
            PexilErrorCode::invalidRequest },
        { "element without targeting", elementTarget(snapshot.snapshotID, "ok"), false,
            PexilErrorCode::capabilityUnsupported },
        { "older snapshot", elementTarget("snap_old_1", "ok"), true, PexilErrorCode::staleElement },
        { "missing element", elementTarget(snapshot.snapshotID, "nope"), true, PexilErrorCode::targetNotFound },
    };
    for (const auto& c : cases) {
        auto capabilities = ScriptedSession::standardCapabilities();
        capabilities.elementTargeting = c.elementTargeting;
        session->setCapabilities(capabilities);
        EXPECT_EQ(failureCode([&] { session->perform(action(Action::tap(c.target, 1))); }), c.code) << c.name;
        EXPECT_EQ(failureCode([&] {
            session->perform(action(Action::drag(normalizedPoint(), c.target, 0, model::Speed::fast)));
        }),
            c.code)
            << c.name << " as a drag's end";
    }
    EXPECT_TRUE(session->calls().performed.empty());

    session->setCapabilities(ScriptedSession::standardCapabilities());
    EXPECT_NO_THROW(session->perform(action(Action::tap(elementTarget(snapshot.snapshotID, "ok"), 1))));
}

TEST_F(ScriptedSessionTest, PerformRefusesAPassedDeadlineAndTextItCannotType)
{
    const auto late = ResolvedAction(Action::dismissKeyboard(), clock->now().advanced(-1ns), ScreenWatcher::core);
    EXPECT_EQ(failureCode([&] { session->perform(late); }), PexilErrorCode::timeout);
    const auto now = ResolvedAction(Action::dismissKeyboard(), clock->now(), ScreenWatcher::core);
    EXPECT_EQ(failureCode([&] { session->perform(now); }), std::nullopt) << "a deadline of now has not passed";

    auto asciiOnly = ScriptedSession::standardCapabilities();
    asciiOnly.text.unicode = false;
    session->setCapabilities(asciiOnly);
    EXPECT_EQ(failureCode([&] { session->perform(action(Action::typeText("café", std::nullopt, false, false))); }),
        PexilErrorCode::capabilityUnsupported);
    const auto secretTyping = ResolvedAction(Action::typeText("", std::nullopt, false, false),
        clock->now().advanced(5s), std::make_shared<model::SecretText>("pässword"), ScreenWatcher::driver);
    EXPECT_EQ(failureCode([&] { session->perform(secretTyping); }), PexilErrorCode::capabilityUnsupported)
        << "the secret is what gets typed";
    EXPECT_EQ(session->calls().performed.size(), 1u);
}

TEST_F(ScriptedSessionTest, PerformRecordsActionsAndKeepsAClipboard)
{
    session->perform(action(Action::setClipboard("copied text")));
    clock->advance(2s);
    const auto read = session->perform(action(Action::getClipboard()));
    EXPECT_EQ(read.clipboardText, "copied text");
    EXPECT_EQ(read.completedAt, clock->now());

    const auto calls = session->calls();
    ASSERT_EQ(calls.performed.size(), 2u);
    EXPECT_EQ(calls.performed[0].action, Action::setClipboard("copied text"));
    EXPECT_EQ(calls.performed[1].watcher, ScreenWatcher::core);
}

TEST_F(ScriptedSessionTest, PerformHandlerCanHoldAnActionUntilTheTestLetsGo)
{
    ScriptedGate gate;
    session->setPerformHandler([&](const ResolvedAction&) {
        gate.wait();
        return driverkit::DriverActionResult { clock->now(), std::nullopt, "held by the test" };
    });
    platform::Task performing([&] { return session->perform(action(Action::tap(normalizedPoint(), 1))); });
    ASSERT_TRUE(session->waitUntil([&] { return session->calls().performed.size() == 1; }));
    EXPECT_FALSE(performing.isFinished());
    gate.open();
    EXPECT_EQ(performing.value().note, "held by the test");
}

TEST_F(ScriptedSessionTest, ElementsHonourVisibleOnlyAndTheTreeSource)
{
    const auto all = session->elements(false);
    const auto visible = session->elements(true);
    EXPECT_EQ(all.root.flattened().size(), 3u);
    ASSERT_EQ(visible.root.flattened().size(), 2u);
    EXPECT_EQ(visible.root.children[0].id, "ok");
    EXPECT_NE(all.snapshotID, visible.snapshotID);
    EXPECT_TRUE(all.snapshotID.starts_with("snap_"));
    EXPECT_EQ(session->latestSnapshotID(), visible.snapshotID);
    EXPECT_EQ(visible.source, model::TreeSource::accessibility);
    EXPECT_EQ(visible.display, session->display());

    auto blind = ScriptedSession::standardCapabilities();
    blind.tree = std::nullopt;
    blind.elementTargeting = false;
    blind.appList = false;
    session->setCapabilities(blind);
    EXPECT_EQ(failureCode([&] { session->elements(false); }), PexilErrorCode::capabilityUnsupported);
    EXPECT_EQ(failureCode([&] { session->installedApps(); }), PexilErrorCode::capabilityUnsupported);
}

TEST_F(ScriptedSessionTest, ScriptedFailuresLastUntilCleared)
{
    const auto broken = error(PexilErrorCode::actionFailed, "the runner crashed");
    session->setFailure(ScriptedSession::Operation::elements, broken);
    EXPECT_EQ(failureCode([&] { session->elements(false); }), PexilErrorCode::actionFailed);
    EXPECT_EQ(failureCode([&] { session->elements(true); }), PexilErrorCode::actionFailed);
    session->setFailure(ScriptedSession::Operation::elements, std::nullopt);
    EXPECT_EQ(failureCode([&] { session->elements(true); }), std::nullopt);
}

TEST_F(ScriptedSessionTest, PicturesGetFreshIDsAndTheCurrentDisplay)
{
    EXPECT_EQ(failureCode([&] { session->screenshot({}); }), PexilErrorCode::internalError) << "no picture was set";
    session->setPicture(driverkit::ImageFormat::png, { 1170, 2532 }, platform::Bytes { 0x89, 'P', 'N', 'G' });
    const auto first = session->screenshot({});
    clock->advance(1s);
    const auto second = session->screenshot({});
    EXPECT_NE(first.id, second.id);
    EXPECT_TRUE(first.id.starts_with("shot_"));
    EXPECT_EQ(second.capturedAt, clock->now());
    EXPECT_EQ(second.display, ScriptedSession::standardDisplay());
}

TEST_F(ScriptedSessionTest, ChangesAreAnnouncedOnEveryEventStream)
{
    auto first = session->events();
    auto second = session->events();
    auto capabilities = ScriptedSession::standardCapabilities();
    capabilities.screen.liveStream = false;
    session->setCapabilities(capabilities);
    auto display = ScriptedSession::standardDisplay();
    display.orientation = model::Orientation::landscapeLeft;
    session->setDisplay(display);

    for (auto* stream : { &first, &second }) {
        EXPECT_EQ(stream->next(), model::DeviceEvent::capabilitiesChanged(capabilities));
        EXPECT_EQ(stream->next(), model::DeviceEvent::displayChanged(display, clock->now()));
    }
    EXPECT_EQ(session->capabilities(), capabilities);
}

TEST_F(ScriptedSessionTest, FramesCountUpAndCarryTheDisplay)
{
    auto frames = session->frames();
    session->pushFrame();
    clock->advance(33ms);
    session->pushFrame();

    const auto first = frames.next();
    const auto second = frames.next();
    ASSERT_TRUE(first && second);
    EXPECT_LT(first->sequence, second->sequence);
    EXPECT_LT(first->presentedAt, second->presentedAt);
    EXPECT_EQ(second->display, session->display());
    EXPECT_NE(second->pixelBuffer, nullptr);
}

} // namespace
} // namespace pexil::testsupport
