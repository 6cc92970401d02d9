#include "PexilCore/ManagedDevice/ManagedDevice.h"

#include "PexilCore/EventBus.h"
#include "PexilDriverKit/CallerContext.h"

#include "support/ErrorTesting.h"
#include "support/ManualClock.h"
#include "support/Polling.h"
#include "support/ScriptedDriver.h"

#include "PexilPlatform/Task.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace pexil::core {
namespace {

using namespace std::chrono_literals;
using platform::ContinuousClock;
using testsupport::ManualClock;
using testsupport::refusalOf;
using testsupport::ScriptedDriver;
using testsupport::ScriptedGate;
using testsupport::ScriptedSession;
using testsupport::waitFor;

constexpr auto forever = std::chrono::nanoseconds(24h);

model::PexilError failure(model::PexilErrorCode code, std::string message)
{
    return model::PexilError(code, std::move(message), false, std::nullopt);
}

/// A small screen: a visible title and a hidden button.
model::UIElement screenTree()
{
    model::UIElement title;
    title.id = "title";
    title.role = model::ElementRole::text;
    title.label = "Inbox";
    title.isVisible = true;
    model::UIElement hidden;
    hidden.id = "hidden";
    hidden.role = model::ElementRole::button;
    hidden.label = "Archive";
    model::UIElement root;
    root.id = "root";
    root.isVisible = true;
    root.children = { title, hidden };
    return root;
}

model::ElementSnapshot storedTree(std::string id)
{
    return model::ElementSnapshot(std::move(id), ManualClock::defaultStart, model::TreeSource::vision,
        ScriptedSession::standardDisplay(), std::nullopt, screenTree());
}

driverkit::ResolvedAction action(model::Action what)
{
    return driverkit::ResolvedAction(
        std::move(what), model::HostTime { UINT64_MAX / 2 }, driverkit::ScreenWatcher::core);
}

driverkit::ResolvedAction clipboardAction()
{
    return action(model::Action::setClipboard("x"));
}

/// Holds a session's element reads at the start until the test opens the gate, and notes the window each read
/// was scoped to.
struct HeldReads {
    std::shared_ptr<ScriptedGate> gate = std::make_shared<ScriptedGate>();
    std::shared_ptr<std::atomic<int>> entered = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<std::mutex> mutex = std::make_shared<std::mutex>();
    std::shared_ptr<std::vector<std::optional<std::string>>> windows
        = std::make_shared<std::vector<std::optional<std::string>>>();

    void install(ScriptedSession& session) const
    {
        session.setElementsHook([gate = gate, entered = entered, mutex = mutex, windows = windows](bool) {
            {
                std::lock_guard lock(*mutex);
                windows->push_back(driverkit::WindowScope::app.get());
            }
            ++*entered;
            gate->wait();
        });
    }
    std::vector<std::optional<std::string>> seenWindows() const
    {
        std::lock_guard lock(*mutex);
        return *windows;
    }
};

/// Every screen-read notice of one device, collected in the background.
class ReadLog {
public:
    explicit ReadLog(ManagedDevice& device)
        : state_(std::make_shared<State>())
        , collector_([state = state_, stream = device.subscribeScreenReads()]() mutable {
            while (auto read = stream.next()) {
                std::lock_guard lock(state->mutex);
                state->reads.push_back(std::move(*read));
            }
        })
    {
    }

    /// The notices so far, once at least `count` have come.
    std::vector<ScreenRead> atLeast(std::size_t count) const
    {
        waitFor([&] { return reads().size() >= count; });
        return reads();
    }

private:
    struct State {
        std::mutex mutex;
        std::vector<ScreenRead> reads;
    };
    std::vector<ScreenRead> reads() const
    {
        std::lock_guard lock(state_->mutex);
        return state_->reads;
    }

    std::shared_ptr<State> state_;
    platform::Task<void> collector_;
};

/// What a read in the background gave.
struct ReadResult {
    std::optional<model::ElementSnapshot> snapshot;
    std::optional<model::PexilError> error;
};

class ManagedDeviceScreenTest : public ::testing::Test {
protected:
    void SetUp() override { makeDevice(16); }

    void TearDown() override
    {
        for (const auto& gate : gates)
            gate->open();
        if (device)
            device->retire();
    }

    /// A device that connects only when asked; each session shows screenTree() with the mail app in front.
    void makeDevice(std::int64_t history)
    {
        if (device)
            device->retire();
        DeviceManagerOptions options;
        options.autoConnect = false;
        options.snapshotHistory = history;
        const auto descriptor = testsupport::scriptedDescriptor(id.rawValue, driver->kind());
        driver->emit(driverkit::DiscoveryEvent::appeared(descriptor));
        driver->setSessionSetup([](ScriptedSession& session) { session.setTree(screenTree(), "com.example.mail"); });
        device = ManagedDevice::make(id, clock, options, bus, std::nullopt);
        device->addCandidate(0, driver, descriptor);
    }

