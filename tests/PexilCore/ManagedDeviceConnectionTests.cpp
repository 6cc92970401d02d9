#include "PexilCore/ManagedDevice/ManagedDevice.h"

#include "PexilCore/EventBus.h"

#include "support/ErrorTesting.h"
#include "support/ManualClock.h"
#include "support/Polling.h"
#include "support/ScriptedDriver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

namespace pexil::core {
namespace {

using namespace std::chrono_literals;
using model::DriverKind;
using model::PexilErrorCode;
using model::Transport;
using testsupport::ManualClock;
using testsupport::refusalOf;
using testsupport::scriptedDescriptor;
using testsupport::ScriptedDriver;
using testsupport::ScriptedGate;
using testsupport::ScriptedSession;
using testsupport::waitFor;

model::PexilError failure(PexilErrorCode code, std::string message, bool retryable = false)
{
    return model::PexilError(code, std::move(message), retryable, std::nullopt, {});
}

model::DeviceDescriptor described(const std::string& rawID, DriverKind kind, std::vector<Transport> transports)
{
    model::DeviceDescriptor descriptor = scriptedDescriptor(rawID, kind);
    descriptor.transports = std::move(transports);
    return descriptor;
}

/// Whether a session of `driver`, its newest one, serves the device.
bool servedBy(const ManagedDevice& device, const ScriptedDriver& driver)
{
    const auto session = device.session();
    return session != nullptr && session == driver.lastSession(device.id());
}

/// A session whose events reach the device only when the device's event follower is ready for them, so that a test
/// knows when an event has been handled: `deliver` returns once the follower has come back for the next one.
class HandoffSession final : public driverkit::DeviceSession {
public:
    explicit HandoffSession(model::DeviceDescriptor descriptor)
        : descriptor_(std::move(descriptor))
    {
    }

    model::DeviceDescriptor descriptor() override { return descriptor_; }
    model::Capabilities capabilities() override { return ScriptedSession::standardCapabilities(); }
    model::DisplayInfo display() override { return ScriptedSession::standardDisplay(); }
    driverkit::DriverActionResult perform(const driverkit::ResolvedAction&) override { return {}; }
    driverkit::Screenshot screenshot(const driverkit::ScreenshotOptions&) override { throw unsupported(); }
    model::ElementSnapshot elements(bool) override { throw unsupported(); }
    platform::AsyncStream<driverkit::Frame> frames() override
    {
        auto [stream, continuation] = platform::AsyncStream<driverkit::Frame>::makeStream();
        continuation.finish();
        return std::move(stream);
    }
    platform::AsyncStream<model::DeviceEvent> events() override
    {
        // Nothing is buffered: an event is taken only by a reader waiting for it.
        auto [stream, continuation] = platform::AsyncStream<model::DeviceEvent>::makeStream(
            platform::AsyncStreamBufferingPolicy::bufferingOldest(0));
        std::lock_guard lock(mutex_);
        continuation_.emplace(std::move(continuation));
        return std::move(stream);
    }
    model::DeviceHealth health() override { return {}; }
    std::vector<model::InstalledApp> installedApps() override { return {}; }
    void releaseAllInput() override { }
    void close() override { finish(); }

    /// Hands `event` to the follower, then a harmless log event, so that `event` has been handled on return.
    void deliver(const model::DeviceEvent& event)
    {
        offer(event);
        offer(model::DeviceEvent::log("debug", "handed over"));
    }
    /// Ends the event stream.
    void finish()
    {
        std::lock_guard lock(mutex_);
        if (continuation_)
            continuation_->finish();
    }

private:
    static model::PexilError unsupported() { return failure(PexilErrorCode::capabilityUnsupported, "not scripted"); }

    void offer(const model::DeviceEvent& event)
    {
        std::optional<platform::AsyncStream<model::DeviceEvent>::Continuation> continuation;
        {
            std::lock_guard lock(mutex_);
            continuation = continuation_;
        }
        ASSERT_TRUE(continuation) << "the device never asked for events";
        waitFor([&] {
            const auto result = continuation->yield(event).value;
            EXPECT_FALSE(
                std::holds_alternative<platform::AsyncStream<model::DeviceEvent>::YieldResult::Terminated>(result));
            return !std::holds_alternative<platform::AsyncStream<model::DeviceEvent>::YieldResult::Dropped>(result);
        });
    }

    const model::DeviceDescriptor descriptor_;
    std::mutex mutex_;
    std::optional<platform::AsyncStream<model::DeviceEvent>::Continuation> continuation_;
};

/// A driver that opens a new HandoffSession on every connect.
class HandoffDriver final : public driverkit::DeviceDriver {
public:
    model::DriverKind kind() const override { return DriverKind::iosSimulator; }
    platform::AsyncStream<driverkit::DiscoveryEvent> discover() override
    {
        auto [stream, continuation] = platform::AsyncStream<driverkit::DiscoveryEvent>::makeStream();
        continuation.finish();
        return std::move(stream);
    }
    std::vector<model::HealthCheck> environmentChecks() override { return {}; }
    std::shared_ptr<driverkit::DeviceSession> connect(
        const model::DeviceID& device, std::shared_ptr<const model::EngineClock>) override
    {
        auto session = std::make_shared<HandoffSession>(scriptedDescriptor(device.rawValue, kind()));
        std::lock_guard lock(mutex_);
        sessions_.push_back(session);
        return session;
    }

    std::vector<std::shared_ptr<HandoffSession>> sessions() const
    {
        std::lock_guard lock(mutex_);
        return sessions_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<HandoffSession>> sessions_;
};

/// A session that breaks its promise never to fail: the calls in `failing` throw.
class PromiseBreakingSession final : public driverkit::DeviceSession {
public:
    enum class Call { close, setSoundOnMac, setSleepWhenIdle, unavailableReason };

    PromiseBreakingSession(model::DeviceDescriptor descriptor, std::set<Call> failing)
        : descriptor_(std::move(descriptor))
        , failing_(std::move(failing))
    {
    }

