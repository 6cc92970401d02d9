#include "PexilCore/ManagedDevice/ManagedDevice.h"

#include "PexilCore/DeviceManager/DeviceSettings.h"
#include "PexilCore/EventBus.h"

#include "support/ErrorTesting.h"
#include "support/ManualClock.h"
#include "support/Polling.h"
#include "support/ScriptedDriver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace pexil::core {
namespace {

using namespace std::chrono_literals;
using model::DriverKind;
using model::PexilErrorCode;
using testsupport::ManualClock;
using testsupport::refusalOf;
using testsupport::scriptedDescriptor;
using testsupport::ScriptedDriver;
using testsupport::ScriptedGate;
using testsupport::ScriptedSession;
using testsupport::waitFor;
using Source = model::ScreenCapability::Source;

model::PexilError failure(
    PexilErrorCode code, std::string message = "it went wrong", std::map<std::string, std::string> details = {})
{
    return model::PexilError(code, std::move(message), false, std::nullopt, std::move(details));
}

/// Reads a stream on its own thread into a list the test can wait on, so that a missing value fails the test
/// instead of blocking it.
template <typename T> class Collector {
public:
    explicit Collector(platform::AsyncStream<T> stream)
        : stream_(std::move(stream))
        , reader_([this] {
            while (auto value = stream_.next()) {
                std::lock_guard lock(mutex_);
                values_.push_back(std::move(*value));
            }
            ended_ = true;
        })
    {
    }
    Collector(const Collector&) = delete;
    Collector& operator=(const Collector&) = delete;
    /// The stream must end first (its source finished), or this waits for that.
    ~Collector() { reader_.join(); }

    std::vector<T> values() const
    {
        std::lock_guard lock(mutex_);
        return values_;
    }
    bool ended() const { return ended_; }
    void waitForCount(std::size_t count) const
    {
        waitFor([&] { return values().size() >= count; });
    }

private:
    platform::AsyncStream<T> stream_;
    mutable std::mutex mutex_;
    std::vector<T> values_;
    std::atomic<bool> ended_ = false;
    std::thread reader_;
};

driverkit::ResolvedAction anAction(const ManualClock& clock)
{
    return driverkit::ResolvedAction(
        model::Action::dismissKeyboard(), clock.now().advanced(5s), driverkit::ScreenWatcher::core);
}

model::Capabilities capabilitiesWith(std::optional<model::TreeSource> tree, Source screen = Source::simulator)
{
    model::Capabilities capabilities = ScriptedSession::standardCapabilities();
    capabilities.tree = tree;
    capabilities.screen.source = screen;
    return capabilities;
}

class ManagedDeviceViewTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        for (const auto& device : devices)
            device->retire();
        bus->finish();
    }

    /// Devices that connect only when asked, so that the test decides when a session comes up.
    static DeviceManagerOptions manual()
    {
        DeviceManagerOptions options;
        options.autoConnect = false;
        return options;
    }

    std::shared_ptr<ManagedDevice> make(const std::string& rawID, DeviceManagerOptions options = manual())
    {
        auto device = ManagedDevice::make(model::DeviceID { rawID }, clock, std::move(options), bus, std::nullopt);
        devices.push_back(device);
        return device;
    }

    /// `descriptor` is present on `driver` and becomes the device's candidate in `slot`.
    static void report(const std::shared_ptr<ManagedDevice>& device, const std::shared_ptr<ScriptedDriver>& driver,
        const model::DeviceDescriptor& descriptor, int slot = 0)
    {
        driver->emit(driverkit::DiscoveryEvent::appeared(descriptor));
        device->addCandidate(slot, driver, descriptor);
    }

    /// A device reported by `driver` under its scripted descriptor.
    std::shared_ptr<ManagedDevice> reported(const std::string& rawID, const std::shared_ptr<ScriptedDriver>& driver,
        DeviceManagerOptions options = manual())
    {
        auto device = make(rawID, std::move(options));
        report(device, driver, scriptedDescriptor(rawID, driver->kind()));
        return device;
    }

    static std::shared_ptr<ScriptedSession> connect(
        const std::shared_ptr<ManagedDevice>& device, const std::shared_ptr<ScriptedDriver>& driver)
    {
        const auto session = device->connectedSession();
        EXPECT_EQ(session, driver->lastSession(device->id()));
        return driver->lastSession(device->id());
    }

    /// The session loses its device; returns once the device has dropped it.
    static void lose(const std::shared_ptr<ManagedDevice>& device, const std::shared_ptr<ScriptedSession>& session,
        const model::PexilError& reason)
    {
        session->disconnect(reason);
        waitFor([&] { return device->session() == nullptr; });
    }

    /// The device events published on the bus since the last call: a marker is published and waited for, so
    /// everything published before this call is in.
    std::vector<EngineEvent> published()
    {
        const std::string marker = std::to_string(++markers);
        bus->publish(EngineEventType::runStep, EngineEventPayload::fields({ { "marker", marker } }));
        std::vector<EngineEvent> found;
        waitFor([&] {
            const auto all = recorder.values();
            found.clear();
            for (std::size_t index = seen; index < all.size(); ++index) {
                if (const auto* fields = all[index].payload.get_if<EngineEventPayload::Fields>()) {
                    if (fields->_0.at("marker") == marker) {
                        seen = index + 1;
                        return true;
                    }
                    continue;
                }
                found.push_back(all[index]);
            }
            return false;
        });
        return found;
    }

    static DeviceInfo viewOf(const EngineEvent& event)
    {
        return event.payload.get_if<EngineEventPayload::Device>()->_0;
    }

    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<EventBus> bus = std::make_shared<EventBus>(clock);
    Collector<EngineEvent> recorder { bus->subscribe() };
    std::shared_ptr<ScriptedDriver> simulator = std::make_shared<ScriptedDriver>(DriverKind::iosSimulator);
    std::vector<std::shared_ptr<ManagedDevice>> devices;
    std::size_t seen = 0;
    int markers = 0;
};

