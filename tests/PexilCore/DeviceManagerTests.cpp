#include "DeviceManagerTesting.h"

#include "support/ErrorTesting.h"
#include "support/Polling.h"
#include "support/ScriptedDriver.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace pexil::core {
namespace {

using namespace std::chrono_literals;
using devicetesting::isUnplugged;
using driverkit::DiscoveryEvent;
using model::DeviceID;
using model::DriverKind;
using model::PexilErrorCode;
using testsupport::refusalOf;
using testsupport::scriptedDescriptor;
using testsupport::waitFor;

class DeviceManagerTest : public devicetesting::DeviceManagerFixture {
protected:
    /// A manager over the developer (slot 0) and zero-setup (slot 1) drivers; devices stay unconnected unless the
    /// test asks otherwise, so that only discovery shapes what is seen.
    void make(DeviceManagerOptions options = quiet())
    {
        manager = std::make_shared<DeviceManager>(
            std::vector<std::shared_ptr<driverkit::DeviceDriver>> { developer, simple }, clock, bus,
            std::move(options));
    }

    static DeviceManagerOptions quiet()
    {
        DeviceManagerOptions options;
        options.autoConnect = false;
        return options;
    }

    /// `options` with both test phones answered "use", so that they may connect.
    DeviceManagerOptions inUse(DeviceManagerOptions options = quiet()) const
    {
        options.use = { { phone, true }, { other, true } };
        return options;
    }

    /// Every event handled so far has reached the bus: a marker published now arrives after all of them.
    void settle() { ASSERT_TRUE(log.settle()); }

    /// Waits until the phone's arrival was announced.
    void appeared(const DeviceID& id)
    {
        ASSERT_TRUE(log.waitUntil([&] { return !log.of(EngineEventType::deviceAppeared, id).empty(); }));
    }

    std::size_t candidates(const DeviceID& id) const
    {
        return manager->contains(id) ? manager->managed(id)->reports().size() : 0;
    }