    model::DeviceDescriptor descriptor() override { return descriptor_; }
    model::Capabilities capabilities() override { return ScriptedSession::standardCapabilities(); }
    model::DisplayInfo display() override { return ScriptedSession::standardDisplay(); }
    driverkit::DriverActionResult perform(const driverkit::ResolvedAction&) override { return {}; }
    driverkit::Screenshot screenshot(const driverkit::ScreenshotOptions&) override { throw broken(); }
    model::ElementSnapshot elements(bool) override { throw broken(); }
    platform::AsyncStream<driverkit::Frame> frames() override
    {
        auto [stream, continuation] = platform::AsyncStream<driverkit::Frame>::makeStream();
        continuation.finish();
        return std::move(stream);
    }
    platform::AsyncStream<model::DeviceEvent> events() override
    {
        auto [stream, continuation] = platform::AsyncStream<model::DeviceEvent>::makeStream();
        std::lock_guard lock(mutex_);
        continuations_.push_back(std::move(continuation));
        return std::move(stream);
    }
    model::DeviceHealth health() override { return {}; }
    std::vector<model::InstalledApp> installedApps() override { return {}; }
    void releaseAllInput() override { }
    void close() override
    {
        {
            std::lock_guard lock(mutex_);
            ++closes_;
            for (auto& continuation : continuations_)
                continuation.finish();
        }
        fail(Call::close);
    }
    std::optional<model::PexilError> unavailableReason() override
    {
        fail(Call::unavailableReason);
        return std::nullopt;
    }
    void setSoundOnMac(bool) override { fail(Call::setSoundOnMac); }
    void setSleepWhenIdle(bool) override { fail(Call::setSleepWhenIdle); }

    std::size_t closes() const
    {
        std::lock_guard lock(mutex_);
        return closes_;
    }

private:
    static std::runtime_error broken() { return std::runtime_error("the session broke"); }
    void fail(Call call) const
    {
        if (failing_.contains(call))
            throw broken();
    }

    const model::DeviceDescriptor descriptor_;
    const std::set<Call> failing_;
    mutable std::mutex mutex_;
    std::vector<platform::AsyncStream<model::DeviceEvent>::Continuation> continuations_;
    std::size_t closes_ = 0;
};

/// Opens a PromiseBreakingSession failing the given calls on every connect.
class PromiseBreakingDriver final : public driverkit::DeviceDriver {
public:
    explicit PromiseBreakingDriver(std::set<PromiseBreakingSession::Call> failing)
        : failing_(std::move(failing))
    {
    }

    model::DriverKind kind() const override { return DriverKind::iosSimulator; }
    platform::AsyncStream<driverkit::DiscoveryEvent> discover() override
    {
        auto [stream, continuation] = platform::AsyncStream<driverkit::DiscoveryEvent>::makeStream();
        continuation.finish();
        return std::move(stream);
    }
    std::vector<model::HealthCheck> environmentChecks() override { return {}; }
    std::shared_ptr<driverkit::DeviceSession> connect(
        const model::DeviceID& device, std::shared_ptr<const model::EngineClock>) override
    {
        auto session = std::make_shared<PromiseBreakingSession>(scriptedDescriptor(device.rawValue, kind()), failing_);
        std::lock_guard lock(mutex_);
        sessions_.push_back(session);
        return session;
    }

    std::vector<std::shared_ptr<PromiseBreakingSession>> sessions() const
    {
        std::lock_guard lock(mutex_);
        return sessions_;
    }

private:
    const std::set<PromiseBreakingSession::Call> failing_;
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<PromiseBreakingSession>> sessions_;
};

class ManagedDeviceConnectionTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        for (const auto& device : devices)
            device->retire();
        bus->finish();
    }

    /// Device options; the default back-off waits an hour, so that a scheduled reconnection stays waiting.
    static DeviceManagerOptions options(bool autoConnect, ReconnectPolicy reconnect = ReconnectPolicy { 1h, 2.0, 1h })
    {
        DeviceManagerOptions options;
        options.autoConnect = autoConnect;
        options.reconnect = reconnect;
        return options;
    }

    std::shared_ptr<ManagedDevice> make(
        const std::string& rawID, DeviceManagerOptions options, std::optional<model::NotInUse> notInUse = std::nullopt)
    {
        auto device = ManagedDevice::make(model::DeviceID { rawID }, clock, std::move(options), bus, notInUse);
        devices.push_back(device);
        return device;
    }

    /// The device is present on `driver` over `transports` and becomes the device's candidate in `slot`.
    static void report(const std::shared_ptr<ManagedDevice>& device, const std::shared_ptr<ScriptedDriver>& driver,
        int slot, std::vector<Transport> transports = { Transport::usb })
    {
        const auto descriptor = described(device->id().rawValue, driver->kind(), std::move(transports));
        driver->emit(driverkit::DiscoveryEvent::appeared(descriptor));
        device->addCandidate(slot, driver, descriptor);
    }

    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<EventBus> bus = std::make_shared<EventBus>(clock);
    std::shared_ptr<ScriptedDriver> zeroSetup = std::make_shared<ScriptedDriver>(DriverKind::iosZeroSetup);
    std::shared_ptr<ScriptedDriver> developer = std::make_shared<ScriptedDriver>(DriverKind::iosDeveloper);
    std::vector<std::shared_ptr<ManagedDevice>> devices;
};

// MARK: - Candidates

TEST_F(ManagedDeviceConnectionTest, TheRichestCandidateOfTheChosenKindServesAndTiesGoToTheSmallestSlot)
{
    struct Case {
        const char* name;
        std::vector<std::pair<int, DriverKind>> candidates;
        std::optional<DriverKind> chosen;
        std::optional<int> serving;
    };
    const Case cases[] = {
        { "richest", { { 0, DriverKind::iosZeroSetup }, { 1, DriverKind::iosDeveloper } }, std::nullopt, 1 },
        { "chosen kind", { { 0, DriverKind::iosZeroSetup }, { 1, DriverKind::iosDeveloper } }, DriverKind::iosZeroSetup,
            0 },
        { "chosen kind not reported", { { 0, DriverKind::iosZeroSetup }, { 1, DriverKind::iosDeveloper } },
            DriverKind::iosSimulator, 1 },
        { "equal richness", { { 3, DriverKind::androidDevice }, { 2, DriverKind::androidEmulator } }, std::nullopt, 2 },
        { "none", {}, std::nullopt, std::nullopt },
    };
    int number = 0;
    for (const Case& test : cases) {
        for (const bool reversed : { false, true }) {
            SCOPED_TRACE(std::string(test.name) + (reversed ? ", reported in reverse" : ""));
            const std::string rawID = "ios:CHOICE-" + std::to_string(++number);
            DeviceManagerOptions settings = options(false);
            if (test.chosen)
                settings.chosenDrivers.emplace(model::DeviceID { rawID }, *test.chosen);
            const auto device = make(rawID, settings);
            auto candidates = test.candidates;
            if (reversed)
                std::reverse(candidates.begin(), candidates.end());
            for (const auto& [slot, kind] : candidates)
                report(device, std::make_shared<ScriptedDriver>(kind), slot);
            const auto best = device->bestCandidate();
            ASSERT_EQ(best.has_value(), test.serving.has_value());
            if (best) {
                EXPECT_EQ(best->slot, *test.serving);
                EXPECT_EQ(best->descriptor.driver, best->driver->kind());
            }
        }
    }
}

TEST_F(ManagedDeviceConnectionTest, AReportedDeviceConnectsOnItsOwnOnlyWithAutoConnectAndNoMark)
{
    struct Case {
        const char* name;
        bool autoConnect;
        std::optional<model::NotInUse> mark;
        bool connects;
    };
    const Case cases[] = {
        { "auto-connect", true, std::nullopt, true },
        { "asked only", false, std::nullopt, false },
        { "marked off", true, model::NotInUse::off, false },
        { "marked new", true, model::NotInUse::new_, false },
    };
    int number = 0;
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const auto driver = std::make_shared<ScriptedDriver>(DriverKind::iosDeveloper);
        const auto device = make("ios:AUTO-" + std::to_string(++number), options(test.autoConnect), test.mark);
        report(device, driver, 0);
        if (test.connects) {
            waitFor([&] { return device->session() != nullptr; });
        } else {
            EXPECT_EQ(device->info().state, DeviceState::disconnected) << "no connection was started";
            EXPECT_EQ(driver->connectAttempts(device->id()), 0u);
        }
    }
}