// MARK: - State

TEST_F(ManagedDeviceViewTest, ConnectedStateIsLockedThenBusyThenLeasedThenReady)
{
    const auto device = reported("ios:SIM-1", simulator);
    EXPECT_EQ(device->info().state, DeviceState::disconnected);
    const auto session = connect(device, simulator);
    EXPECT_EQ(device->info().locked, std::nullopt);
    EXPECT_EQ(device->info().state, DeviceState::ready) << "an unknown lock state counts as unlocked";

    device->setLease(LeaseHolding { "Ann", {} });
    EXPECT_EQ(device->info().state, DeviceState::leased);

    ScriptedGate finish;
    session->setPerformHandler([&](const driverkit::ResolvedAction&) {
        finish.wait();
        return driverkit::DriverActionResult {};
    });
    std::thread acting([&] { device->perform(anAction(*clock)); });
    waitFor([&] { return device->info().state == DeviceState::busy; });

    session->emit(model::DeviceEvent::lockStateChanged(true, clock->now()));
    waitFor([&] { return device->info().locked == true; });
    EXPECT_EQ(device->info().state, DeviceState::locked) << "locked wins over an action in flight and a lease";
    session->emit(model::DeviceEvent::lockStateChanged(false, clock->now()));
    waitFor([&] { return device->info().locked == false; });
    EXPECT_EQ(device->info().state, DeviceState::busy);

    finish.open();
    acting.join();
    EXPECT_EQ(device->info().state, DeviceState::leased);
    device->setLease(std::nullopt);
    EXPECT_EQ(device->info().state, DeviceState::ready);
}

TEST_F(ManagedDeviceViewTest, StateWithoutSessionComesFromTheLastErrorThenTheConnectionAttempt)
{
    struct Case {
        PexilErrorCode code;
        DeviceState idle;
        DeviceState whileConnecting;
    };
    const Case cases[] = {
        { PexilErrorCode::notTrusted, DeviceState::needsSetup, DeviceState::needsSetup },
        { PexilErrorCode::setupIncomplete, DeviceState::needsSetup, DeviceState::needsSetup },
        { PexilErrorCode::runnerUnavailable, DeviceState::needsSetup, DeviceState::needsSetup },
        { PexilErrorCode::deviceDisconnected, DeviceState::disconnected, DeviceState::connecting },
        { PexilErrorCode::timeout, DeviceState::disconnected, DeviceState::connecting },
    };
    int number = 0;
    for (const Case& test : cases) {
        const std::string rawID = "ios:CASE-" + std::to_string(++number);
        SCOPED_TRACE(rawID);
        const auto driver = std::make_shared<ScriptedDriver>(DriverKind::iosSimulator);
        const auto device = reported(rawID, driver);
        const model::PexilError error = failure(test.code, "could not reach the phone");
        driver->setConnectFailure(device->id(), error);
        EXPECT_EQ(refusalOf([&] { device->connectedSession(); }), error);
        EXPECT_EQ(device->info().state, test.idle);
        EXPECT_EQ(device->info().lastError, error);

        driver->setConnectFailure(device->id(), std::nullopt);
        ScriptedGate answer;
        driver->setConnectHook([&](const model::DeviceID&) { answer.wait(); });
        std::thread connecting([&] { device->connectedSession(); });
        waitFor([&] { return driver->connectAttempts(device->id()) == 2; });
        EXPECT_EQ(device->info().state, test.whileConnecting);
        answer.open();
        connecting.join();
        driver->setConnectHook(nullptr);
        EXPECT_EQ(device->info().state, DeviceState::ready);
        EXPECT_EQ(device->info().lastError, std::nullopt);
    }
}

// MARK: - The view

TEST_F(ManagedDeviceViewTest, DescriptorComesFromTheServingThenTheBestThenTheLastCandidateThenTheID)
{
    const auto android = make("android:R58M");
    const DeviceInfo bare = android->info();
    EXPECT_EQ(bare.descriptor,
        (model::DeviceDescriptor { model::DeviceID { "android:R58M" }, model::Platform::android,
            model::DeviceKind::physical, DriverKind::androidDevice, "android:R58M", std::nullopt, std::nullopt, {},
            {} }));
    EXPECT_EQ(bare.driverChoices, driverChoices(model::Platform::android, model::DeviceKind::physical));
    EXPECT_TRUE(bare.availableDrivers.empty());
    EXPECT_EQ(bare.activeDriver, std::nullopt);
    const model::DeviceDescriptor bareIOS = make("ios:00008110")->info().descriptor;
    EXPECT_EQ(bareIOS.platform, model::Platform::ios);
    EXPECT_EQ(bareIOS.driver, DriverKind::iosZeroSetup);
    EXPECT_EQ(bareIOS.name, "ios:00008110");

    const auto zeroSetup = std::make_shared<ScriptedDriver>(DriverKind::iosZeroSetup);
    const auto developer = std::make_shared<ScriptedDriver>(DriverKind::iosDeveloper);
    const auto phone = make("ios:00008110-A");
    model::DeviceDescriptor simple = scriptedDescriptor("ios:00008110-A", DriverKind::iosZeroSetup);
    simple.name = "Simple's name";
    model::DeviceDescriptor rich = scriptedDescriptor("ios:00008110-A", DriverKind::iosDeveloper);
    rich.name = "Developer's name";
    report(phone, developer, rich, 1);
    report(phone, zeroSetup, simple, 0);
    EXPECT_EQ(phone->info().descriptor, rich) << "the best candidate, not the last one reported";
    EXPECT_EQ(phone->info().availableDrivers, (std::vector { DriverKind::iosDeveloper, DriverKind::iosZeroSetup }));
    EXPECT_EQ(phone->info().driverChoices, driverChoices(model::Platform::ios, model::DeviceKind::physical));

    phone->choose(DriverKind::iosZeroSetup);
    EXPECT_EQ(phone->info().descriptor, simple);
    EXPECT_EQ(phone->info().chosenDriver, DriverKind::iosZeroSetup);
    connect(phone, zeroSetup);
    // An action in flight keeps the move to the richer driver waiting, so the serving one is not the best one.
    phone->gate().acquire(1, std::nullopt);
    phone->choose(std::nullopt);
    EXPECT_EQ(phone->info().descriptor, simple) << "the serving candidate while its session is connected";
    EXPECT_EQ(phone->info().activeDriver, DriverKind::iosZeroSetup);
    phone->gate().release(1);
    waitFor([&] { return phone->info().activeDriver == DriverKind::iosDeveloper; });
    EXPECT_EQ(phone->info().descriptor, rich);

    phone->removeCandidate(0);
    phone->removeCandidate(1);
    EXPECT_EQ(phone->info().descriptor, simple) << "the last descriptor seen";
    EXPECT_TRUE(phone->info().availableDrivers.empty());
    EXPECT_EQ(phone->info().activeDriver, std::nullopt);
}