    std::shared_ptr<ScriptedSession> connect()
    {
        device->connectedSession();
        return driver->lastSession(id);
    }

    HeldReads holdReads(ScriptedSession& session)
    {
        HeldReads held;
        held.install(session);
        gates.push_back(held.gate);
        return held;
    }

    std::shared_ptr<ScriptedGate> gate()
    {
        gates.push_back(std::make_shared<ScriptedGate>());
        return gates.back();
    }

    /// Reads in the background, scoped to `window` when one is given.
    std::unique_ptr<platform::Task<ReadResult>> readInBackground(bool visibleOnly,
        std::optional<std::chrono::nanoseconds> within = std::nullopt, std::optional<std::string> window = std::nullopt)
    {
        return std::make_unique<platform::Task<ReadResult>>([device = device, visibleOnly, within, window] {
            return driverkit::WindowScope::app.withValue(window, [&] {
                ReadResult result;
                try {
                    result.snapshot = device->snapshot(visibleOnly, within);
                } catch (const model::PexilError& error) {
                    result.error = error;
                }
                return result;
            });
        });
    }

    /// The id the next screen read gets: a probe of how many reads were counted so far.
    std::uint64_t nextReadID()
    {
        const auto id = device->beginPictureRead();
        device->pictureReadFailed(id);
        return id;
    }