TEST_F(ManagedDeviceConnectionTest, CandidateTableChangesReportWhatIsLeftAndLeaveTheServingSessionAlone)
{
    const auto device = make("ios:TABLE-1", options(false));
    report(device, zeroSetup, 0);
    report(device, developer, 1);
    const auto session = device->connectedSession();
    EXPECT_EQ(session, developer->lastSession(device->id()));

    const auto before = device->reports();
    device->updateCandidate(7, described("ios:TABLE-1", DriverKind::iosSimulator, {}));
    EXPECT_EQ(device->reports(), before) << "an update of an unknown slot changes nothing";

    EXPECT_FALSE(device->removeCandidate(0));
    EXPECT_EQ(device->session(), session);
    EXPECT_FALSE(developer->lastSession(device->id())->isClosed());
    EXPECT_FALSE(device->removeCandidate(5)) << "an unknown slot is no change";
    EXPECT_TRUE(device->removeCandidate(1));
    EXPECT_EQ(device->session(), nullptr);
    EXPECT_TRUE(device->reports().empty());
}

// MARK: - Connecting

TEST_F(ManagedDeviceConnectionTest, CallersShareOneConnectionAttemptAndItsOutcome)
{
    struct Case {
        const char* name;
        std::optional<model::PexilError> driverFailure;
    };
    const model::PexilError refused = failure(PexilErrorCode::notTrusted, "trust this computer on the phone first");
    const Case cases[] = { { "success", std::nullopt }, { "driver failure", refused } };
    int number = 0;
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const auto driver = std::make_shared<ScriptedDriver>(DriverKind::iosDeveloper);
        // With auto-connect and an hour of back-off, a caller that comes after the attempt ended meets its
        // outcome too instead of starting another attempt.
        const auto device = make("ios:SHARED-" + std::to_string(++number), options(true));
        driver->setConnectFailure(device->id(), test.driverFailure);
        ScriptedGate answer;
        driver->setConnectHook([&](const model::DeviceID&) { answer.wait(); });
        report(device, driver, 0);

        struct Outcome {
            std::shared_ptr<driverkit::DeviceSession> session;
            std::optional<model::PexilError> error;
        };
        std::vector<Outcome> outcomes(4);
        std::vector<std::thread> callers;
        for (auto& outcome : outcomes)
            callers.emplace_back([&] {
                try {
                    outcome.session = device->connectedSession();
                } catch (const model::PexilError& error) {
                    outcome.error = error;
                }
            });
        ASSERT_TRUE(driver->waitUntil([&] { return driver->connectAttempts(device->id()) == 1; }));
        EXPECT_EQ(device->info().state, DeviceState::connecting);
        answer.open();
        for (auto& caller : callers)
            caller.join();
        driver->setConnectHook(nullptr);

        EXPECT_EQ(driver->connectAttempts(device->id()), 1u);
        for (const auto& outcome : outcomes) {
            EXPECT_EQ(outcome.error, test.driverFailure);
            EXPECT_EQ(outcome.session, driver->lastSession(device->id()));
        }
        EXPECT_EQ(device->info().lastError, test.driverFailure);
        if (!test.driverFailure)
            continue;
        // Without auto-connect nothing retries; the next caller connects on demand.
        device->setAutoConnect(false);
        EXPECT_EQ(device->info().state, DeviceState::needsSetup);
        driver->setConnectFailure(device->id(), std::nullopt);
        const auto onDemand = device->connectedSession();
        EXPECT_EQ(onDemand, driver->lastSession(device->id()));
        EXPECT_EQ(driver->connectAttempts(device->id()), 2u);
        EXPECT_EQ(device->info().lastError, std::nullopt);
    }
}