    const DeviceID other { "ios:OTHER" };
};

TEST_F(DeviceManagerTest, OnePhoneReportedByTwoDriversIsOneDeviceDroppedOnlyAfterItsLastDriverLostIt)
{
    make();
    manager->start();
    developer->emit(DiscoveryEvent::appeared(scriptedDescriptor(phone.rawValue, DriverKind::iosDeveloper)));
    waitFor([&] { return candidates(phone) == 1; });
    const auto device = manager->managed(phone);
    simple->emit(DiscoveryEvent::appeared(scriptedDescriptor(phone.rawValue, DriverKind::iosZeroSetup)));
    waitFor([&] { return candidates(phone) == 2; });

    EXPECT_EQ(manager->managed(phone), device);
    EXPECT_EQ(manager->allManaged().size(), 1u);
    EXPECT_EQ(manager->device(phone).availableDrivers,
        (std::vector<DriverKind> { DriverKind::iosDeveloper, DriverKind::iosZeroSetup }));

    // The richer driver loses it: the phone stays, served by the other.
    developer->emit(DiscoveryEvent::disappeared(phone));
    waitFor([&] { return candidates(phone) == 1; });
    settle();
    EXPECT_EQ(manager->managed(phone), device);
    EXPECT_TRUE(log.of(EngineEventType::deviceDisappeared, phone).empty());
    EXPECT_TRUE(manager->unpluggedDevices().empty());

    simple->emit(DiscoveryEvent::disappeared(phone));
    ASSERT_TRUE(log.waitUntil([&] { return !log.of(EngineEventType::deviceDisappeared, phone).empty(); }));
    settle();
    EXPECT_TRUE(device->isRetired());
    EXPECT_EQ(log.of(EngineEventType::deviceAppeared, phone).size(), 1u);
    EXPECT_EQ(log.of(EngineEventType::deviceDisappeared, phone).size(), 1u);
    EXPECT_TRUE(manager->devices().empty());
}

TEST_F(DeviceManagerTest, APhoneThatLeavesWhileConnectingAnnouncesNothingAfterItIsGone)
{
    auto options = inUse();
    options.autoConnect = true;
    make(options);
    testsupport::ScriptedGate answer;
    developer->setConnectHook([&](const DeviceID&) { answer.wait(); });
    manager->start();
    developer->emit(DiscoveryEvent::appeared(scriptedDescriptor(phone.rawValue, DriverKind::iosDeveloper)));
    appeared(phone);
    ASSERT_TRUE(developer->waitUntil([&] { return developer->connectAttempts(phone) == 1; }));
    const auto device = manager->managed(phone);

    developer->emit(DiscoveryEvent::disappeared(phone));
    ASSERT_TRUE(log.waitUntil([&] { return !log.of(EngineEventType::deviceDisappeared, phone).empty(); }));
    // The connection ends (the driver no longer reaches the phone) on a device that is gone.
    answer.open();
    waitFor([&] { return device->info().state != DeviceState::connecting; });
    developer->setConnectHook(nullptr);
    settle();

    std::vector<EngineEventType> seen;
    for (const auto& event : log.events())
        if (event.deviceID() == phone)
            seen.push_back(event.type);
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(seen.front(), EngineEventType::deviceAppeared);
    EXPECT_EQ(seen.back(), EngineEventType::deviceDisappeared);
    for (std::size_t index = 1; index + 1 < seen.size(); ++index)
        EXPECT_EQ(seen[index], EngineEventType::deviceChanged) << index;
    EXPECT_EQ(log.count(EngineEventType::deviceDisappeared, phone), 1);
}

TEST_F(DeviceManagerTest, AppearedCarriesTheViewAfterTheFirstCandidateAndNoChangeRepeatsIt)
{
    make();
    manager->start();
    developer->emit(DiscoveryEvent::appeared(scriptedDescriptor(phone.rawValue, DriverKind::iosDeveloper)));
    ASSERT_TRUE(log.waitUntil([&] { return !log.of(EngineEventType::deviceAppeared, phone).empty(); }));
    settle();

    const auto appeared = log.of(EngineEventType::deviceAppeared, phone);
    ASSERT_EQ(appeared.size(), 1u);
    const auto* view = appeared[0].payload.get_if<EngineEventPayload::Device>();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->_0, manager->device(phone));
    EXPECT_EQ(view->_0.descriptor.name, "Scripted ios:PHONE");
    EXPECT_TRUE(log.of(EngineEventType::deviceChanged, phone).empty());
    // The first physical iPhone nobody answered for yet waits for the person.
    EXPECT_EQ(view->_0.notInUse, model::NotInUse::new_);
}

TEST_F(DeviceManagerTest, EachKindOfReportForAnUnmanagedPhoneDoesWhatAppearedWouldOrNothing)
{
    struct Case {
        std::string name;
        std::function<DiscoveryEvent(const model::DeviceDescriptor&)> event;
        bool becomesManaged;
    };
    const std::vector<Case> cases {
        { "appeared", [](const auto& d) { return DiscoveryEvent::appeared(d); }, true },
        { "changed", [](const auto& d) { return DiscoveryEvent::changed(d); }, true },
        { "reattached", [](const auto& d) { return DiscoveryEvent::reattached(d); }, true },
        { "disappeared", [](const auto& d) { return DiscoveryEvent::disappeared(d.id); }, false },
    };
    make();
    manager->start();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const DeviceID id { "ios:" + c.name };
        developer->emit(c.event(scriptedDescriptor(id.rawValue, DriverKind::iosDeveloper)));
        settle();
        if (c.becomesManaged)
            appeared(id);
        // Reports of one driver are handled in order: once a later report is seen, this one was too.
        const DeviceID probe { "ios:probe-" + c.name };
        developer->emit(DiscoveryEvent::appeared(scriptedDescriptor(probe.rawValue, DriverKind::iosDeveloper)));
        appeared(probe);
        settle();
        EXPECT_EQ(manager->contains(id), c.becomesManaged);
        EXPECT_EQ(log.of(EngineEventType::deviceAppeared, id).size(), c.becomesManaged ? 1u : 0u);
        EXPECT_TRUE(log.of(EngineEventType::deviceDisappeared, id).empty());
    }
}