TEST_F(ManagedDeviceViewTest, AvailableDriversRunRichestFirstThenBySlot)
{
    struct Case {
        std::vector<std::pair<int, DriverKind>> candidates;
        std::vector<DriverKind> listed;
    };
    const Case cases[] = {
        { { { 0, DriverKind::iosZeroSetup }, { 1, DriverKind::iosDeveloper } },
            { DriverKind::iosDeveloper, DriverKind::iosZeroSetup } },
        { { { 3, DriverKind::androidDevice }, { 1, DriverKind::androidEmulator } },
            { DriverKind::androidEmulator, DriverKind::androidDevice } },
        { { { 1, DriverKind::androidDevice }, { 3, DriverKind::androidEmulator }, { 0, DriverKind::remote } },
            { DriverKind::androidDevice, DriverKind::androidEmulator, DriverKind::remote } },
    };
    int number = 0;
    for (const Case& test : cases) {
        const std::string rawID = "android:ORDER-" + std::to_string(++number);
        const auto device = make(rawID);
        for (const auto& [slot, kind] : test.candidates)
            device->addCandidate(slot, nullptr, scriptedDescriptor(rawID, kind));
        EXPECT_EQ(device->info().availableDrivers, test.listed) << rawID;
    }
}

TEST_F(ManagedDeviceViewTest, IOSDisplaysTakeTheCataloguesCornerRadiusWhenTheyReportNone)
{
    struct Case {
        std::string rawID;
        std::optional<std::string> model;
        model::Size pixels;
        std::optional<double> reported;
        std::optional<double> shown;
    };
    const Case cases[] = {
        { "ios:RADIUS-1", "iPhone13,3", { 1170, 2532 }, std::nullopt, 47 },
        { "ios:RADIUS-2", "iPhone13,3", { 1170, 2532 }, 12, 12 },
        { "ios:RADIUS-3", std::nullopt, { 7, 9 }, std::nullopt, std::nullopt },
        { "android:RADIUS-4", "iPhone13,3", { 1170, 2532 }, std::nullopt, std::nullopt },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.rawID);
        const auto driver = std::make_shared<ScriptedDriver>(
            test.rawID.starts_with("ios:") ? DriverKind::iosSimulator : DriverKind::androidEmulator);
        model::DisplayInfo display = ScriptedSession::standardDisplay();
        display.pixelSize = test.pixels;
        display.cornerRadius = test.reported;
        driver->setSessionDisplay(display);
        model::DeviceDescriptor descriptor = scriptedDescriptor(test.rawID, driver->kind());
        descriptor.model = test.model;
        const auto device = make(test.rawID);
        report(device, driver, descriptor);
        connect(device, driver);
        ASSERT_TRUE(device->info().display);
        EXPECT_EQ(device->info().display->cornerRadius, test.shown);
        EXPECT_EQ(device->currentDisplay(), display) << "the device's own reads keep what the session reported";
    }
}