TEST_F(ManagedDeviceConnectionTest, ANewSessionIsToldTheDevicesSettingsAndSizesTheActionSlot)
{
    DeviceManagerOptions settings = options(false);
    settings.mutedOnMac.insert(model::DeviceID { "ios:TOLD-1" });
    settings.sleepWhenIdle.insert(model::DeviceID { "ios:TOLD-1" });
    const auto device = make("ios:TOLD-1", settings);
    model::Capabilities wide = ScriptedSession::standardCapabilities();
    wide.maxConcurrentActions = 3;
    developer->setSessionCapabilities(wide);
    report(device, developer, 0);
    device->connectedSession();
    const auto first = developer->lastSession(device->id());
    EXPECT_EQ(first->calls().soundOnMac, std::vector<bool> { false });
    EXPECT_EQ(first->calls().sleepWhenIdle, std::vector<bool> { true });
    EXPECT_EQ(device->gate().capacity(), 3);

    device->setSoundOnMac(true);
    device->setSleepWhenIdle(false);
    EXPECT_EQ(first->calls().soundOnMac, (std::vector<bool> { false, true }));
    EXPECT_EQ(first->calls().sleepWhenIdle, (std::vector<bool> { true, false }));

    model::Capabilities narrow = wide;
    narrow.maxConcurrentActions = 0;
    developer->setSessionCapabilities(narrow);
    device->pictureChoiceChanged();
    waitFor([&] {
        const auto session = device->session();
        return session != nullptr && session != first;
    });
    // The session shows before its install has finished telling it the settings and sizing the slot.
    const auto second = developer->lastSession(device->id());
    EXPECT_TRUE(second->waitUntil([&] { return !second->calls().sleepWhenIdle.empty(); }));
    EXPECT_EQ(second->calls().soundOnMac, std::vector<bool> { true }) << "later sessions start from the new values";
    EXPECT_EQ(second->calls().sleepWhenIdle, std::vector<bool> { false });
    waitFor([&] { return device->gate().capacity() == 1; }); // never below one action
}

TEST_F(ManagedDeviceConnectionTest, RetiringClosesTheSessionAndEndsEveryLaterConnection)
{
    const auto device = make("ios:RETIRE-1", options(true));
    report(device, developer, 0);
    waitFor([&] { return device->session() != nullptr; });
    const auto session = developer->lastSession(device->id());
    const auto epoch = device->epoch();
    device->retire();
    EXPECT_TRUE(session->isClosed()) << "retiring waits for the close";
    EXPECT_EQ(device->session(), nullptr);
    EXPECT_GT(device->epoch(), epoch);
    EXPECT_TRUE(device->isRetired());
    EXPECT_EQ(refusalOf([&] { device->connectedSession(); }),
        failure(PexilErrorCode::deviceNotFound, "device ios:RETIRE-1 is no longer attached"));
    device->setNotInUse(std::nullopt);
    device->setAutoConnect(true);
    EXPECT_EQ(developer->connectAttempts(device->id()), 1u);
    EXPECT_EQ(device->info().state, DeviceState::disconnected);
}

TEST_F(ManagedDeviceConnectionTest, WithoutACandidateNothingConnects)
{
    const auto device = make("ios:NONE-1", options(true));
    for (int call = 0; call < 2; ++call) {
        const auto error = refusalOf([&] { device->connectedSession(); });
        EXPECT_EQ(error, failure(PexilErrorCode::deviceNotFound, "no driver serves device ios:NONE-1"));
    }
    EXPECT_EQ(device->info().state, DeviceState::disconnected);
}

TEST_F(ManagedDeviceConnectionTest, ADeviceThatGoesAwayWhileConnectingClosesTheNewSession)
{
    struct Case {
        const char* name;
        std::function<void(ManagedDevice&)> goAway;
    };
    const Case cases[] = {
        { "retired", [](ManagedDevice& device) { device.retire(); } },
        { "candidate removed", [](ManagedDevice& device) { device.removeCandidate(0); } },
        { "marked off", [](ManagedDevice& device) { device.setNotInUse(model::NotInUse::off); } },
    };
    int number = 0;
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const auto driver = std::make_shared<ScriptedDriver>(DriverKind::iosDeveloper);
        const std::string rawID = "ios:AWAY-" + std::to_string(++number);
        const auto device = make(rawID, options(false));
        report(device, driver, 0);
        ScriptedGate answer;
        driver->setConnectHook([&](const model::DeviceID&) { answer.wait(); });
        std::optional<model::PexilError> error;
        std::thread caller([&] { error = refusalOf([&] { device->connectedSession(); }); });
        ASSERT_TRUE(driver->waitUntil([&] { return driver->connectAttempts(device->id()) == 1; }));
        test.goAway(*device);
        answer.open();
        caller.join();
        driver->setConnectHook(nullptr);

        EXPECT_EQ(error,
            failure(PexilErrorCode::deviceDisconnected, "device " + rawID + " went away while connecting", true));
        const auto opened = driver->lastSession(device->id());
        ASSERT_NE(opened, nullptr);
        EXPECT_TRUE(opened->waitUntil([&] { return opened->isClosed(); }));
        EXPECT_EQ(device->session(), nullptr);
        EXPECT_EQ(device->info().lastError, std::nullopt) << "a refused install is not a failure of the driver";
    }

    // After retiring, the device stays gone.
    const auto retired = devices.front();
    EXPECT_EQ(refusalOf([&] { retired->connectedSession(); }),
        failure(PexilErrorCode::deviceNotFound, "device ios:AWAY-1 is no longer attached"));
    const auto before = retired->reports();
    report(retired, developer, 4);
    EXPECT_EQ(retired->reports(), before);
    EXPECT_EQ(developer->connectAttempts(retired->id()), 0u);
}

TEST_F(ManagedDeviceConnectionTest, ADriverLeavingWhileItConnectsHandsTheDeviceToTheDriversLeft)
{
    const auto device = make("ios:LEFT-1", options(true));
    ScriptedGate answer;
    developer->setConnectHook([&](const model::DeviceID&) { answer.wait(); });
    report(device, developer, 1);
    ASSERT_TRUE(developer->waitUntil([&] { return developer->connectAttempts(device->id()) == 1; }));
    report(device, zeroSetup, 0);

    // The developer driver loses the phone while its connection is in flight; the zero-setup driver still serves.
    EXPECT_FALSE(device->removeCandidate(1));
    answer.open();
    waitFor([&] { return servedBy(*device, *zeroSetup); });
    developer->setConnectHook(nullptr);
    const auto opened = developer->lastSession(device->id());
    ASSERT_NE(opened, nullptr);
    EXPECT_TRUE(opened->waitUntil([&] { return opened->isClosed(); }));
    EXPECT_EQ(device->info().activeDriver, DriverKind::iosZeroSetup);
}