TEST_F(DeviceManagerTest, AChangedReportUpdatesTheCandidateOfAManagedPhone)
{
    make();
    manager->start();
    developer->emit(DiscoveryEvent::appeared(scriptedDescriptor(phone.rawValue, DriverKind::iosDeveloper)));
    appeared(phone);
    const auto device = manager->managed(phone);
    auto renamed = scriptedDescriptor(phone.rawValue, DriverKind::iosDeveloper);
    renamed.name = "Kitchen iPhone";
    developer->emit(DiscoveryEvent::changed(renamed));
    ASSERT_TRUE(log.waitUntil([&] { return !log.of(EngineEventType::deviceChanged, phone).empty(); }));
    EXPECT_EQ(manager->managed(phone), device);
    EXPECT_EQ(manager->device(phone).descriptor.name, "Kitchen iPhone");
    EXPECT_EQ(log.of(EngineEventType::deviceAppeared, phone).size(), 1u);
}

TEST_F(DeviceManagerTest, APhoneThatLeavesAndReturnsIsAppendedAnewKeepingItsIdentityAndSettings)
{
    auto options = quiet();
    options.use = { { phone, true } };
    options.chosenDrivers = { { phone, DriverKind::iosZeroSetup } };
    options.passcodeVaultID = { { phone, "vault-7" } };
    make(options);
    manager->start();
    developer->emit(DiscoveryEvent::appeared(scriptedDescriptor(phone.rawValue, DriverKind::iosDeveloper)));
    appeared(phone);
    developer->emit(DiscoveryEvent::appeared(scriptedDescriptor(other.rawValue, DriverKind::iosDeveloper)));
    appeared(other);
    manager->setSleepWhenIdle(true, phone);
    const auto before = manager->managed(phone);

    clock->advance(30s);
    developer->emit(DiscoveryEvent::disappeared(phone));
    waitFor([&] { return isUnplugged(*manager, phone); });

    // While it is away, its last view is remembered without anything only a live device knows.
    const auto unplugged = manager->unpluggedDevices();
    ASSERT_EQ(unplugged.size(), 1u);
    const auto& record = unplugged[0];
    EXPECT_EQ(record.descriptor.id, phone);
    EXPECT_EQ(record.state, DeviceState::disconnected);
    EXPECT_EQ(record.unpluggedAt, clock->wallNow());
    EXPECT_EQ(record.chosenDriver, DriverKind::iosZeroSetup);
    EXPECT_EQ(record.driverChoices, (std::vector<DriverKind> { DriverKind::iosDeveloper, DriverKind::iosZeroSetup }));
    EXPECT_EQ(record.notInUse, std::nullopt); // kept answer: use
    EXPECT_TRUE(record.availableDrivers.empty());
    EXPECT_FALSE(record.capabilities || record.activeDriver || record.leasedBy || record.passcodeVaultID
        || record.sleepWhenIdle || record.soundOnMac);
    EXPECT_THROW(manager->managed(phone), model::PexilError);

    developer->emit(DiscoveryEvent::appeared(scriptedDescriptor(phone.rawValue, DriverKind::iosDeveloper)));
    ASSERT_TRUE(log.waitUntil([&] { return log.of(EngineEventType::deviceAppeared, phone).size() == 2; }));
    const auto after = manager->managed(phone);
    EXPECT_NE(after, before);
    EXPECT_TRUE(manager->unpluggedDevices().empty());
    EXPECT_EQ(manager->list()[0].id, other);
    EXPECT_EQ(manager->list()[1].id, phone);
    const auto view = manager->device(phone);
    EXPECT_EQ(view.chosenDriver, DriverKind::iosZeroSetup);
    EXPECT_EQ(view.notInUse, std::nullopt);
    EXPECT_EQ(manager->options().sleepWhenIdle, (std::set<DeviceID> { phone }));
    EXPECT_EQ(manager->options().passcodeVaultID.at(phone), "vault-7");
}