TEST_F(ManagedDeviceViewTest, SoundSleepAndPasscodeShowOnlyWhereTheDriverAndPictureOfferThem)
{
    struct Case {
        DriverKind driver;
        Source screen;
        bool keptOnPhone;
        std::vector<model::Transport> transports;
        std::optional<bool> soundOnMac, soundOnPhone, sleepWhenIdle;
        std::optional<std::string> passcodeVaultID;
    };
    using model::Transport;
    const Case cases[] = {
        { DriverKind::iosDeveloper, Source::usbCapture, false, { Transport::usb }, true, false, true, "vault-1" },
        { DriverKind::iosDeveloper, Source::runner, false, { Transport::usb }, std::nullopt, std::nullopt, true,
            "vault-1" },
        { DriverKind::iosDeveloper, Source::runner, true, { Transport::usb }, std::nullopt, true, true, "vault-1" },
        { DriverKind::iosDeveloper, Source::usbCapture, true, { Transport::wifi }, true, std::nullopt, true,
            "vault-1" },
        { DriverKind::iosZeroSetup, Source::usbCapture, true, { Transport::usb }, true, std::nullopt, std::nullopt,
            std::nullopt },
        { DriverKind::iosSimulator, Source::simulator, true, { Transport::usb }, std::nullopt, std::nullopt,
            std::nullopt, std::nullopt },
        { DriverKind::androidDevice, Source::usbCapture, true, { Transport::usb }, true, std::nullopt, std::nullopt,
            std::nullopt },
    };
    int number = 0;
    for (const Case& test : cases) {
        const std::string rawID
            = (test.driver == DriverKind::androidDevice ? "android:SET-" : "ios:SET-") + std::to_string(++number);
        SCOPED_TRACE(rawID);
        const model::DeviceID id { rawID };
        DeviceManagerOptions options = manual();
        options.sleepWhenIdle = { id };
        options.passcodeVaultID = { { id, "vault-1" } };
        options.soundOnPhone = std::make_shared<SoundOnPhone>(
            test.keptOnPhone ? std::set<model::DeviceID> { id } : std::set<model::DeviceID> {});
        const auto driver = std::make_shared<ScriptedDriver>(test.driver);
        driver->setSessionCapabilities(capabilitiesWith(model::TreeSource::accessibility, test.screen));
        model::DeviceDescriptor descriptor = scriptedDescriptor(rawID, test.driver);
        descriptor.transports = test.transports;
        const auto device = make(rawID, options);
        report(device, driver, descriptor);
        connect(device, driver);
        const DeviceInfo view = device->info();
        EXPECT_EQ(view.soundOnMac, test.soundOnMac);
        EXPECT_EQ(view.soundOnPhone, test.soundOnPhone);
        EXPECT_EQ(view.sleepWhenIdle, test.sleepWhenIdle);
        EXPECT_EQ(view.passcodeVaultID, test.passcodeVaultID);
    }
}

TEST_F(ManagedDeviceViewTest, SessionFieldsHideWhileDisconnectedAndCapabilitiesStay)
{
    const auto device = reported("ios:SIM-2", simulator);
    const auto session = connect(device, simulator);
    session->setUnavailableReason(
        failure(PexilErrorCode::capabilityUnsupported, "control is off", { { "couldNotRun", "controlStopped" } }));
    device->refreshControlOff();
    session->emit(model::DeviceEvent::sleepStateChanged(true, clock->now()));
    waitFor([&] { return device->info().asleep; });
    EXPECT_EQ(device->info().controlOff, ControlOff::stoppedOnPhone);
    EXPECT_EQ(device->info().lastError, std::nullopt);

    const model::PexilError lost = failure(PexilErrorCode::deviceDisconnected, "the cable came out");
    lose(device, session, lost);
    const DeviceInfo view = device->info();
    EXPECT_EQ(view.state, DeviceState::disconnected);
    EXPECT_EQ(view.lastError, lost);
    EXPECT_EQ(view.controlOff, std::nullopt);
    EXPECT_FALSE(view.asleep);
    EXPECT_EQ(view.capabilities, ScriptedSession::standardCapabilities());
    EXPECT_EQ(view.activeDriver, std::nullopt);
    EXPECT_EQ(view.unpluggedAt, std::nullopt);

    connect(device, simulator);
    EXPECT_EQ(device->info().lastError, std::nullopt);
    EXPECT_EQ(device->info().controlOff, std::nullopt) << "a new session starts with control on";
}

// MARK: - Publishing

TEST_F(ManagedDeviceViewTest, TheFirstViewIsRecordedSilentlyAndEachLaterChangePublishesOnce)
{
    const auto device = reported("ios:SIM-3", simulator);
    EXPECT_TRUE(published().empty()) << "the first view is the device manager's to announce";
    EXPECT_EQ(device->lastPublished(), device->info());

    device->publishIfChanged();
    EXPECT_TRUE(published().empty());

    device->setLocked(true);
    device->publishIfChanged();
    const auto changed = published();
    ASSERT_EQ(changed.size(), 1u);
    EXPECT_EQ(changed[0].type, EngineEventType::deviceChanged);
    EXPECT_EQ(changed[0].at, clock->now());
    EXPECT_EQ(viewOf(changed[0]), device->info());
    EXPECT_EQ(viewOf(changed[0]).locked, true);
    device->setLocked(true);
    EXPECT_TRUE(published().empty());

    device->retire();
    device->setLocked(false);
    device->publishIfChanged();
    EXPECT_TRUE(published().empty()) << "a retired device announces nothing";
    EXPECT_EQ(device->lastPublished()->locked, true);

    const auto neverShown = make("ios:SIM-4");
    neverShown->retire();
    neverShown->publishIfChanged();
    EXPECT_EQ(neverShown->lastPublished(), neverShown->info()) << "its first view is still recorded";
    neverShown->setLocked(true);
    EXPECT_TRUE(published().empty());
}

TEST_F(ManagedDeviceViewTest, AnArrivalIsAnnouncedWithTheRecordedViewAndChangesFollowIt)
{
    const auto device = make("ios:SIM-5");
    const DeviceInfo announced = device->announceAppeared();
    EXPECT_EQ(announced, device->info());
    EXPECT_EQ(device->lastPublished(), announced);
    device->publishIfChanged();
    report(device, simulator, scriptedDescriptor("ios:SIM-5", DriverKind::iosSimulator));
    const auto events = published();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].type, EngineEventType::deviceAppeared);
    EXPECT_EQ(viewOf(events[0]), announced);
    EXPECT_EQ(events[1].type, EngineEventType::deviceChanged);
    EXPECT_EQ(viewOf(events[1]).descriptor.name, "Scripted ios:SIM-5");
}