TEST_F(ManagedDeviceConnectionTest, ADeviceNotInUseRefusesCallersWithThePersonsWayBack)
{
    struct Case {
        model::NotInUse mark;
        std::string message;
    };
    const Case cases[] = {
        { model::NotInUse::new_,
            "Scripted ios:MARK-1 is a new device Pexil does not use yet; the person can add it with Add a device" },
        { model::NotInUse::off,
            "the person set Scripted ios:MARK-2 not to be used with Pexil; they can turn it back on with Use with "
            "Pexil" },
    };
    int number = 0;
    for (const Case& test : cases) {
        const auto device = make("ios:MARK-" + std::to_string(++number), options(true), test.mark);
        report(device, developer, 0);
        EXPECT_EQ(refusalOf([&] { device->connectedSession(); }), failure(PexilErrorCode::policyDenied, test.message));
    }
    EXPECT_EQ(developer->connectAttempts(devices[0]->id()) + developer->connectAttempts(devices[1]->id()), 0u);
}

TEST_F(ManagedDeviceConnectionTest, AMarkDropsTheSessionAndTheWaitingReconnectionAndClearingItConnectsAgain)
{
    const auto device = make("ios:MARK-3", options(true));
    report(device, developer, 0);
    waitFor([&] { return device->session() != nullptr; });
    const auto first = developer->lastSession(device->id());
    const model::PexilError lost = failure(PexilErrorCode::deviceDisconnected, "the cable came out", true);
    first->disconnect(lost);
    waitFor([&] { return device->session() == nullptr; });
    EXPECT_EQ(device->info().lastError, lost);
    EXPECT_EQ(refusalOf([&] { device->connectedSession(); }), lost) << "a reconnection waits out its back-off";

    device->setNotInUse(model::NotInUse::off);
    EXPECT_EQ(device->info().lastError, std::nullopt);
    EXPECT_EQ(device->info().notInUse, model::NotInUse::off);

    // The hour-long back-off was cancelled: clearing the mark connects at once.
    device->setNotInUse(std::nullopt);
    waitFor([&] { return device->session() != nullptr; });
    const auto second = developer->lastSession(device->id());
    EXPECT_NE(second, first);
    EXPECT_EQ(developer->connectAttempts(device->id()), 2u);

    device->setNotInUse(model::NotInUse::new_);
    EXPECT_EQ(device->session(), nullptr);
    EXPECT_TRUE(second->waitUntil([&] { return second->isClosed(); }));
}

// MARK: - Losing the session and reconnecting

TEST_F(ManagedDeviceConnectionTest, ALostSessionKeepsTheReasonAndReconnectsAfterTheBackOff)
{
    struct Case {
        const char* name;
        std::function<void(ScriptedSession&)> lose;
        model::PexilError reason;
        bool closedByTheDevice;
    };
    const model::PexilError unplugged = failure(PexilErrorCode::deviceDisconnected, "unplugged", true);
    const Case cases[] = {
        { "disconnected event", [&](ScriptedSession& session) { session.disconnect(unplugged); }, unplugged, false },
        { "event stream ended", [](ScriptedSession& session) { session.close(); },
            failure(PexilErrorCode::deviceDisconnected, "the driver closed device ios:LOST-2's event stream", true),
            true },
    };
    int number = 0;
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const auto driver = std::make_shared<ScriptedDriver>(DriverKind::iosDeveloper);
        const auto device = make("ios:LOST-" + std::to_string(++number), options(true));
        report(device, driver, 0);
        waitFor([&] { return device->session() != nullptr; });
        const auto first = driver->lastSession(device->id());
        const auto epoch = device->epoch();
        test.lose(*first);
        waitFor([&] { return device->session() == nullptr; });
        EXPECT_GT(device->epoch(), epoch);
        EXPECT_EQ(device->info().lastError, test.reason);
        EXPECT_EQ(refusalOf([&] { device->connectedSession(); }), test.reason);
        if (test.closedByTheDevice)
            EXPECT_TRUE(first->waitUntil([&] { return first->calls().closes == 2; }));
        else
            EXPECT_EQ(first->calls().closes, 0u) << "a session that reported its loss is only released";

        // Turning auto-connect off cancels the waiting reconnection; turning it on connects at once.
        device->setAutoConnect(false);
        device->setAutoConnect(true);
        waitFor([&] { return device->session() != nullptr; });
        EXPECT_EQ(driver->connectAttempts(device->id()), 2u);
        EXPECT_EQ(device->info().lastError, std::nullopt);
    }
}

TEST_F(ManagedDeviceConnectionTest, BackOffGrowsWithEachFailureAndStartsOverAfterAnInstallOrAutoConnectOff)
{
    // A millisecond first, then an hour: whether the device comes back at once tells which attempt it is on.
    const auto device = make("ios:BACKOFF-1", options(true, ReconnectPolicy { 1ms, 3.6e6, 1h }));
    const model::PexilError refused = failure(PexilErrorCode::timeout, "the phone did not answer", true);
    developer->setConnectFailure(device->id(), refused);
    report(device, developer, 0);
    ASSERT_TRUE(developer->waitUntil([&] { return developer->connectAttempts(device->id()) == 2; }))
        << "the first reconnection comes after the short delay";
    EXPECT_EQ(refusalOf([&] { device->connectedSession(); }), refused) << "the next one waits an hour";
    EXPECT_EQ(developer->connectAttempts(device->id()), 2u);
    EXPECT_EQ(device->info().lastError, refused);

    device->setAutoConnect(false);
    device->setAutoConnect(true);
    ASSERT_TRUE(developer->waitUntil([&] { return developer->connectAttempts(device->id()) == 4; }))
        << "turned back on, it connects at once and then waits the short delay again";
    EXPECT_EQ(refusalOf([&] { device->connectedSession(); }), refused);

    developer->setConnectFailure(device->id(), std::nullopt);
    device->setAutoConnect(false);
    const auto installed = device->connectedSession();
    device->setAutoConnect(true);
    std::shared_ptr<driverkit::DeviceSession> previous = installed;
    for (int loss = 1; loss <= 2; ++loss) {
        SCOPED_TRACE(loss);
        developer->lastSession(device->id())
            ->disconnect(failure(PexilErrorCode::deviceDisconnected, "unplugged", true));
        waitFor([&] {
            const auto session = device->session();
            return session != nullptr && session != previous;
        });
        previous = device->session();
    }
    EXPECT_EQ(developer->connectAttempts(device->id()), 7u) << "each install started the count again";
}