TEST_F(DeviceManagerTest, UnpluggedPhonesAreListedMostRecentFirstWithTheMarkTheyWouldReturnWith)
{
    auto options = quiet();
    options.use = { { other, false } };
    make(options);
    manager->start();
    for (const auto& id : { phone, other }) {
        developer->emit(DiscoveryEvent::appeared(scriptedDescriptor(id.rawValue, DriverKind::iosDeveloper)));
        appeared(id);
    }
    developer->emit(DiscoveryEvent::disappeared(phone));
    waitFor([&] { return isUnplugged(*manager, phone); });
    clock->advance(5s);
    developer->emit(DiscoveryEvent::disappeared(other));
    waitFor([&] { return isUnplugged(*manager, other); });

    const auto unplugged = manager->unpluggedDevices();
    ASSERT_EQ(unplugged.size(), 2u);
    EXPECT_EQ(unplugged[0].descriptor.id, other);
    EXPECT_EQ(unplugged[0].notInUse, model::NotInUse::off);
    EXPECT_EQ(unplugged[1].descriptor.id, phone);
    EXPECT_EQ(unplugged[1].notInUse, model::NotInUse::new_);
}

TEST_F(DeviceManagerTest, StartRunsDiscoveryOnceAndShutdownRetiresEveryDeviceSilently)
{
    auto options = inUse();
    options.autoConnect = true;
    make(options);
    developer->emit(DiscoveryEvent::appeared(scriptedDescriptor(phone.rawValue, DriverKind::iosDeveloper)));
    manager->start();
    manager->start();
    waitFor([&] { return manager->contains(phone) && manager->managed(phone)->session() != nullptr; });
    EXPECT_EQ(developer->discoveries(), 1u);
    EXPECT_EQ(simple->discoveries(), 1u);
    const auto device = manager->managed(phone);
    const auto session = developer->lastSession(phone);

    manager->shutdown();
    EXPECT_TRUE(device->isRetired());
    EXPECT_TRUE(session->isClosed());
    EXPECT_FALSE(manager->contains(phone));
    EXPECT_TRUE(manager->unpluggedDevices().empty());
    settle();
    EXPECT_TRUE(log.of(EngineEventType::deviceDisappeared, phone).empty());

    // Nothing comes back to life: no new discovery, and reports of the old streams are not served.
    manager->start();
    developer->emit(DiscoveryEvent::appeared(scriptedDescriptor(other.rawValue, DriverKind::iosDeveloper)));
    settle();
    EXPECT_EQ(developer->discoveries(), 1u);
    EXPECT_FALSE(manager->contains(other));
}

TEST_F(DeviceManagerTest, WaitForDeviceReturnsAManagedDeviceAtOnceAndOneThatAppearsLater)
{
    make();
    manager->start();
    developer->emit(DiscoveryEvent::appeared(scriptedDescriptor(phone.rawValue, DriverKind::iosDeveloper)));
    appeared(phone);
    EXPECT_EQ(manager->waitForDevice(phone, 0s), manager->managed(phone));

    platform::Task<std::shared_ptr<ManagedDevice>> waiter([&] { return manager->waitForDevice(other, 60s); });
    developer->emit(DiscoveryEvent::appeared(scriptedDescriptor(other.rawValue, DriverKind::iosDeveloper)));
    const auto found = waiter.value();
    EXPECT_EQ(found, manager->managed(other));
}

TEST_F(DeviceManagerTest, WaitForDeviceGivesUpAtItsTimeOutOrWhenCancelled)
{
    make();
    manager->start();
    const auto timedOut = refusalOf([&] { manager->waitForDevice(phone, 20ms); });
    EXPECT_EQ(timedOut.code, PexilErrorCode::deviceNotFound);
    EXPECT_EQ(timedOut.message, "device ios:PHONE did not appear within 0.02 seconds");
    EXPECT_FALSE(timedOut.retryable);
    EXPECT_FALSE(timedOut.fixIt);
    EXPECT_TRUE(timedOut.details.empty());

    std::atomic<bool> waiting = false;
    platform::Task<model::PexilError> waiter([&] {
        waiting = true;
        return refusalOf([&] { manager->waitForDevice(phone, 5s); });
    });
    waitFor([&] { return waiting.load(); });
    const auto started = std::chrono::steady_clock::now();
    waiter.cancel();
    const auto cancelled = waiter.value();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 4s);
    EXPECT_EQ(cancelled.code, PexilErrorCode::deviceNotFound);
    EXPECT_EQ(cancelled.message, "device ios:PHONE did not appear within 5.0 seconds");
}