TEST_F(ManagedDeviceViewTest, ViewsReachTheBusInTheOrderTheyWereRecorded)
{
    const auto device = make("ios:SIM-6");
    std::atomic<bool> go = false;
    std::vector<std::thread> togglers;
    for (int thread = 0; thread < 3; ++thread)
        togglers.emplace_back([&, thread] {
            while (!go) { }
            for (int round = 0; round < 300; ++round)
                device->setLocked((round + thread) % 2 == 0);
        });
    go = true;
    device->announceAppeared();
    for (auto& toggler : togglers)
        toggler.join();

    const auto events = published();
    const auto appeared = std::find_if(events.begin(), events.end(),
        [](const EngineEvent& event) { return event.type == EngineEventType::deviceAppeared; });
    ASSERT_NE(appeared, events.end());
    for (auto event = appeared + 1; event != events.end(); ++event) {
        EXPECT_EQ(event->type, EngineEventType::deviceChanged);
        EXPECT_NE(viewOf(*event), viewOf(*(event - 1))) << "each change is published once, in order";
    }
    EXPECT_EQ(viewOf(events.back()), device->lastPublished());
    EXPECT_EQ(viewOf(events.back()), device->info());
}

/// An engine clock whose next reading after `hold()` waits until the test opens its gate: stamping an event is the
/// last step of a publish, so this stops a publish between building its view and reaching the bus.
class HeldClock final : public model::EngineClock {
public:
    model::HostTime now() const override
    {
        if (held_.exchange(false)) {
            entered_->open();
            gate_->wait();
        }
        return inner_.now();
    }
    model::WallClockAnchor wallClockAnchor() const override { return inner_.wallClockAnchor(); }

    void hold() { held_ = true; }
    void waitUntilHolding() const { entered_->wait(); }
    void let() { gate_->open(); }

private:
    ManualClock inner_;
    mutable std::atomic<bool> held_ = false;
    std::shared_ptr<ScriptedGate> entered_ = std::make_shared<ScriptedGate>();
    std::shared_ptr<ScriptedGate> gate_ = std::make_shared<ScriptedGate>();
};

TEST_F(ManagedDeviceViewTest, AChangeBuiltBeforeRetirementReachesTheBusBeforeTheDeviceIsGone)
{
    const auto heldClock = std::make_shared<HeldClock>();
    const auto heldBus = std::make_shared<EventBus>(heldClock);
    Collector<EngineEvent> events(heldBus->subscribe());
    const auto device
        = ManagedDevice::make(model::DeviceID { "ios:SIM-RETIRE" }, clock, manual(), heldBus, std::nullopt);
    device->announceAppeared();

    heldClock->hold();
    std::thread change([&] { device->setLocked(true); });
    heldClock->waitUntilHolding();

    // The device manager retires the device and then announces it gone.
    std::atomic<bool> gone = false;
    std::thread removal([&] {
        device->retire();
        heldBus->publish(EngineEventType::deviceDisappeared, EngineEventPayload::deviceRemoved(device->id()));
        gone = true;
    });
    // Give a retirement that does not wait for the publish the chance to overtake it.
    const auto giveUp = std::chrono::steady_clock::now() + 200ms;
    while (!gone && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::yield();
    heldClock->let();
    change.join();
    removal.join();
    // Once retired, nothing more is announced.
    device->setLocked(false);
    heldBus->finish();
    waitFor([&] { return events.ended(); });

    const auto all = events.values();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].type, EngineEventType::deviceAppeared);
    EXPECT_EQ(all[1].type, EngineEventType::deviceChanged);
    EXPECT_EQ(all[2].type, EngineEventType::deviceDisappeared);
}

// MARK: - Reads

TEST_F(ManagedDeviceViewTest, CapabilitiesAndDisplayConnectWhenNeededAndPassFailuresOn)
{
    const auto device = reported("ios:SIM-7", simulator);
    EXPECT_EQ(device->capabilities(), ScriptedSession::standardCapabilities());
    EXPECT_EQ(simulator->connectAttempts(device->id()), 1u);
    EXPECT_EQ(device->currentDisplay(), ScriptedSession::standardDisplay());
    EXPECT_EQ(device->capabilities(), ScriptedSession::standardCapabilities());
    EXPECT_EQ(simulator->connectAttempts(device->id()), 1u) << "a connected device answers from what it knows";

    const auto session = simulator->lastSession(device->id());
    lose(device, session, failure(PexilErrorCode::deviceDisconnected));
    const model::PexilError untrusted = failure(PexilErrorCode::notTrusted, "trust this computer on the phone");
    simulator->setConnectFailure(device->id(), untrusted);
    EXPECT_EQ(refusalOf([&] { device->capabilities(); }), untrusted) << "kept capabilities are not an answer";
    EXPECT_EQ(refusalOf([&] { device->currentDisplay(); }), untrusted);
    EXPECT_EQ(simulator->connectAttempts(device->id()), 3u);

    device->retire();
    EXPECT_EQ(refusalOf([&] { device->capabilities(); }).code, PexilErrorCode::deviceNotFound);
}