TEST_F(ManagedDeviceConnectionTest, SessionEventsUpdateTheDeviceAndMoveTheEpochWhenTheScreenMayHaveChanged)
{
    const auto driver = std::make_shared<HandoffDriver>();
    const auto device = make("ios:EVENTS-1", options(false));
    device->addCandidate(0, driver, scriptedDescriptor("ios:EVENTS-1", DriverKind::iosSimulator));
    device->connectedSession();
    const auto session = driver->sessions().back();

    model::Capabilities screenOnly = ScriptedSession::standardCapabilities();
    screenOnly.screen.source = model::ScreenCapability::Source::usbCapture;
    model::Capabilities fewer = screenOnly;
    fewer.maxConcurrentActions = 3;
    model::DisplayInfo rotated = ScriptedSession::standardDisplay();
    rotated.orientation = model::Orientation::landscapeLeft;
    std::swap(rotated.pixelSize.width, rotated.pixelSize.height);
    model::ObservedNotification notice;
    notice.surface = "banner";

    struct Case {
        const char* name;
        model::DeviceEvent event;
        bool movesEpoch;
        std::function<void()> check;
    };
    const Case cases[] = {
        { "lock", model::DeviceEvent::lockStateChanged(true, clock->now()), true,
            [&] { EXPECT_EQ(device->locked(), true); } },
        { "sleep", model::DeviceEvent::sleepStateChanged(true, clock->now()), true,
            [&] { EXPECT_EQ(device->info().asleep, true); } },
        { "foreground app", model::DeviceEvent::foregroundAppChanged("com.example.mail", clock->now()), true,
            [&] { EXPECT_EQ(device->foreground().appID, "com.example.mail"); } },
        { "display", model::DeviceEvent::displayChanged(rotated, clock->now()), true,
            [&] { EXPECT_EQ(device->info().display->orientation, rotated.orientation); } },
        { "screen only", model::DeviceEvent::capabilitiesChanged(screenOnly), false,
            [&] { EXPECT_EQ(device->info().capabilities, screenOnly); } },
        { "capabilities", model::DeviceEvent::capabilitiesChanged(fewer), true,
            [&] {
                EXPECT_EQ(device->info().capabilities, fewer);
                EXPECT_EQ(device->gate().capacity(), 3);
            } },
        { "notification", model::DeviceEvent::notificationObserved(notice), false,
            [&] { EXPECT_EQ(device->notifications(std::nullopt, std::nullopt).size(), 1u); } },
        { "log", model::DeviceEvent::log("info", "runner restarted"), false, [] {} },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const auto epoch = device->epoch();
        session->deliver(test.event);
        EXPECT_EQ(device->epoch(), epoch + (test.movesEpoch ? 1 : 0));
        test.check();
    }
    EXPECT_EQ(device->session(), session);
}

TEST_F(ManagedDeviceConnectionTest, TheNotificationLogKeepsTheNewestUpToItsLimit)
{
    struct Case {
        std::int64_t limit;
        std::vector<std::string> kept;
    };
    const Case cases[] = { { 2, { "b", "c" } }, { 0, {} }, { 5, { "a", "b", "c" } } };
    int number = 0;
    for (const Case& test : cases) {
        SCOPED_TRACE(test.limit);
        const auto driver = std::make_shared<HandoffDriver>();
        DeviceManagerOptions settings = options(false);
        settings.notificationLogLimit = test.limit;
        const std::string rawID = "ios:NOTES-" + std::to_string(++number);
        const auto device = make(rawID, settings);
        device->addCandidate(0, driver, scriptedDescriptor(rawID, DriverKind::iosSimulator));
        device->connectedSession();
        for (const std::string title : { "a", "b", "c" }) {
            model::ObservedNotification notice;
            notice.title = title;
            notice.surface = "banner";
            driver->sessions().back()->deliver(model::DeviceEvent::notificationObserved(notice));
        }
        std::vector<std::string> kept;
        for (const auto& notice : device->notifications(std::nullopt, std::nullopt))
            kept.push_back(notice.title.value_or(""));
        EXPECT_EQ(kept, test.kept);
    }
}

TEST_F(ManagedDeviceConnectionTest, EventsAndTheStreamEndOfAnEarlierSessionChangeNothing)
{
    const auto driver = std::make_shared<HandoffDriver>();
    const auto device = make("ios:STALE-1", options(false));
    device->addCandidate(0, driver, scriptedDescriptor("ios:STALE-1", DriverKind::iosSimulator));
    device->connectedSession();
    const auto old = driver->sessions().back();
    auto events = device->subscribeDeviceEvents();

    // The old session reports its loss but keeps its stream open.
    const model::PexilError lost = failure(PexilErrorCode::deviceDisconnected, "lost", true);
    old->deliver(model::DeviceEvent::disconnected(lost));
    EXPECT_EQ(device->session(), nullptr);
    device->connectedSession();
    const auto current = driver->sessions().back();
    ASSERT_NE(current, old);
    const auto epoch = device->epoch();

    old->deliver(model::DeviceEvent::lockStateChanged(true, clock->now()));
    old->deliver(model::DeviceEvent::foregroundAppChanged("com.example.old", clock->now()));
    EXPECT_EQ(device->epoch(), epoch);
    EXPECT_EQ(device->locked(), std::nullopt);
    EXPECT_EQ(device->foreground().appID, std::nullopt);

    old->finish();
    current->deliver(model::DeviceEvent::lockStateChanged(false, clock->now()));
    EXPECT_EQ(device->locked(), false);
    EXPECT_EQ(device->session(), current) << "the end of the old stream leaves the new session alone";
    EXPECT_EQ(device->info().lastError, std::nullopt);

    device->retire();
    std::vector<model::DeviceEvent> published;
    while (auto event = events.next())
        if (!event->is<model::DeviceEvent::Log>())
            published.push_back(std::move(*event));
    EXPECT_EQ(published,
        (std::vector<model::DeviceEvent> {
            model::DeviceEvent::disconnected(lost), model::DeviceEvent::lockStateChanged(false, clock->now()) }))
        << "events of the earlier session are not re-published";
}