TEST_F(DeviceManagerTest, WaitForDevicesCountsWhatIsManagedByTheDeadline)
{
    make();
    manager->start();
    developer->emit(DiscoveryEvent::appeared(scriptedDescriptor(phone.rawValue, DriverKind::iosDeveloper)));
    appeared(phone);
    EXPECT_EQ(manager->waitForDevices(1, 60s), 1);
    EXPECT_EQ(manager->waitForDevices(0, 60s), 1);
    EXPECT_EQ(manager->waitForDevices(2, 20ms), 1);

    platform::Task<std::int64_t> waiter([&] { return manager->waitForDevices(2, 60s); });
    developer->emit(DiscoveryEvent::appeared(scriptedDescriptor(other.rawValue, DriverKind::iosDeveloper)));
    EXPECT_EQ(waiter.value(), 2);
}

TEST_F(DeviceManagerTest, TheLongestTimeOutsWaitWithoutOverflowing)
{
    make();
    manager->start();
    constexpr auto forever = std::chrono::nanoseconds::max();
    platform::Task<std::shared_ptr<ManagedDevice>> device([&] { return manager->waitForDevice(phone, forever); });
    platform::Task<std::int64_t> count([&] { return manager->waitForDevices(1, forever); });
    developer->emit(DiscoveryEvent::appeared(scriptedDescriptor(phone.rawValue, DriverKind::iosDeveloper)));
    const auto found = device.value();
    EXPECT_EQ(found, manager->managed(phone));
    EXPECT_EQ(count.value(), 1);
}

TEST_F(DeviceManagerTest, EveryLookupOfAnUnknownPhoneRefusesWithTheSameMessage)
{
    make();
    manager->start();
    const DeviceID missing { "ios:MISSING" };
    const std::vector<std::pair<std::string, std::function<void()>>> lookups {
        { "managed", [&] { manager->managed(missing); } },
        { "device", [&] { manager->device(missing); } },
        { "capabilities", [&] { manager->capabilities(missing); } },
        { "health", [&] { manager->health(missing); } },
        { "installedApps", [&] { manager->installedApps(missing); } },
        { "display", [&] { manager->display(missing); } },
        { "frames", [&] { manager->frames(missing); } },
        { "events", [&] { manager->events(missing); } },
        { "screenReads", [&] { manager->screenReads(missing); } },
        { "releaseAllInput", [&] { manager->releaseAllInput(missing); } },
        { "chooseDriver", [&] { manager->chooseDriver(std::nullopt, missing); } },
        { "setSoundOnMac", [&] { manager->setSoundOnMac(true, missing); } },
        { "setSleepWhenIdle", [&] { manager->setSleepWhenIdle(true, missing); } },
        { "setDevicePasscode", [&] { manager->setDevicePasscode("v", missing); } },
        { "setSoundOnPhone", [&] { manager->setSoundOnPhone(false, missing); } },
        { "setUse", [&] { manager->setUse(model::UseAnswer::use, missing); } },
        { "remove", [&] { manager->remove(missing); } },
    };
    for (const auto& [name, lookup] : lookups) {
        SCOPED_TRACE(name);
        const auto error = refusalOf(lookup);
        EXPECT_EQ(error.code, PexilErrorCode::deviceNotFound);
        EXPECT_EQ(error.message, "no device ios:MISSING is attached");
        EXPECT_FALSE(error.retryable);
        EXPECT_FALSE(error.fixIt);
        EXPECT_TRUE(error.details.empty());
    }
    EXPECT_EQ(manager->appNames(missing), std::nullopt);
}