TEST_F(ManagedDeviceViewTest, ForegroundConfidenceDependsOnWhereTheAppWasLearned)
{
    const auto driver = std::make_shared<ScriptedDriver>(DriverKind::iosSimulator);
    driver->setSessionCapabilities(capabilitiesWith(model::TreeSource::vision));
    const auto device = reported("ios:SIM-8", driver);
    const auto session = connect(device, driver);
    EXPECT_EQ(device->foreground().appID, std::nullopt);
    EXPECT_EQ(device->foreground().confidence, 0);

    session->emit(model::DeviceEvent::foregroundAppChanged("com.example.mail", clock->now()));
    waitFor([&] { return device->foreground().appID == "com.example.mail"; });
    EXPECT_EQ(device->foreground().confidence, 0.5) << "an app event on a session that reads pictures";

    struct Case {
        std::optional<model::TreeSource> tree;
        double confidence;
    };
    for (const Case& test : { Case { std::nullopt, 0.5 }, Case { model::TreeSource::merged, 1 },
             Case { model::TreeSource::accessibility, 1 }, Case { model::TreeSource::vision, 0.5 } }) {
        session->setCapabilities(capabilitiesWith(test.tree));
        waitFor([&] { return device->info().capabilities == capabilitiesWith(test.tree); });
        EXPECT_EQ(device->foreground().confidence, test.confidence);
    }

    session->setCapabilities(capabilitiesWith(model::TreeSource::accessibility));
    waitFor([&] { return device->info().capabilities == capabilitiesWith(model::TreeSource::accessibility); });
    model::UIElement root;
    root.id = "root";
    root.isVisible = true;
    session->setTree(root, "com.example.maps");
    device->snapshot(false, std::nullopt);
    session->setCapabilities(capabilitiesWith(model::TreeSource::vision));
    waitFor([&] { return device->info().capabilities == capabilitiesWith(model::TreeSource::vision); });
    EXPECT_EQ(device->foreground().appID, "com.example.maps");
    EXPECT_EQ(device->foreground().confidence, 1) << "an accessibility tree named the app";
}

TEST_F(ManagedDeviceViewTest, NotificationsFilterBySinceAndAppFromTheKeptLog)
{
    DeviceManagerOptions options = manual();
    options.notificationLogLimit = 3;
    const auto device = reported("ios:SIM-9", simulator, options);
    const auto session = connect(device, simulator);
    const model::HostTime start = clock->now();
    const auto at = [&](int seconds) { return start.advanced(std::chrono::seconds(seconds)); };
    const auto posted = [&](std::optional<std::string> app, int seconds) {
        return model::ObservedNotification { std::move(app), "title", std::nullopt, "banner", at(seconds) };
    };
    const std::vector<model::ObservedNotification> sent { posted("com.a", 0), posted(std::nullopt, 1),
        posted("com.b", 2), posted("com.a", 3) };
    for (const auto& notification : sent)
        session->emit(model::DeviceEvent::notificationObserved(notification));
    waitFor([&] {
        const auto all = device->notifications(std::nullopt, std::nullopt);
        return !all.empty() && all.back() == sent[3];
    });

    using List = std::vector<model::ObservedNotification>;
    EXPECT_EQ(device->notifications(std::nullopt, std::nullopt), (List { sent[1], sent[2], sent[3] }))
        << "the oldest entry beyond the limit is dropped";
    EXPECT_EQ(device->notifications(at(2), std::nullopt), (List { sent[2], sent[3] })) << "since is inclusive";
    EXPECT_EQ(device->notifications(std::nullopt, "com.a"), (List { sent[3] }));
    EXPECT_EQ(device->notifications(at(1), "com.b"), (List { sent[2] }));
    EXPECT_TRUE(device->notifications(at(4), std::nullopt).empty());
}

TEST_F(ManagedDeviceViewTest, InstalledAppsReplaceTheNamesAndAFailureKeepsThemAndTheSession)
{
    const auto device = reported("ios:SIM-10", simulator);
    const std::vector<model::InstalledApp> first { { "com.a", "Mail", std::nullopt, false },
        { "com.b", "Maps", "2.0", true }, { "com.a", "Mail again", std::nullopt, false } };
    const auto session = connect(device, simulator);
    session->setInstalledApps(first);
    EXPECT_EQ(device->installedApps(), first) << "the list comes back unchanged";
    EXPECT_EQ(device->appNames(), (std::map<std::string, std::string> { { "com.a", "Mail" }, { "com.b", "Maps" } }))
        << "the first name listed for an id wins";

    session->setInstalledApps({ { "com.c", "Notes", std::nullopt, false } });
    device->installedApps();
    EXPECT_EQ(device->appNames(), (std::map<std::string, std::string> { { "com.c", "Notes" } }));

    const model::PexilError lost = failure(PexilErrorCode::deviceDisconnected, "the list could not be read");
    session->setFailure(ScriptedSession::Operation::installedApps, lost);
    EXPECT_EQ(refusalOf([&] { device->installedApps(); }), lost);
    EXPECT_EQ(device->appNames(), (std::map<std::string, std::string> { { "com.c", "Notes" } }));
    EXPECT_EQ(device->session(), session) << "a failed app list is not a lost session";
    EXPECT_FALSE(session->isClosed());
}

TEST_F(ManagedDeviceViewTest, InstalledAppsConnectFirst)
{
    const auto device = reported("ios:SIM-11", simulator);
    EXPECT_TRUE(device->installedApps().empty());
    EXPECT_EQ(simulator->connectAttempts(device->id()), 1u);
}

TEST_F(ManagedDeviceViewTest, WarmUpConnectsAtOnceInsteadOfWaitingOutTheBackOff)
{
    DeviceManagerOptions options;
    options.reconnect = ReconnectPolicy { 1h, 2.0, 1h };
    const auto device = reported("ios:SIM-12", simulator, options);
    const auto first = connect(device, simulator);
    lose(device, first, failure(PexilErrorCode::deviceDisconnected, "the cable came out"));
    EXPECT_EQ(device->info().state, DeviceState::disconnected);

    device->warmUp();
    ASSERT_EQ(simulator->sessions(device->id()).size(), 2u);
    const auto second = simulator->lastSession(device->id());
    EXPECT_EQ(device->session(), second);
    EXPECT_EQ(second->calls().warmUps, 1u);
    EXPECT_EQ(first->calls().warmUps, 0u);

    const auto broken = std::make_shared<ScriptedDriver>(DriverKind::iosSimulator);
    const auto unreachable = reported("ios:SIM-13", broken);
    const model::PexilError error = failure(PexilErrorCode::setupIncomplete, "finish the set-up");
    broken->setConnectFailure(unreachable->id(), error);
    EXPECT_EQ(refusalOf([&] { unreachable->warmUp(); }), error);
}