// MARK: - Moving to another driver

TEST_F(ManagedDeviceConnectionTest, ARicherDriverTakesOverOnlyWhenNoActionHoldsTheSlot)
{
    const auto device = make("ios:UPGRADE-1", options(false));
    report(device, zeroSetup, 0);
    const auto poorer = device->connectedSession();

    device->gate().acquire(1, std::nullopt); // an action runs
    report(device, developer, 1);
    waitFor([&] { return device->gate().waiting() == 1; });
    EXPECT_EQ(developer->connectAttempts(device->id()), 0u) << "no switch under a running action";
    EXPECT_EQ(device->session(), poorer);

    std::shared_ptr<driverkit::DeviceSession> seenByLaterAction;
    std::thread laterAction(
        [&] { device->gate().withPermit(1, std::nullopt, [&] { seenByLaterAction = device->session(); }); });
    waitFor([&] { return device->gate().waiting() == 2; });
    device->gate().release(1);
    laterAction.join();

    const auto richer = developer->lastSession(device->id());
    ASSERT_NE(richer, nullptr);
    EXPECT_EQ(seenByLaterAction, richer) << "an action asked for during the switch runs on the new session";
    EXPECT_EQ(device->info().activeDriver, DriverKind::iosDeveloper);
    const auto closed = zeroSetup->lastSession(device->id());
    EXPECT_TRUE(closed->waitUntil([&] { return closed->isClosed(); }));
    EXPECT_EQ(device->gate().inUse(), 0);
}

TEST_F(ManagedDeviceConnectionTest, AnUpgradeBetweenSessionsOfDifferentSlotCountsLeavesTheSlotFree)
{
    struct Case {
        const char* name;
        std::int64_t poorerSlots, richerSlots;
    };
    const Case cases[] = { { "fewer slots after", 2, 1 }, { "more slots after", 1, 3 }, { "as many", 2, 2 } };
    int number = 0;
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const auto poorerDriver = std::make_shared<ScriptedDriver>(DriverKind::iosZeroSetup);
        const auto richerDriver = std::make_shared<ScriptedDriver>(DriverKind::iosDeveloper);
        auto caps = ScriptedSession::standardCapabilities();
        caps.maxConcurrentActions = test.poorerSlots;
        poorerDriver->setSessionCapabilities(caps);
        caps.maxConcurrentActions = test.richerSlots;
        richerDriver->setSessionCapabilities(caps);

        const auto device = make("ios:SLOTS-" + std::to_string(++number), options(false));
        report(device, poorerDriver, 0);
        device->connectedSession();
        EXPECT_EQ(device->gate().capacity(), test.poorerSlots);

        report(device, richerDriver, 1);
        waitFor([&] { return servedBy(*device, *richerDriver); });
        waitFor([&] { return device->gate().inUse() == 0; });
        EXPECT_EQ(device->gate().capacity(), test.richerSlots);
        // Every slot can be taken at once again.
        EXPECT_NO_THROW(device->gate().acquire(test.richerSlots, 0ns));
        device->gate().release(test.richerSlots);
    }
}

TEST_F(ManagedDeviceConnectionTest, ChoosingADriverMovesTheSessionToIt)
{
    const auto device = make("ios:CHOOSE-1", options(false));
    report(device, zeroSetup, 0);
    report(device, developer, 1);
    const auto first = device->connectedSession();
    EXPECT_EQ(first, developer->lastSession(device->id()));

    device->choose(DriverKind::iosZeroSetup);
    waitFor([&] { return servedBy(*device, *zeroSetup); });
    EXPECT_EQ(device->info().chosenDriver, DriverKind::iosZeroSetup);

    device->choose(std::nullopt);
    ASSERT_TRUE(developer->waitUntil([&] { return developer->sessions(device->id()).size() == 2; }));
    waitFor([&] { return servedBy(*device, *developer); });
}

TEST_F(ManagedDeviceConnectionTest, AMovedLinkReconnectsAfterTheOldSessionClosed)
{
    const auto device = make("ios:LINK-1", options(false));
    report(device, developer, 0, { Transport::usb });
    const auto connected = device->connectedSession();
    const auto usb = developer->lastSession(device->id());
    ASSERT_EQ(connected, usb);
    std::atomic<bool> oldClosedAtConnect = false;
    developer->setConnectHook([&](const model::DeviceID&) { oldClosedAtConnect = usb->isClosed(); });

    // Neither an empty list nor the same set in another order and repetition is a move.
    device->updateCandidate(0, described("ios:LINK-1", DriverKind::iosDeveloper, {}));
    device->updateCandidate(0, described("ios:LINK-1", DriverKind::iosDeveloper, { Transport::usb, Transport::usb }));
    EXPECT_EQ(device->connectedSession(), usb);

    device->updateCandidate(0, described("ios:LINK-1", DriverKind::iosDeveloper, { Transport::wifi }));
    waitFor([&] {
        const auto session = device->session();
        return session != nullptr && session != usb;
    });
    EXPECT_TRUE(oldClosedAtConnect) << "the new session opens only after the old one closed";
    EXPECT_EQ(developer->connectAttempts(device->id()), 2u);
}

TEST_F(ManagedDeviceConnectionTest, AnOldSessionThatFailsToCloseStillMakesWayForTheNext)
{
    const auto driver = std::make_shared<PromiseBreakingDriver>(std::set { PromiseBreakingSession::Call::close });
    const auto device = make("sim:CLOSE-1", options(false));
    device->addCandidate(0, driver, scriptedDescriptor("sim:CLOSE-1", driver->kind()));
    const auto first = device->connectedSession();

    device->pictureChoiceChanged(); // reconnects once the old session has closed
    waitFor([&] { return driver->sessions().size() == 2 && device->session() == driver->sessions()[1]; });
    EXPECT_EQ(driver->sessions()[0]->closes(), 1u);
    EXPECT_EQ(device->connectedSession(), driver->sessions()[1]);
}