    const model::DeviceID id { "ios:SCREEN-1" };
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<ScriptedDriver> driver = std::make_shared<ScriptedDriver>(model::DriverKind::iosSimulator);
    std::shared_ptr<EventBus> bus = std::make_shared<EventBus>(clock);
    std::shared_ptr<ManagedDevice> device;
    std::vector<std::shared_ptr<ScriptedGate>> gates;
};

// MARK: - Actions and the screen epoch

TEST_F(ManagedDeviceScreenTest, ActionsAndAlertPressesMoveTheEpochWhetherTheySucceedOrFail)
{
    struct Case {
        std::string name;
        bool alert;
        std::optional<model::PexilErrorCode> failsWith;
    };
    const std::vector<Case> cases {
        { "action", false, std::nullopt },
        { "failed action", false, model::PexilErrorCode::timeout },
        { "alert press", true, std::nullopt },
        { "failed alert press", true, model::PexilErrorCode::targetNotFound },
    };
    for (const Case& c : cases) {
        makeDevice(16);
        const auto session = connect();
        const auto epoch = device->epoch();
        const auto signals = device->changes().value();
        const auto release = gate();
        session->setPerformHandler([release, code = c.failsWith](const driverkit::ResolvedAction&) {
            release->wait();
            if (code)
                throw failure(*code, "the runner did not answer");
            return driverkit::DriverActionResult { model::HostTime { 5 }, std::nullopt, std::nullopt };
        });
        // The alert press fails when the alert has no such button.
        if (c.alert)
            session->setSystemAlert(model::SystemAlert { "Allow access?",
                c.failsWith ? std::vector<std::string> { "Deny" } : std::vector<std::string> { "Allow" } });

        platform::Task<std::optional<model::PexilErrorCode>> caller([device = device, alert = c.alert] {
            try {
                if (alert)
                    device->pressAlertButton("Allow");
                else
                    device->perform(clipboardAction());
            } catch (const model::PexilError& error) {
                return std::optional(error.code);
            }
            return std::optional<model::PexilErrorCode>();
        });
        if (!c.alert) {
            // While the action runs the device reads as busy and the epoch has not moved yet.
            ASSERT_TRUE(session->waitUntil([&] { return session->calls().performed.size() == 1; })) << c.name;
            EXPECT_EQ(device->info().state, DeviceState::busy) << c.name;
            EXPECT_EQ(device->epoch(), epoch) << c.name;
        }
        release->open();
        EXPECT_EQ(caller.value(), c.failsWith) << c.name;

        EXPECT_EQ(device->epoch(), epoch + 1) << c.name;
        EXPECT_EQ(device->info().state, DeviceState::ready) << c.name;
        EXPECT_GT(device->changes().value(), signals) << c.name;
        EXPECT_EQ(device->session(), session) << c.name << ": only a lost device drops the session";
    }
}

TEST_F(ManagedDeviceScreenTest, ActionThatLosesTheDeviceDropsItsSession)
{
    const auto session = connect();
    const auto epoch = device->epoch();
    const auto lost = failure(model::PexilErrorCode::deviceDisconnected, "the cable was pulled");
    session->setPerformHandler(
        [lost](const driverkit::ResolvedAction&) -> driverkit::DriverActionResult { throw lost; });

    EXPECT_EQ(refusalOf([&] { device->perform(clipboardAction()); }), lost);
    EXPECT_EQ(device->session(), nullptr);
    EXPECT_EQ(device->info().lastError, lost);
    EXPECT_EQ(device->info().state, DeviceState::disconnected);
    // One step for the action and one for the dropped session.
    EXPECT_EQ(device->epoch(), epoch + 2);
    EXPECT_TRUE(session->waitUntil([&] { return session->isClosed(); }));
}

TEST_F(ManagedDeviceScreenTest, WithoutASessionNothingIsCountedAndTheConnectFailureIsThrown)
{
    const auto refused = failure(model::PexilErrorCode::notTrusted, "the phone does not trust this computer");
    driver->setConnectFailure(id, refused);
    const std::vector<std::pair<std::string, std::function<void()>>> operations {
        { "perform", [&] { device->perform(clipboardAction()); } },
        { "alert press", [&] { device->pressAlertButton("Allow"); } },
        { "screenshot", [&] { device->screenshot({}); } },
        { "tree read", [&] { device->snapshot(true, 1s); } },
    };
    for (const auto& [name, operation] : operations) {
        EXPECT_EQ(refusalOf(operation), refused) << name;
        EXPECT_EQ(device->epoch(), 0u) << name;
        EXPECT_NE(device->info().state, DeviceState::busy) << name;
    }
    EXPECT_EQ(nextReadID(), 1u) << "no tree read was started";
}

TEST_F(ManagedDeviceScreenTest, RotationRefreshesTheDisplayOnlyWhileItsSessionServes)
{
    model::DisplayInfo turned = ScriptedSession::standardDisplay();
    std::swap(turned.pixelSize.width, turned.pixelSize.height);
    const auto rotate = action(model::Action::rotate(model::Orientation::landscapeLeft));

    // The session that turned still serves: its new display is kept.
    auto session = connect();
    session->setPerformHandler([session = session.get(), turned](const driverkit::ResolvedAction&) {
        session->setDisplaySilently(turned);
        return driverkit::DriverActionResult { model::HostTime { 5 }, std::nullopt, std::nullopt };
    });
    device->perform(rotate);
    EXPECT_EQ(device->info().display->pixelSize, turned.pixelSize);

    // The session was lost while it turned: the display of a gone session is not taken.
    makeDevice(16);
    session = connect();
    session->setPerformHandler(
        [session = session.get(), device = device.get(), turned](const driverkit::ResolvedAction&) {
            session->setDisplaySilently(turned);
            session->disconnect(failure(model::PexilErrorCode::deviceDisconnected, "gone"));
            waitFor([&] { return device->session() == nullptr; });
            return driverkit::DriverActionResult { model::HostTime { 5 }, std::nullopt, std::nullopt };
        });
    device->perform(rotate);
    EXPECT_EQ(device->info().display->pixelSize, ScriptedSession::standardDisplay().pixelSize);
}

TEST_F(ManagedDeviceScreenTest, ARotationWhoseDisplayCannotBeReadAgainStillSucceedsAndIsPublished)
{
    const auto session = connect();
    device->announceAppeared();
    session->setFailure(ScriptedSession::Operation::display,
        failure(model::PexilErrorCode::internalError, "the display is not answering"));
    const auto epoch = device->epoch();

    EXPECT_NO_THROW(device->perform(action(model::Action::rotate(model::Orientation::landscapeLeft))));
    EXPECT_EQ(device->epoch(), epoch + 1);
    EXPECT_EQ(device->info().display->pixelSize, ScriptedSession::standardDisplay().pixelSize)
        << "the old display stays";
    // The view after the action (no longer busy) was published.
    ASSERT_TRUE(device->lastPublished().has_value());
    EXPECT_EQ(device->lastPublished()->state, DeviceState::ready);
}

TEST_F(ManagedDeviceScreenTest, ATreeThatNamesAnotherAppInFrontPublishesTheChange)
{
    connect();
    device->announceAppeared();
    ASSERT_EQ(device->lastPublished()->foregroundAppID, std::nullopt);

    // The read has ended, and so has its publish, when the snapshot is handed back.
    device->snapshot(true, std::nullopt);
    EXPECT_EQ(device->foreground().appID, "com.example.mail");
    ASSERT_TRUE(device->lastPublished().has_value());
    EXPECT_EQ(device->lastPublished()->foregroundAppID, "com.example.mail");
}

TEST_F(ManagedDeviceScreenTest, ScreenshotsLeaveTheEpochAloneAndReportALostDevice)
{
    struct Case {
        std::string name;
        std::optional<model::PexilError> error;
        bool sessionKept;
    };
    const std::vector<Case> cases {
        { "picture", std::nullopt, true },
        { "failed picture", failure(model::PexilErrorCode::timeout, "no frame came"), true },
        { "lost device", failure(model::PexilErrorCode::deviceDisconnected, "the cable was pulled"), false },
    };
    for (const Case& c : cases) {
        makeDevice(16);
        const auto session = connect();
        session->setPicture(driverkit::ImageFormat::png, model::Size { 4, 8 }, platform::Bytes { 1, 2, 3 });
        session->setFailure(ScriptedSession::Operation::screenshot, c.error);
        const auto epoch = device->epoch();
        if (c.error)
            EXPECT_EQ(refusalOf([&] { device->screenshot({}); }), *c.error) << c.name;
        else
            EXPECT_EQ(device->screenshot({}).data, (platform::Bytes { 1, 2, 3 })) << c.name;
        EXPECT_EQ(device->session() == session, c.sessionKept) << c.name;
        EXPECT_EQ(device->epoch(), c.sessionKept ? epoch : epoch + 1) << c.name << ": only a dropped session counts";
    }
}

// MARK: - Shared tree reads

TEST_F(ManagedDeviceScreenTest, ReadersOfTheSameScreenShareOneRead)
{
    const auto session = connect();
    const auto held = holdReads(*session);
    ReadLog log(*device);
    clock->set(model::HostTime { 2'000'000'000'000 });

    auto first = readInBackground(true);
    waitFor([&] { return held.entered->load() == 1; });

    // A second reader of the same epoch, mode and window joins; with no time left it gives up without a read of
    // its own.
    const auto late = refusalOf([&] { device->snapshot(true, 0ns); });
    EXPECT_EQ(late.code, model::PexilErrorCode::timeout);
    EXPECT_EQ(late.message, "device ios:SCREEN-1's element tree did not come in time");
    EXPECT_TRUE(late.retryable);
    EXPECT_EQ(late.details, (std::map<std::string, std::string> { { "busy", "false" } }));
    EXPECT_EQ(nextReadID(), 2u) << "the joining reader started no read";

    clock->set(model::HostTime { 3'000'000'000'000 });
    held.gate->open();
    const ReadResult read = first->value();
    ASSERT_TRUE(read.snapshot);
    EXPECT_EQ(session->calls().elementReads, std::vector<bool> { true });
    EXPECT_EQ(read.snapshot->root.children.size(), 1u) << "visible elements only";

    // One began and one ended for the read, around the probe's pair; `at` comes from the engine clock.
    const auto reads = log.atLeast(4);
    ASSERT_EQ(reads.size(), 4u);
    EXPECT_EQ(reads[0].id, 1u);
    EXPECT_TRUE(reads[0].phase.is<ScreenRead::Began>());
    EXPECT_EQ(reads[0].at, (model::HostTime { 2'000'000'000'000 }));
    EXPECT_EQ(reads[0].device, id);
    EXPECT_EQ(reads[3].id, 1u);
    ASSERT_TRUE(reads[3].phase.is<ScreenRead::Ended>());
    EXPECT_EQ(reads[3].phase.getIf<ScreenRead::Ended>()->_0, read.snapshot);
    EXPECT_EQ(reads[3].at, (model::HostTime { 3'000'000'000'000 }));

    // The history holds the read; a new call of snapshot reads again.
    EXPECT_EQ(device->unchangedSnapshot(), read.snapshot);
    const auto fresh = device->freshSnapshot(1h);
    ASSERT_TRUE(fresh);
    EXPECT_EQ(fresh->first, *read.snapshot);
    EXPECT_EQ(fresh->second, std::nullopt);
    EXPECT_NE(device->snapshot(true, std::nullopt).snapshotID, read.snapshot->snapshotID);
    EXPECT_EQ(session->calls().elementReads.size(), 2u);
}

TEST_F(ManagedDeviceScreenTest, ReadGoesOnAfterEveryReaderGaveUp)
{
    const auto session = connect();
    const auto held = holdReads(*session);
    const auto epoch = device->epoch();

    EXPECT_EQ(refusalOf([&] { device->snapshot(true, 0ns); }).details.at("busy"), "false");
    waitFor([&] { return held.entered->load() == 1; });
    // A later reader of the same screen joins the read that is still running.
    EXPECT_EQ(refusalOf([&] { device->snapshot(true, 0ns); }).details.at("busy"), "false");
    EXPECT_EQ(nextReadID(), 2u);
    EXPECT_EQ(device->unchangedSnapshot(), std::nullopt);

    held.gate->open();
    waitFor([&] { return device->unchangedSnapshot().has_value(); });
    EXPECT_EQ(device->unchangedSnapshot()->snapshotID, session->latestSnapshotID());
    EXPECT_EQ(device->epoch(), epoch);
    EXPECT_EQ(session->calls().elementReads.size(), 1u);
}

TEST_F(ManagedDeviceScreenTest, CancelledReaderStopsWaitingWhileTheReadGoesOn)
{
    const auto session = connect();
    const auto held = holdReads(*session);
    auto reader = readInBackground(true);
    reader->cancel();
    const ReadResult result = reader->value();
    ASSERT_TRUE(result.error);
    EXPECT_EQ(*result.error,
        model::PexilError(model::PexilErrorCode::cancelled, "cancelled while reading device ios:SCREEN-1's screen",
            false, std::nullopt));

    held.gate->open();
    waitFor([&] { return device->unchangedSnapshot().has_value(); });
    EXPECT_EQ(device->unchangedSnapshot()->snapshotID, session->latestSnapshotID());
}

TEST_F(ManagedDeviceScreenTest, ReaderOfAnotherScreenOrKindWaitsForTheReadInFlightThenReadsAgain)
{
    struct Case {
        std::string name;
        bool visibleOnly;
        std::optional<std::string> window;
        bool actFirst;
    };
    const std::vector<Case> cases {
        { "full tree", false, std::nullopt, false },
        { "other window", true, "com.example.maps", false },
        { "screen changed by an action", true, std::nullopt, true },
    };
    for (const Case& c : cases) {
        makeDevice(16);
        const auto session = connect();
        const auto held = holdReads(*session);
        auto first = readInBackground(true);
        waitFor([&] { return held.entered->load() == 1; });
        if (c.actFirst) {
            device->perform(clipboardAction());
            EXPECT_TRUE(device->earlierReadInFlight()) << c.name;
        } else {
            EXPECT_FALSE(device->earlierReadInFlight()) << c.name;
        }

        const auto busy = refusalOf(
            [&] { driverkit::WindowScope::app.withValue(c.window, [&] { device->snapshot(c.visibleOnly, 0ns); }); });
        EXPECT_EQ(busy.code, model::PexilErrorCode::timeout) << c.name;
        EXPECT_EQ(busy.message, "device ios:SCREEN-1 was still reading an earlier screen when the limit passed")
            << c.name;
        EXPECT_TRUE(busy.retryable) << c.name;
        EXPECT_EQ(busy.details, (std::map<std::string, std::string> { { "busy", "true" } })) << c.name;

        auto second = readInBackground(c.visibleOnly, std::nullopt, c.window);
        held.gate->open();
        const ReadResult firstRead = first->value();
        const ReadResult secondRead = second->value();
        ASSERT_TRUE(firstRead.snapshot && secondRead.snapshot) << c.name;
        EXPECT_NE(secondRead.snapshot->snapshotID, firstRead.snapshot->snapshotID) << c.name;
        EXPECT_EQ(session->calls().elementReads, (std::vector<bool> { true, c.visibleOnly })) << c.name;
        EXPECT_EQ(held.seenWindows(), (std::vector<std::optional<std::string>> { std::nullopt, c.window })) << c.name;
        EXPECT_FALSE(device->earlierReadInFlight()) << c.name;
        if (c.actFirst) {
            // The read of the earlier screen is kept with its start epoch and is never current.
            EXPECT_FALSE(device->unchanged(firstRead.snapshot->snapshotID)) << c.name;
            EXPECT_TRUE(device->unchanged(secondRead.snapshot->snapshotID)) << c.name;
        }
    }
}

TEST_F(ManagedDeviceScreenTest, LimitCountsTheTimeSpentConnecting)
{
    const auto connecting = gate();
    const auto held = HeldReads {};
    gates.push_back(held.gate);
    driver->setConnectHook([connecting](const model::DeviceID&) { connecting->wait(); });
    driver->setSessionSetup([held](ScriptedSession& session) {
        session.setTree(screenTree(), "com.example.mail");
        held.install(session);
    });
    constexpr auto limit = 200ms;
    const auto began = ContinuousClock::now();
    auto reader = readInBackground(true, limit);
    ASSERT_TRUE(driver->waitUntil([&] { return driver->connectAttempts(id) == 1; }));
    // The connection takes longer than the whole limit.
    waitFor([&] { return ContinuousClock::now() - began > limit; });
    connecting->open();
    const auto connected = ContinuousClock::now();

    const ReadResult result = reader->value();
    const auto gaveUp = ContinuousClock::now();
    ASSERT_TRUE(result.error);
    EXPECT_EQ(result.error->message, "device ios:SCREEN-1's element tree did not come in time");
    EXPECT_LT(gaveUp - connected, limit) << "the limit was measured from the end of the connection";

    // The read itself goes on and is stored when it ends.
    held.gate->open();
    waitFor([&] { return device->unchangedSnapshot().has_value(); });
}

TEST_F(ManagedDeviceScreenTest, FailedReadStoresNothingAndALostDeviceDropsTheSession)
{
    struct Case {
        std::string name;
        model::PexilError error;
        bool sessionKept;
    };
    const std::vector<Case> cases {
        { "driver failure", failure(model::PexilErrorCode::runnerUnavailable, "the runner crashed"), true },
        { "lost device", failure(model::PexilErrorCode::deviceDisconnected, "the cable was pulled"), false },
    };
    for (const Case& c : cases) {
        makeDevice(16);
        const auto session = connect();
        ReadLog log(*device);
        session->setFailure(ScriptedSession::Operation::elements, c.error);
        EXPECT_EQ(refusalOf([&] { device->snapshot(true, 10s); }), c.error) << c.name;
        EXPECT_EQ(device->unchangedSnapshot(), std::nullopt) << c.name;
        EXPECT_EQ(device->session() == session, c.sessionKept) << c.name;
        const auto reads = log.atLeast(2);
        ASSERT_TRUE(reads[1].phase.is<ScreenRead::Ended>()) << c.name;
        EXPECT_EQ(reads[1].phase.getIf<ScreenRead::Ended>()->_0, std::nullopt) << c.name;
    }
}

TEST_F(ManagedDeviceScreenTest, ReadOfADroppedSessionEndsWithoutTouchingTheNewOne)
{
    const auto first = connect();
    const auto held = holdReads(*first);
    auto oldRead = readInBackground(true);
    waitFor([&] { return held.entered->load() == 1; });

    // The first session is lost; a new reader connects again and reads on its own.
    first->setPerformHandler([](const driverkit::ResolvedAction&) -> driverkit::DriverActionResult {
        throw failure(model::PexilErrorCode::deviceDisconnected, "gone");
    });
    EXPECT_THROW(device->perform(clipboardAction()), model::PexilError);
    ASSERT_TRUE(first->waitUntil([&] { return first->isClosed(); }));
    const auto fresh = device->snapshot(true, 10s);
    const auto second = driver->lastSession(id);
    ASSERT_NE(second, first);
    EXPECT_EQ(fresh.snapshotID, second->latestSnapshotID());

    // The old read fails on its closed session; that report does not drop the session now serving.
    held.gate->open();
    const ReadResult old = oldRead->value();
    ASSERT_TRUE(old.error);
    EXPECT_EQ(old.error->code, model::PexilErrorCode::deviceDisconnected);
    EXPECT_EQ(device->session(), second);
    EXPECT_EQ(device->unchangedSnapshot(), fresh);
}

TEST_F(ManagedDeviceScreenTest, WindowScopedReadsStayWithTheirWindow)
{
    const auto session = connect();
    const auto unscoped = device->snapshot(true, std::nullopt);
    EXPECT_EQ(device->foreground().appID, "com.example.mail");

    session->setTree(screenTree(), "com.example.maps");
    const auto scoped = driverkit::WindowScope::app.withValue(
        std::optional<std::string>("com.example.maps"), [&] { return device->snapshot(true, std::nullopt); });

    EXPECT_EQ(device->foreground().appID, "com.example.mail") << "a scoped read does not move the app in front";
    EXPECT_EQ(device->unchangedSnapshot(), unscoped);
    EXPECT_EQ(driverkit::WindowScope::app.withValue(
                  std::optional<std::string>("com.example.maps"), [&] { return device->unchangedSnapshot(); }),
        scoped);
    EXPECT_EQ(driverkit::WindowScope::app.withValue(
                  std::optional<std::string>("com.example.notes"), [&] { return device->unchangedSnapshot(); }),
        std::nullopt);
    // unchanged(since:) looks in every scope.
    EXPECT_TRUE(device->unchanged(scoped.snapshotID));
}

TEST_F(ManagedDeviceScreenTest, TreeNamesTheAppInFrontUnlessAPictureTreeWouldOverruleAKnownApp)
{
    struct Case {
        std::string name;
        model::TreeSource source;
        std::optional<std::string> known;
        std::string expected;
        double confidence;
    };
    const std::vector<Case> cases {
        { "accessibility tree over a known app", model::TreeSource::accessibility, "com.example.known",
            "com.example.mail", 1 },
        { "picture tree over a known app", model::TreeSource::vision, "com.example.known", "com.example.known", 0.5 },
        { "picture tree with no app known", model::TreeSource::vision, std::nullopt, "com.example.mail", 0.5 },
    };
    for (const Case& c : cases) {
        auto capabilities = ScriptedSession::standardCapabilities();
        capabilities.tree = c.source;
        driver->setSessionCapabilities(capabilities);
        makeDevice(16);
        const auto session = connect();
        if (c.known) {
            session->emit(model::DeviceEvent::foregroundAppChanged(c.known, clock->now()));
            waitFor([&] { return device->foreground().appID == c.known; });
        }
        device->snapshot(true, std::nullopt);
        EXPECT_EQ(device->foreground().appID, c.expected) << c.name;
        EXPECT_EQ(device->foreground().confidence, c.confidence) << c.name;
    }
}

// MARK: - Picture reads and remembered trees

TEST_F(ManagedDeviceScreenTest, PictureReadsAreAnnouncedAndShareTheReadCounter)
{
    connect();
    ReadLog log(*device);
    device->snapshot(true, std::nullopt);
    clock->set(model::HostTime { 4'000'000'000'000 });
    const auto kept = device->beginPictureRead();
    const auto failed = device->beginPictureRead();
    EXPECT_EQ(kept, 2u);
    EXPECT_EQ(failed, 3u);
    const auto tree = storedTree("picture-1");
    device->remember(tree, device->epoch(), "built from a picture", kept);
    device->pictureReadFailed(failed);

    const auto reads = log.atLeast(6);
    ASSERT_EQ(reads.size(), 6u);
    EXPECT_EQ(reads[2].id, kept);
    EXPECT_TRUE(reads[2].phase.is<ScreenRead::Began>());
    EXPECT_EQ(reads[2].at, (model::HostTime { 4'000'000'000'000 }));
    EXPECT_EQ(reads[4].id, kept);
    ASSERT_TRUE(reads[4].phase.is<ScreenRead::Ended>());
    EXPECT_EQ(reads[4].phase.getIf<ScreenRead::Ended>()->_0, tree);
    EXPECT_EQ(reads[5].id, failed);
    ASSERT_TRUE(reads[5].phase.is<ScreenRead::Ended>());
    EXPECT_EQ(reads[5].phase.getIf<ScreenRead::Ended>()->_0, std::nullopt);

    const auto fresh = device->freshSnapshot(1h);
    ASSERT_TRUE(fresh);
    EXPECT_EQ(fresh->first, tree);
    EXPECT_EQ(fresh->second, "built from a picture");
}

TEST_F(ManagedDeviceScreenTest, RememberedTreeOfAnEarlierEpochIsNeverCurrent)
{
    connect();
    const auto noted = device->epoch();
    device->perform(clipboardAction());
    device->remember(storedTree("picture-1"), noted, "built from a picture", std::nullopt);
    EXPECT_EQ(device->freshSnapshot(1h), std::nullopt);
    EXPECT_EQ(device->unchangedSnapshot(), std::nullopt);
    EXPECT_FALSE(device->unchanged("picture-1"));

    // Without an epoch it counts for the current screen.
    device->remember(storedTree("picture-2"), std::nullopt, std::nullopt, std::nullopt);
    EXPECT_EQ(device->unchangedSnapshot(), storedTree("picture-2"));
}

// MARK: - Queries

TEST_F(ManagedDeviceScreenTest, ActionMakesEveryEarlierSnapshotStale)
{
    connect();
    const auto first = device->snapshot(true, std::nullopt);
    const auto second = device->snapshot(false, std::nullopt);
    EXPECT_EQ(device->unchangedSnapshot(), second);
    EXPECT_TRUE(device->freshSnapshot(1h));
    EXPECT_EQ(device->freshSnapshot(-1ns), std::nullopt) << "older than the age allowed";
    EXPECT_TRUE(device->unchanged(first.snapshotID)) << "both reads of one epoch stay";

    device->perform(clipboardAction());
    EXPECT_EQ(device->freshSnapshot(1h), std::nullopt);
    EXPECT_EQ(device->unchangedSnapshot(), std::nullopt);
    EXPECT_FALSE(device->unchanged(first.snapshotID));
    EXPECT_FALSE(device->unchanged(second.snapshotID));
    EXPECT_FALSE(device->unchanged("snap_never_read"));
}

TEST_F(ManagedDeviceScreenTest, SeenScreenNeedsATreeReadAfterTheScreenSettledInTheSameEpoch)
{
    const ScreenSignature signature { 2, 2, { 0, 64, 128, 255 } };
    struct Case {
        std::string name;
        std::int64_t epochShift;
        bool settledAfterTheRead;
        bool seen;
    };
    const std::vector<Case> cases {
        { "settled, then read", 0, false, true },
        { "read began before the screen settled", 0, true, false },
        { "settled in another epoch", -1, false, false },
    };
    for (const Case& c : cases) {
        makeDevice(16);
        connect();
        EXPECT_EQ(device->seenScreen(), std::nullopt) << c.name << ": nothing settled yet";
        const auto settledAt = ContinuousClock::now();
        device->setSettledScreen(ManagedDevice::SettledScreen {
            signature, device->epoch() + c.epochShift, c.settledAfterTheRead ? settledAt + 1h : settledAt });
        const auto read = device->snapshot(true, std::nullopt);
        const auto seen = device->seenScreen();
        EXPECT_EQ(seen.has_value(), c.seen) << c.name;
        if (seen) {
            EXPECT_EQ(seen->first, read) << c.name;
            EXPECT_EQ(seen->second, signature) << c.name;
        }
    }
}

TEST_F(ManagedDeviceScreenTest, MovingAreaHoldsForTheSameGridWhileItIsYoung)
{
    const model::Rect area { { 0.1, 0.2 }, { 0.3, 0.4 } };
    const ScreenSignature eightBySixteen { 8, 16, {} };
    struct Case {
        std::string name;
        ScreenSignature on;
        std::chrono::nanoseconds age;
        bool found;
    };
    const std::vector<Case> cases {
        { "same grid, young", eightBySixteen, 119s, true },
        { "same grid, too old", eightBySixteen, 121s, false },
        { "other grid", ScreenSignature { 16, 8, {} }, 0s, false },
    };
    EXPECT_EQ(device->movingArea(eightBySixteen, 120s), std::nullopt) << "nothing recorded";
    for (const Case& c : cases) {
        device->setMovingArea(ManagedDevice::MovingArea { area, 8, 16, ContinuousClock::now() - c.age });
        EXPECT_EQ(device->movingArea(c.on, 120s), c.found ? std::optional(area) : std::nullopt) << c.name;
    }
    device->setMovingArea(std::nullopt);
    EXPECT_EQ(device->movingArea(eightBySixteen, 120s), std::nullopt) << "cleared";
}

TEST_F(ManagedDeviceScreenTest, SlowTreeMarksFollowTheAppInFront)
{
    // Before any app is known, marks are kept under the empty key.
    device->markTreeSlow("", true);
    EXPECT_TRUE(device->treeIsSlow(1h));

    connect();
    device->snapshot(true, std::nullopt); // The mail app is in front now.
    EXPECT_FALSE(device->treeIsSlow(1h)) << "the mark is another app's";
    device->markTreeSlow("com.example.mail", true);
    EXPECT_TRUE(device->treeIsSlow(1h));
    device->markTreeSlow("com.example.mail", false);
    EXPECT_FALSE(device->treeIsSlow(1h));

    // A mark older than the memory is forgotten.
    device->markTreeSlow("com.example.mail", true);
    EXPECT_FALSE(device->treeIsSlow(-1ns));
    EXPECT_FALSE(device->treeIsSlow(1h)) << "the old mark was dropped";
}

TEST_F(ManagedDeviceScreenTest, TreeTookLongReportsTheLastReadOfTheAppInFront)
{
    const auto session = connect();
    EXPECT_EQ(device->treeTookLong(-1ns, 1h), std::nullopt) << "no read yet";
    device->snapshot(true, std::nullopt);
    const auto took = device->treeTookLong(-1ns, 1h);
    ASSERT_TRUE(took);
    EXPECT_GE(*took, 0ns);
    EXPECT_EQ(device->treeTookLong(1h, 1h), std::nullopt) << "not over the bound";
    EXPECT_EQ(device->treeTookLong(-1ns, -1ns), std::nullopt) << "ended too long ago";

    // A tree that names no app is timed under the app the device knows.
    session->setTree(screenTree(), std::nullopt);
    session->emit(model::DeviceEvent::foregroundAppChanged("com.example.maps", clock->now()));
    waitFor([&] { return device->foreground().appID == "com.example.maps"; });
    EXPECT_EQ(device->treeTookLong(-1ns, 1h), std::nullopt);
    device->snapshot(true, std::nullopt);
    EXPECT_TRUE(device->treeTookLong(-1ns, 1h));
}

TEST_F(ManagedDeviceScreenTest, SnapshotHistoryKeepsItsBound)
{
    struct Case {
        std::int64_t bound;
        int stored;
    };
    for (const Case& c : std::vector<Case> { { 16, 17 }, { 2, 3 }, { 0, 1 } }) {
        makeDevice(c.bound);
        for (int i = 1; i <= c.stored; ++i)
            device->remember(storedTree("tree-" + std::to_string(i)), std::nullopt, std::nullopt, std::nullopt);
        const int oldestKept = c.stored - static_cast<int>(c.bound) + 1;
        for (int i = 1; i <= c.stored; ++i)
            EXPECT_EQ(device->unchanged("tree-" + std::to_string(i)), i >= oldestKept)
                << "bound " << c.bound << ", tree " << i;
        EXPECT_EQ(device->unchangedSnapshot().has_value(), c.bound > 0) << "bound " << c.bound;
    }
}

} // namespace
} // namespace pexil::core