TEST_F(ManagedDeviceViewTest, ControlOffFollowsTheSessionsReasonAndPublishesOnlyChanges)
{
    const auto idle = reported("ios:SIM-14", simulator);
    idle->refreshControlOff();
    EXPECT_EQ(idle->info().controlOff, std::nullopt);

    const auto device = reported("ios:SIM-15", simulator);
    const auto session = connect(device, simulator);
    published();
    struct Step {
        std::optional<model::PexilError> reason;
        std::optional<ControlOff> shown;
        bool publishes;
    };
    const Step steps[] = {
        { failure(PexilErrorCode::capabilityUnsupported, "stopped", { { "couldNotRun", "controlStopped" } }),
            ControlOff::stoppedOnPhone, true },
        { failure(PexilErrorCode::capabilityUnsupported, "stopped", { { "couldNotRun", "controlStopped" } }),
            ControlOff::stoppedOnPhone, false },
        { failure(PexilErrorCode::capabilityUnsupported, "busy", { { "couldNotRun", "screenLocked" } }), std::nullopt,
            true },
        { failure(PexilErrorCode::capabilityUnsupported, "stopped", { { "reason", "controlStopped" } }), std::nullopt,
            false },
        { failure(PexilErrorCode::capabilityUnsupported, "stopped", { { "couldNotRun", "controlStopped" } }),
            ControlOff::stoppedOnPhone, true },
        { std::nullopt, std::nullopt, true },
    };
    for (const Step& step : steps) {
        session->setUnavailableReason(step.reason);
        device->refreshControlOff();
        EXPECT_EQ(device->info().controlOff, step.shown);
        EXPECT_EQ(published().size(), step.publishes ? 1u : 0u);
    }
}

// MARK: - Lease holder and team turns

TEST_F(ManagedDeviceViewTest, TheSessionIsToldOnlyWhenTheDeviceTurnsHeldOrFree)
{
    const auto device = reported("ios:SIM-16", simulator);
    const auto session = connect(device, simulator);
    published();

    device->setLease(LeaseHolding { "Ann", {} });
    EXPECT_EQ(device->info().leasedBy, "Ann");
    EXPECT_EQ(published().size(), 1u);
    device->setLease(LeaseHolding { "Ann", {} });
    EXPECT_TRUE(published().empty());
    device->setLease(LeaseHolding { "Bo", {} });
    EXPECT_EQ(device->info().leasedBy, "Bo");
    EXPECT_EQ(published().size(), 1u);
    EXPECT_EQ(session->calls().held, std::vector<bool> { true }) << "a new holder is no news to the session";

    device->setLease(std::nullopt);
    EXPECT_EQ(device->info().leasedBy, std::nullopt);
    EXPECT_EQ(session->calls().held, (std::vector<bool> { true, false }));
    device->setLease(std::nullopt);
    EXPECT_EQ(session->calls().held, (std::vector<bool> { true, false }));

    device->setLease(LeaseHolding { "Cy", {} });
    lose(device, session, failure(PexilErrorCode::deviceDisconnected));
    const auto next = connect(device, simulator);
    EXPECT_EQ(next->calls().held, std::vector<bool> { true }) << "a new session learns that the device is held";
}

TEST_F(ManagedDeviceViewTest, AnAnswerFromAReplacedSessionIsNotKeptAndTheNewSessionIsTold)
{
    const auto device = reported("ios:SIM-17", simulator);
    const auto old = connect(device, simulator);
    ScriptedGate answer;
    old->setHeldHook([&](bool) { answer.wait(); });
    std::thread leasing([&] { device->setLease(LeaseHolding { "Ann", {} }); });
    ASSERT_TRUE(old->waitUntil([&] { return old->calls().held.size() == 1; }));

    lose(device, old, failure(PexilErrorCode::deviceDisconnected));
    const auto replacement = connect(device, simulator);
    EXPECT_TRUE(replacement->calls().held.empty()) << "the loop still running tells it";
    answer.open();
    leasing.join();
    EXPECT_EQ(replacement->calls().held, std::vector<bool> { true });
    EXPECT_EQ(old->calls().held, std::vector<bool> { true });
}

TEST_F(ManagedDeviceViewTest, ASessionThatFailsToHearItIsHeldIsNotAskedOverAndOver)
{
    const auto device = reported("ios:SIM-18", simulator);
    const auto session = connect(device, simulator);
    std::atomic<bool> failing = true;
    session->setHeldHook([&](bool) {
        if (failing)
            throw std::runtime_error("the runner did not answer");
    });
    device->setLease(LeaseHolding { "Ann", {} });
    EXPECT_EQ(session->calls().held, std::vector<bool> { true });
    EXPECT_EQ(device->info().leasedBy, "Ann");

    failing = false;
    device->setLease(std::nullopt);
    EXPECT_EQ(session->calls().held, std::vector<bool> { true }) << "it never heard that the device was held";
    device->setLease(LeaseHolding { "Bo", {} });
    EXPECT_EQ(session->calls().held, (std::vector<bool> { true, true }));
}