TEST_F(ManagedDeviceConnectionTest, ANewSessionThatFailsACallThatMustNotFailIsTreatedAsGone)
{
    using Call = PromiseBreakingSession::Call;
    for (const Call call : { Call::setSoundOnMac, Call::setSleepWhenIdle, Call::unavailableReason }) {
        SCOPED_TRACE(static_cast<int>(call));
        const auto driver = std::make_shared<PromiseBreakingDriver>(std::set { call });
        const std::string rawID = "sim:SETUP-" + std::to_string(static_cast<int>(call));
        const auto device = make(rawID, options(false));
        device->addCandidate(0, driver, scriptedDescriptor(rawID, driver->kind()));

        const auto error = refusalOf([&] { device->connectedSession(); });
        EXPECT_EQ(error.code, PexilErrorCode::deviceDisconnected);
        EXPECT_EQ(error.message, "device " + rawID + "'s session failed while it was set up: the session broke");
        EXPECT_EQ(device->session(), nullptr);
        ASSERT_EQ(driver->sessions().size(), 1u);
        waitFor([&] { return driver->sessions()[0]->closes() == 1; });
        // The failure is kept for callers while the next attempt waits out its back-off.
        EXPECT_EQ(refusalOf([&] { device->connectedSession(); }).message, error.message);
    }
}

TEST_F(ManagedDeviceConnectionTest, APictureChoiceChangeReconnectsAfterTheOldSessionClosed)
{
    const auto device = make("ios:PICTURE-1", options(false));
    report(device, developer, 0);
    device->pictureChoiceChanged();
    EXPECT_EQ(device->info().state, DeviceState::disconnected) << "without a session nothing happens";

    const auto first = device->connectedSession();
    const auto old = developer->lastSession(device->id());
    std::atomic<bool> oldClosedAtConnect = false;
    developer->setConnectHook([&](const model::DeviceID&) { oldClosedAtConnect = old->isClosed(); });
    device->pictureChoiceChanged();
    waitFor([&] {
        const auto session = device->session();
        return session != nullptr && session != first;
    });
    EXPECT_TRUE(oldClosedAtConnect);
    EXPECT_EQ(old->calls().closes, 1u);
}

// MARK: - Waiting for a richer driver that left

TEST_F(ManagedDeviceConnectionTest, ActionsWaitForARicherDriverOnlyWhenNothingAsRichIsLeft)
{
    struct Case {
        const char* name;
        std::vector<std::pair<int, DriverKind>> candidates;
        std::optional<DriverKind> chosen;
        int removed;
        bool held;
    };
    const Case cases[] = {
        { "richer serving driver left", { { 0, DriverKind::iosZeroSetup }, { 1, DriverKind::iosDeveloper } },
            std::nullopt, 1, true },
        { "last driver left", { { 1, DriverKind::iosDeveloper } }, std::nullopt, 1, true },
        { "an equally rich driver remains", { { 2, DriverKind::androidEmulator }, { 3, DriverKind::androidDevice } },
            std::nullopt, 2, false },
        { "a richer driver remains", { { 0, DriverKind::iosZeroSetup }, { 1, DriverKind::iosDeveloper } },
            DriverKind::iosZeroSetup, 0, false },
        { "a driver that did not serve left", { { 0, DriverKind::iosZeroSetup }, { 1, DriverKind::iosDeveloper } },
            std::nullopt, 0, false },
    };
    int number = 0;
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const std::string rawID = "ios:RICHER-" + std::to_string(++number);
        DeviceManagerOptions settings = options(false);
        if (test.chosen)
            settings.chosenDrivers.emplace(model::DeviceID { rawID }, *test.chosen);
        const auto device = make(rawID, settings);
        for (const auto& [slot, kind] : test.candidates)
            report(device, std::make_shared<ScriptedDriver>(kind), slot);
        device->connectedSession();
        device->removeCandidate(test.removed);
        if (test.held) {
            const auto error = refusalOf([&] { device->waitForRicherDriver(0ms, 60s); });
            EXPECT_EQ(error,
                model::PexilError(PexilErrorCode::runnerUnavailable,
                    "Pexil's control of Scripted " + rawID
                        + " is starting again after the phone re-joined its cable; try again in a few seconds",
                    true, std::nullopt, { { "deviceId", rawID } }));
            EXPECT_NO_THROW(device->waitForRicherDriver(0ms, 0ms)) << "past the window actions go ahead";
        } else {
            EXPECT_NO_THROW(device->waitForRicherDriver(0ms, 60s));
        }
    }
}

TEST_F(ManagedDeviceConnectionTest, WhenTheRicherDriverLeavesThePoorerServesAndActionsWaitForItsReturn)
{
    const auto device = make("ios:RETURN-1", options(true));
    report(device, zeroSetup, 0);
    report(device, developer, 1);
    waitFor([&] { return servedBy(*device, *developer); });
    const auto richer = developer->lastSession(device->id());

    const auto before = zeroSetup->connectAttempts(device->id());
    ScriptedGate zeroSetupAnswers;
    zeroSetup->setConnectHook([&](const model::DeviceID&) { zeroSetupAnswers.wait(); });
    developer->emit(driverkit::DiscoveryEvent::disappeared(device->id()));
    EXPECT_FALSE(device->removeCandidate(1));
    EXPECT_EQ(device->info().lastError,
        failure(PexilErrorCode::deviceDisconnected, "the ios.developer driver no longer serves this device", true));
    EXPECT_TRUE(richer->waitUntil([&] { return richer->isClosed(); }));
    ASSERT_TRUE(zeroSetup->waitUntil([&] { return zeroSetup->connectAttempts(device->id()) == before + 1; }))
        << "the remaining driver is connected at once";
    zeroSetupAnswers.open();
    waitFor([&] { return servedBy(*device, *zeroSetup); });
    EXPECT_THROW(device->waitForRicherDriver(0ms, 60s), model::PexilError)
        << "the poorer session does not end the wait";

    std::optional<model::PexilError> waited;
    std::thread action([&] {
        try {
            device->waitForRicherDriver(10s, 60s);
        } catch (const model::PexilError& error) {
            waited = error;
        }
    });
    report(device, developer, 1);
    action.join();
    EXPECT_EQ(waited, std::nullopt) << "the wait ends once the richer driver is back, connected or connecting";
    waitFor([&] { return servedBy(*device, *developer); });
    EXPECT_NO_THROW(device->waitForRicherDriver(0ms, 60s)) << "the return of the richer driver ends the wait";
}

} // namespace
} // namespace pexil::core