TEST_F(DeviceManagerTest, HealthConnectsAndItsLockStateReachesTheView)
{
    make(inUse());
    manager->start();
    developer->emit(DiscoveryEvent::appeared(scriptedDescriptor(phone.rawValue, DriverKind::iosDeveloper)));
    appeared(phone);
    // The session says the phone is locked; the view does not know yet.
    EXPECT_EQ(manager->managed(phone)->locked(), std::nullopt);
    manager->managed(phone)->connectedSession();
    developer->lastSession(phone)->setHealth(model::DeviceHealth { .locked = true });

    const auto health = manager->health(phone);
    EXPECT_EQ(health.locked, true);
    EXPECT_EQ(manager->managed(phone)->locked(), true);
    EXPECT_EQ(manager->device(phone).locked, true);
    ASSERT_TRUE(log.waitUntil([&] {
        for (const auto& event : log.of(EngineEventType::deviceChanged, phone))
            if (event.payload.get_if<EngineEventPayload::Device>()->_0.locked == true)
                return true;
        return false;
    }));
}

TEST_F(DeviceManagerTest, ReleaseAllInputReachesOnlyASessionThatIsOpen)
{
    make(inUse());
    manager->start();
    developer->emit(DiscoveryEvent::appeared(scriptedDescriptor(phone.rawValue, DriverKind::iosDeveloper)));
    appeared(phone);

    manager->releaseAllInput(phone);
    EXPECT_EQ(developer->connectAttempts(phone), 0u);

    manager->managed(phone)->connectedSession();
    manager->releaseAllInput(phone);
    EXPECT_EQ(developer->lastSession(phone)->calls().releaseAllInputs, 1u);
}

TEST_F(DeviceManagerTest, AppNamesOfThePhoneManagedFirstWin)
{
    make(inUse());
    manager->start();
    for (const auto& id : { phone, other }) {
        developer->emit(DiscoveryEvent::appeared(scriptedDescriptor(id.rawValue, DriverKind::iosDeveloper)));
        appeared(id);
        manager->managed(id)->connectedSession();
    }
    EXPECT_EQ(manager->appNames(phone), std::nullopt); // nothing listed yet
    developer->lastSession(other)->setInstalledApps(
        { { .appID = "com.mail", .name = "Post" }, { .appID = "com.maps", .name = "Maps" } });
    developer->lastSession(phone)->setInstalledApps({ { .appID = "com.mail", .name = "Mail" } });
    // The later-managed phone lists first: the order of managing decides, not the order of listing.
    manager->installedApps(other);
    manager->installedApps(phone);

    EXPECT_EQ(
        manager->appNames(), (std::map<std::string, std::string> { { "com.mail", "Mail" }, { "com.maps", "Maps" } }));
    EXPECT_EQ(manager->appNames(other),
        (std::map<std::string, std::string> { { "com.mail", "Post" }, { "com.maps", "Maps" } }));
}

TEST_F(DeviceManagerTest, LeaseHoldersReachManagedPhonesAndPhonesManagedLater)
{
    make();
    manager->start();
    developer->emit(DiscoveryEvent::appeared(scriptedDescriptor(phone.rawValue, DriverKind::iosDeveloper)));
    appeared(phone);

    const LeaseHolding alice { "Alice", { { "key-alice", "Alice" } } };
    const LeaseHolding bob { "Bob", { { "key-bob", "Bob" } } };
    manager->leaseHoldersChanged({ { phone, alice }, { other, bob } });
    EXPECT_EQ(manager->device(phone).leasedBy, "Alice");

    // The other phone is not managed yet; it shows its holder from the moment it appears.
    developer->emit(DiscoveryEvent::appeared(scriptedDescriptor(other.rawValue, DriverKind::iosDeveloper)));
    ASSERT_TRUE(log.waitUntil([&] { return !log.of(EngineEventType::deviceAppeared, other).empty(); }));
    EXPECT_EQ(manager->device(other).leasedBy, "Bob");
    EXPECT_EQ(
        log.of(EngineEventType::deviceAppeared, other)[0].payload.get_if<EngineEventPayload::Device>()->_0.leasedBy,
        "Bob");

    manager->leaseHoldersChanged({ { other, bob } });
    EXPECT_EQ(manager->device(phone).leasedBy, std::nullopt);
    EXPECT_EQ(manager->device(other).leasedBy, "Bob");
}

} // namespace
} // namespace pexil::core