TEST_F(ManagedDeviceViewTest, TeamLeasesShowTheirAgentsAndTheirActs)
{
    const auto device = reported("ios:SIM-19", simulator);
    connect(device, simulator);
    const Actor ann { .kind = ActorKind::agentTask, .id = "task-ann", .displayName = "Ann" };
    const Actor bo { .kind = ActorKind::agentTask, .id = "task-bo", .displayName = "Bo" };

    device->noteAct(ann, true, model::Point { 0.1, 0.1 });
    EXPECT_TRUE(device->withTurns([](const TeamTurns& turns, std::uint64_t) { return turns.acts.empty(); }))
        << "nothing is noted without agents";
    EXPECT_EQ(device->info().agentMarks, std::nullopt);

    device->setLease(LeaseHolding { "Ann and Bo", { { "task-ann", "Ann" }, { "task-bo", "Bo" } } });
    const auto marks = device->info().agentMarks;
    ASSERT_TRUE(marks);
    ASSERT_EQ(marks->size(), 2u);
    EXPECT_EQ((*marks)[0].name, "Ann");
    EXPECT_EQ((*marks)[1].name, "Bo");
    published();

    device->withTurns([](TeamTurns& turns, std::uint64_t) { turns.noteWindow("task-ann", "com.example.mail"); });
    device->noteAct(ann, true, model::Point { 0.25, 0.5 });
    const auto noted = device->withTurns([](const TeamTurns& turns, std::uint64_t) { return turns.acts; });
    ASSERT_EQ(noted.size(), 1u);
    EXPECT_EQ(noted[0],
        (TeamTurns::Act { .epoch = device->epoch(),
            .actor = "task-ann",
            .name = "Ann",
            .window = "com.example.mail",
            .onScreen = true,
            .point = model::Point { 0.25, 0.5 } }));
    const auto changed = published();
    ASSERT_EQ(changed.size(), 1u);
    EXPECT_EQ((*viewOf(changed[0]).agentMarks)[0].point, (model::Point { 0.25, 0.5 }));

    device->noteAct(bo, false, std::nullopt);
    EXPECT_TRUE(published().empty()) << "an act without a point moves no mark";
    EXPECT_EQ(device->withTurns([](const TeamTurns& turns, std::uint64_t) { return turns.acts.size(); }), 2u);

    device->setLease(std::nullopt);
    EXPECT_EQ(device->info().agentMarks, std::nullopt);
}

// MARK: - Lost sessions and streams

TEST_F(ManagedDeviceViewTest, AnActionThatLosesTheDeviceDropsOnlyTheSessionItRanOn)
{
    const auto device = reported("ios:SIM-20", simulator);
    const auto session = connect(device, simulator);
    const model::PexilError gone = failure(PexilErrorCode::deviceDisconnected, "the phone went away");
    session->setPerformHandler([&](const driverkit::ResolvedAction&) -> driverkit::DriverActionResult { throw gone; });
    EXPECT_EQ(refusalOf([&] { device->perform(anAction(*clock)); }), gone);
    EXPECT_EQ(device->session(), nullptr);
    EXPECT_EQ(device->info().lastError, gone);
    EXPECT_EQ(device->info().state, DeviceState::disconnected);
    EXPECT_TRUE(session->waitUntil([&] { return session->isClosed(); }));

    const auto old = connect(device, simulator);
    ScriptedGate finish;
    old->setPerformHandler([&](const driverkit::ResolvedAction&) -> driverkit::DriverActionResult {
        finish.wait();
        throw gone;
    });
    std::optional<model::PexilError> late;
    std::thread acting([&] { late = refusalOf([&] { device->perform(anAction(*clock)); }); });
    ASSERT_TRUE(old->waitUntil([&] { return old->calls().performed.size() == 1; }));
    lose(device, old, failure(PexilErrorCode::deviceDisconnected, "unplugged"));
    const auto current = connect(device, simulator);
    finish.open();
    acting.join();
    EXPECT_EQ(late, gone);
    EXPECT_EQ(device->session(), current) << "the report about the old session changes nothing";
    EXPECT_FALSE(current->isClosed());
    EXPECT_EQ(device->info().state, DeviceState::ready);
    EXPECT_EQ(device->info().lastError, std::nullopt);
}

TEST_F(ManagedDeviceViewTest, DeviceEventStreamsFollowEachSessionAndEndWhenTheDeviceRetires)
{
    const auto device = reported("ios:SIM-21", simulator);
    Collector<model::DeviceEvent> events { device->subscribeDeviceEvents() };
    Collector<ScreenRead> reads { device->subscribeScreenReads() };
    // Before the collectors go, whatever the test's outcome: their streams end with the device.
    const std::shared_ptr<void> retireFirst(nullptr, [&](void*) { device->retire(); });
    const auto first = connect(device, simulator);
    const model::DeviceEvent locked = model::DeviceEvent::lockStateChanged(true, clock->now());
    first->emit(locked);
    const model::PexilError lost = failure(PexilErrorCode::deviceDisconnected, "unplugged");
    lose(device, first, lost);
    events.waitForCount(2);
    const auto second = connect(device, simulator);
    const model::DeviceEvent front = model::DeviceEvent::foregroundAppChanged("com.example.mail", clock->now());
    second->emit(front);
    events.waitForCount(3);
    EXPECT_EQ(events.values(),
        (std::vector<model::DeviceEvent> {
            locked, model::DeviceEvent { model::DeviceEvent::Disconnected { lost } }, front }));

    model::UIElement root;
    root.id = "root";
    second->setTree(root);
    const model::ElementSnapshot snapshot = device->snapshot(true, std::nullopt);
    reads.waitForCount(2);
    const auto notices = reads.values();
    EXPECT_TRUE(notices[0].phase.is<ScreenRead::Began>());
    EXPECT_EQ(notices[0].device, device->id());
    EXPECT_EQ(notices[1].id, notices[0].id);
    ASSERT_TRUE(notices[1].phase.is<ScreenRead::Ended>());
    EXPECT_EQ(notices[1].phase.getIf<ScreenRead::Ended>()->_0, snapshot);

    device->retire();
    waitFor([&] { return events.ended() && reads.ended(); });
    EXPECT_EQ(events.values().size(), 3u);
}

} // namespace
} // namespace pexil::core
