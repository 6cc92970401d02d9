#include "DeviceManagerTesting.h"

#include "support/ErrorTesting.h"
#include "support/Polling.h"
#include "support/ScriptedDriver.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace pexil::core {
namespace {

using namespace std::chrono_literals;
using devicetesting::EventLog;
using devicetesting::isUnplugged;
using driverkit::DiscoveryEvent;
using model::DeviceID;
using model::DriverKind;
using model::PexilErrorCode;
using model::UseAnswer;
using testsupport::refusalOf;
using testsupport::scriptedDescriptor;
using testsupport::ScriptedDriver;
using testsupport::ScriptedGate;
using testsupport::waitFor;

/// What the save callbacks received; each throws while `failing` is set.
struct Saved {
    std::mutex mutex;
    std::atomic<bool> failing = false;
    std::vector<std::map<DeviceID, DriverKind>> chosenDrivers;
    std::vector<std::set<DeviceID>> mutedOnMac;
    std::vector<std::set<DeviceID>> soundOnPhone;
    std::vector<std::map<DeviceID, bool>> use;
    std::vector<std::set<DeviceID>> sleepWhenIdle;
    std::vector<std::map<DeviceID, std::string>> passcodeVaultID;

    template <class Table> std::function<void(const Table&)> into(std::vector<Table> Saved::*calls)
    {
        return [this, calls](const Table& table) {
            std::lock_guard lock(mutex);
            if (failing)
                throw std::runtime_error("disk full");
            (this->*calls).push_back(table);
        };
    }

    std::size_t total()
    {
        std::lock_guard lock(mutex);
        return chosenDrivers.size() + mutedOnMac.size() + soundOnPhone.size() + use.size() + sleepWhenIdle.size()
            + passcodeVaultID.size();
    }
};

class DeviceManagerSettingsTest : public devicetesting::DeviceManagerFixture {
protected:
    DeviceManagerSettingsTest()
    {
        // The developer driver's phones are seen through the cable picture, where the sound settings apply.
        auto capabilities = testsupport::ScriptedSession::standardCapabilities();
        capabilities.screen.source = model::ScreenCapability::Source::usbCapture;
        developer->setSessionCapabilities(capabilities);
    }

    DeviceManagerOptions options()
    {
        DeviceManagerOptions options;
        options.use = { { phone, true } };
        options.saveChosenDrivers = saved.into(&Saved::chosenDrivers);
        options.saveMutedOnMac = saved.into(&Saved::mutedOnMac);
        options.saveSoundOnPhone = saved.into(&Saved::soundOnPhone);
        options.saveUse = saved.into(&Saved::use);
        options.saveSleepWhenIdle = saved.into(&Saved::sleepWhenIdle);
        options.savePasscodeVaultID = saved.into(&Saved::passcodeVaultID);
        return options;
    }

    /// Starts a manager over the developer (slot 0), zero-setup (slot 1) and simulator (slot 2) drivers.
    void start(DeviceManagerOptions settings)
    {
        manager = std::make_shared<DeviceManager>(
            std::vector<std::shared_ptr<driverkit::DeviceDriver>> { developer, simple, simulators }, clock, bus,
            std::move(settings));
        manager->start();
    }

    /// The phone reported by the developer driver, announced and with its session open. The manager announces a
    /// phone only after its first driver joined it, and the connection may already be installed by then: a test that
    /// watches the phone's changes waits for the announcement first, or the announced view swallows the first change.
    std::shared_ptr<ManagedDevice> connectedPhone()
    {
        const int announced = announcements(phone);
        developer->emit(DiscoveryEvent::appeared(scriptedDescriptor(phone.rawValue, DriverKind::iosDeveloper)));
        waitFor([&] {
            return announcements(phone) > announced && manager->contains(phone)
                && manager->managed(phone)->session() != nullptr;
        });
        // A new session is told the phone's sound and sleep settings right after it is installed.
        EXPECT_TRUE(developer->lastSession(phone)->waitUntil([&] {
            const auto calls = developer->lastSession(phone)->calls();
            return calls.soundOnMac.size() == 1 && calls.sleepWhenIdle.size() == 1;
        }));
        return manager->managed(phone);
    }

    std::shared_ptr<ManagedDevice> connectedSimulator()
    {
        const int announced = announcements(simulator);
        simulators->emit(DiscoveryEvent::appeared(scriptedDescriptor(simulator.rawValue, DriverKind::iosSimulator)));
        waitFor([&] {
            return announcements(simulator) > announced && manager->contains(simulator)
                && manager->managed(simulator)->session() != nullptr;
        });
        return manager->managed(simulator);
    }

    int announcements(const DeviceID& id) const { return log.count(EngineEventType::deviceAppeared, id); }

    /// Holds an action on the device's session until the returned gate opens; the device reads busy meanwhile.
    std::shared_ptr<ScriptedGate> busy(const std::shared_ptr<ManagedDevice>& device, ScriptedDriver& driver)
    {
        auto gate = std::make_shared<ScriptedGate>();
        driver.lastSession(device->id())->setPerformHandler([gate, this](const driverkit::ResolvedAction&) {
            gate->wait();
            return driverkit::DriverActionResult { .completedAt = clock->now() };
        });
        actions.emplace_back([device, this] {
            device->perform(
                driverkit::ResolvedAction(model::Action::pressButton(model::HardwareButton::home, std::nullopt),
                    clock->now().advanced(60s), driverkit::ScreenWatcher::core));
        });
        waitFor([&] { return device->info().state == DeviceState::busy; });
        return gate;
    }

    std::shared_ptr<ScriptedDriver> simulators = std::make_shared<ScriptedDriver>(DriverKind::iosSimulator);
    Saved saved;
    std::vector<platform::Task<void>> actions;

    const DeviceID simulator { "ios:SIM" };
    const std::string phoneName = "Scripted ios:PHONE";
};

// MARK: - Saving

TEST_F(DeviceManagerSettingsTest, AFailingSaveRefusesEachSettingAndChangesNothing)
{
    struct Case {
        std::string name;
        std::function<void(DeviceManager&, const DeviceID&)> change;
        std::string message;
    };
    const std::vector<Case> cases {
        { "chooseDriver", [](auto& m, const auto& id) { m.chooseDriver(DriverKind::iosZeroSetup, id); },
            "the driver of Scripted ios:PHONE did not change" },
        { "setSoundOnMac", [](auto& m, const auto& id) { m.setSoundOnMac(false, id); }, "the sound did not change" },
        { "setSleepWhenIdle", [](auto& m, const auto& id) { m.setSleepWhenIdle(true, id); },
            "idle sleep did not change" },
        { "setDevicePasscode", [](auto& m, const auto& id) { m.setDevicePasscode("vault-1", id); },
            "the passcode setting did not change" },
        { "setSoundOnPhone", [](auto& m, const auto& id) { m.setSoundOnPhone(true, id); }, "the sound did not change" },
        { "setUse", [](auto& m, const auto& id) { m.setUse(UseAnswer::dontUse, id); },
            "nothing changed for Scripted ios:PHONE" },
    };
    start(options());
    const auto device = connectedPhone();
    const auto session = developer->lastSession(phone);
    const auto keptBefore = manager->options();
    const auto viewBefore = manager->device(phone);
    saved.failing = true;

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto error = refusalOf([&] { c.change(*manager, phone); });
        EXPECT_EQ(error.code, PexilErrorCode::internalError);
        EXPECT_EQ(error.message, c.message + ": the engine settings could not be saved (disk full)");
        EXPECT_FALSE(error.retryable);
        EXPECT_TRUE(error.details.empty());
    }
    const auto keptAfter = manager->options();
    EXPECT_EQ(keptAfter.chosenDrivers, keptBefore.chosenDrivers);
    EXPECT_EQ(keptAfter.mutedOnMac, keptBefore.mutedOnMac);
    EXPECT_EQ(keptAfter.sleepWhenIdle, keptBefore.sleepWhenIdle);
    EXPECT_EQ(keptAfter.passcodeVaultID, keptBefore.passcodeVaultID);
    EXPECT_EQ(keptAfter.use, keptBefore.use);
    EXPECT_TRUE(keptAfter.soundOnPhone->all().empty());
    EXPECT_EQ(manager->device(phone), viewBefore);
    EXPECT_EQ(developer->lastSession(phone), session);
    EXPECT_EQ(session->calls().soundOnMac.size(), 1u); // only what it was told when it was installed
    EXPECT_EQ(session->calls().sleepWhenIdle.size(), 1u);
}

TEST_F(DeviceManagerSettingsTest, EachSettingIsSavedWholeAppliedToThePhoneAndShownInItsView)
{
    auto settings = options();
    settings.passcodeVaultID = { { DeviceID { "ios:ELSE" }, "vault-0" } };
    start(settings);
    const auto device = connectedPhone();
    const auto session = developer->lastSession(phone);
    EventLog changes(*bus);

    const auto muted = manager->setSoundOnMac(false, phone);
    EXPECT_EQ(muted.soundOnMac, false);
    EXPECT_EQ(saved.mutedOnMac.back(), (std::set<DeviceID> { phone }));
    EXPECT_EQ(session->calls().soundOnMac, (std::vector<bool> { true, false }));

    const auto sleeping = manager->setSleepWhenIdle(true, phone);
    EXPECT_EQ(sleeping.sleepWhenIdle, true);
    EXPECT_EQ(saved.sleepWhenIdle.back(), (std::set<DeviceID> { phone }));
    EXPECT_EQ(session->calls().sleepWhenIdle, (std::vector<bool> { false, true }));

    const auto withPasscode = manager->setDevicePasscode("vault-1", phone);
    EXPECT_EQ(withPasscode.passcodeVaultID, "vault-1");
    EXPECT_EQ(saved.passcodeVaultID.back(),
        (std::map<DeviceID, std::string> { { DeviceID { "ios:ELSE" }, "vault-0" }, { phone, "vault-1" } }));

    EXPECT_GE(changes.settledCount(EngineEventType::deviceChanged, phone), 3);
    EXPECT_EQ(manager->device(phone), withPasscode);
    const auto kept = manager->options();
    EXPECT_EQ(kept.mutedOnMac, saved.mutedOnMac.back());
    EXPECT_EQ(kept.sleepWhenIdle, saved.sleepWhenIdle.back());
    EXPECT_EQ(kept.passcodeVaultID, saved.passcodeVaultID.back());

    // A phone that comes back later starts from the kept values.
    developer->emit(DiscoveryEvent::disappeared(phone));
    waitFor([&] { return isUnplugged(*manager, phone); });
    const auto back = connectedPhone();
    EXPECT_NE(back, device);
    const auto view = manager->device(phone);
    EXPECT_EQ(view.soundOnMac, false);
    EXPECT_EQ(view.sleepWhenIdle, true);
    EXPECT_EQ(view.passcodeVaultID, "vault-1");
}

TEST_F(DeviceManagerSettingsTest, TwoOppositeChangesAtOnceLeaveThePhoneWithTheValueKept)
{
    start(options());
    const auto device = connectedPhone();
    const auto session = developer->lastSession(phone);
    for (int round = 0; round < 100; ++round) {
        SCOPED_TRACE(round);
        platform::Task<void> on([&] { manager->setSoundOnMac(true, phone); });
        platform::Task<void> off([&] { manager->setSoundOnMac(false, phone); });
        on.value();
        off.value();
        const bool kept = !manager->options().mutedOnMac.contains(phone);
        EXPECT_EQ(device->info().soundOnMac, kept);
        EXPECT_EQ(session->calls().soundOnMac.back(), kept) << "the phone was told another value than the kept one";
        if (HasFailure())
            break;
    }
}

TEST_F(DeviceManagerSettingsTest, AnAnswerForAnUnpluggedPhoneReachesItWhenItReturnsDuringTheCall)
{
    auto settings = options();
    settings.use = {};
    start(settings);
    for (int round = 0; round < 100; ++round) {
        SCOPED_TRACE(round);
        const DeviceID id { "ios:BACK-" + std::to_string(round) };
        auto descriptor = scriptedDescriptor(id.rawValue, DriverKind::iosDeveloper);
        descriptor.kind = model::DeviceKind::physical;
        developer->emit(DiscoveryEvent::appeared(descriptor));
        waitFor([&] { return manager->contains(id); });
        developer->emit(DiscoveryEvent::disappeared(id));
        waitFor([&] { return isUnplugged(*manager, id); });

        developer->emit(DiscoveryEvent::appeared(descriptor));
        manager->setUse(UseAnswer::use, id);
        waitFor([&] { return manager->contains(id); });
        EXPECT_EQ(manager->device(id).notInUse, std::nullopt) << "the phone came back without the answer";
        EXPECT_EQ(manager->options().use.at(id), true);
        if (HasFailure())
            break;
    }
}

TEST_F(DeviceManagerSettingsTest, AnUnchangedTableIsNotSavedButStillReachesTheSession)
{
    start(options());
    connectedPhone();
    const auto session = developer->lastSession(phone);

    manager->setSoundOnMac(true, phone);
    manager->setSleepWhenIdle(false, phone);
    manager->setDevicePasscode(std::nullopt, phone);
    EXPECT_EQ(saved.total(), 0u);
    // Told at install, and told again.
    EXPECT_EQ(session->calls().soundOnMac, (std::vector<bool> { true, true }));
    EXPECT_EQ(session->calls().sleepWhenIdle, (std::vector<bool> { false, false }));
}

TEST_F(DeviceManagerSettingsTest, AnEmptyPasscodeItemClearsTheEntryLikeNone)
{
    for (const std::optional<std::string>& cleared : { std::optional<std::string>(""), std::optional<std::string>() }) {
        SCOPED_TRACE(cleared ? "empty" : "none");
        auto settings = options();
        settings.passcodeVaultID = { { phone, "vault-1" } };
        start(settings);
        connectedPhone();
        EXPECT_EQ(manager->device(phone).passcodeVaultID, "vault-1");

        const auto view = manager->setDevicePasscode(cleared, phone);
        EXPECT_EQ(view.passcodeVaultID, std::nullopt);
        EXPECT_TRUE(manager->options().passcodeVaultID.empty());
        EXPECT_TRUE(saved.passcodeVaultID.back().empty());
        // Gone before the next manager starts: its discovery would otherwise find the phone and announce it before
        // the next round reports it.
        developer->emit(DiscoveryEvent::disappeared(phone));
        manager->shutdown();
    }
}

TEST_F(DeviceManagerSettingsTest, TurningIdleSleepOffWakesTheView)
{
    auto settings = options();
    settings.sleepWhenIdle = { phone };
    start(settings);
    const auto device = connectedPhone();
    developer->lastSession(phone)->emit(model::DeviceEvent::sleepStateChanged(true, clock->now()));
    waitFor([&] { return manager->device(phone).asleep; });

    const auto view = manager->setSleepWhenIdle(false, phone);
    EXPECT_FALSE(view.asleep);
    EXPECT_EQ(view.sleepWhenIdle, false);
}

// MARK: - Driver choice

TEST_F(DeviceManagerSettingsTest, ADriverOutsideThePhonesChoicesIsRefused)
{
    start(options());
    connectedPhone();
    connectedSimulator();
    struct Case {
        DeviceID id;
        std::optional<DriverKind> kind;
        std::string message;
    };
    const std::vector<Case> cases {
        { simulator, DriverKind::iosSimulator, "Scripted ios:SIM has one driver; there is no other to choose" },
        { simulator, DriverKind::iosDeveloper, "Scripted ios:SIM has one driver; there is no other to choose" },
        { phone, DriverKind::iosSimulator, phoneName + " cannot use the Simulator driver" },
        { phone, DriverKind::remote, phoneName + " cannot use the Remote driver" },
    };
    for (const auto& c : cases) {
        const auto error = refusalOf([&] { manager->chooseDriver(c.kind, c.id); });
        EXPECT_EQ(error.code, PexilErrorCode::invalidRequest) << c.message;
        EXPECT_EQ(error.message, c.message);
    }
    EXPECT_TRUE(saved.chosenDrivers.empty());

    // Automatic choice is always one of the choices; nothing was chosen, so nothing is saved.
    const auto view = manager->chooseDriver(std::nullopt, simulator);
    EXPECT_EQ(view.chosenDriver, std::nullopt);
    EXPECT_TRUE(saved.chosenDrivers.empty());
}

TEST_F(DeviceManagerSettingsTest, ChoosingTheSimpleDriverKeepsItAndMovesThePhoneToIt)
{
    start(options());
    const auto device = connectedPhone();
    simple->emit(DiscoveryEvent::appeared(scriptedDescriptor(phone.rawValue, DriverKind::iosZeroSetup)));
    waitFor([&] { return device->reports().size() == 2; });
    EXPECT_EQ(manager->device(phone).activeDriver, DriverKind::iosDeveloper);
    const auto developerSession = developer->lastSession(phone);

    const auto view = manager->chooseDriver(DriverKind::iosZeroSetup, phone);
    EXPECT_EQ(view.chosenDriver, DriverKind::iosZeroSetup);
    EXPECT_EQ(saved.chosenDrivers.back(), (std::map<DeviceID, DriverKind> { { phone, DriverKind::iosZeroSetup } }));
    waitFor([&] { return manager->device(phone).activeDriver == DriverKind::iosZeroSetup; });
    // The session left behind is closed in the background.
    EXPECT_TRUE(developerSession->waitUntil([&] { return developerSession->isClosed(); }));
    EXPECT_EQ(developer->sessions(phone).size(), 1u);

    manager->chooseDriver(std::nullopt, phone);
    EXPECT_TRUE(saved.chosenDrivers.back().empty());
    waitFor([&] { return manager->device(phone).activeDriver == DriverKind::iosDeveloper; });
}

TEST_F(DeviceManagerSettingsTest, ChangesThatWouldDisturbTheUserAreRefusedNamingTheHolderFirst)
{
    start(options());
    const auto device = connectedPhone();
    const auto gate = busy(device, *developer);
    const auto reason = std::string("an action is running on it");

    struct Case {
        std::string name;
        std::function<void()> change;
        std::string sentence;
    };
    const std::vector<Case> cases {
        { "chooseDriver", [&] { manager->chooseDriver(DriverKind::iosZeroSetup, phone); },
            "the driver of " + phoneName + " cannot change while " },
        { "setSoundOnPhone", [&] { manager->setSoundOnPhone(true, phone); },
            "the picture of " + phoneName + " can't change while " },
        { "setUse", [&] { manager->setUse(UseAnswer::dontUse, phone); },
            "Pexil cannot stop using " + phoneName + " while " },
    };
    const auto check = [&](const std::string& why) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name + " / " + why);
            const auto error = refusalOf(c.change);
            EXPECT_EQ(error.code, PexilErrorCode::deviceLeased);
            EXPECT_EQ(error.message, c.sentence + why + "; stop it or hand it back first");
            EXPECT_FALSE(error.retryable);
        }
    };
    check(reason);
    manager->leaseHoldersChanged({ { phone, LeaseHolding { "Alice", { { "key-alice", "Alice" } } } } });
    check("Alice is using it");
    EXPECT_EQ(saved.total(), 0u);
    EXPECT_TRUE(manager->options().soundOnPhone->all().empty());
    EXPECT_EQ(manager->device(phone).notInUse, std::nullopt);

    // The answer "use" never disturbs anyone, and settings without a picture change are allowed while in use.
    EXPECT_EQ(manager->setUse(UseAnswer::use, phone).notInUse, std::nullopt);
    EXPECT_EQ(manager->setSoundOnMac(false, phone).soundOnMac, false);
    gate->open();
}

TEST_F(DeviceManagerSettingsTest, AChoiceOrAnswerForAnUnpluggedPhoneIsKeptForItsReturnWithoutEvents)
{
    auto settings = options();
    settings.use = {};
    start(settings);
    developer->emit(DiscoveryEvent::appeared(scriptedDescriptor(phone.rawValue, DriverKind::iosDeveloper)));
    waitFor([&] { return manager->contains(phone); });
    simple->emit(DiscoveryEvent::appeared(scriptedDescriptor(phone.rawValue, DriverKind::iosZeroSetup)));
    waitFor([&] { return manager->managed(phone)->reports().size() == 2; });
    developer->emit(DiscoveryEvent::disappeared(phone));
    simple->emit(DiscoveryEvent::disappeared(phone));
    waitFor([&] { return isUnplugged(*manager, phone); });
    EventLog changes(*bus);

    const auto chosen = manager->chooseDriver(DriverKind::iosZeroSetup, phone);
    EXPECT_EQ(chosen.chosenDriver, DriverKind::iosZeroSetup);
    EXPECT_EQ(chosen.state, DeviceState::disconnected);
    const auto used = manager->setUse(UseAnswer::dontUse, phone);
    EXPECT_EQ(used.notInUse, model::NotInUse::off);
    EXPECT_EQ(used.chosenDriver, DriverKind::iosZeroSetup);
    EXPECT_EQ(manager->unpluggedDevices().at(0), used);
    EXPECT_EQ(changes.settledCount(EngineEventType::deviceChanged, phone), 0);
    EXPECT_EQ(saved.use.back(), (std::map<DeviceID, bool> { { phone, false } }));

    const auto usedAgain = manager->setUse(UseAnswer::use, phone);
    EXPECT_EQ(usedAgain.notInUse, std::nullopt);

    // Back again: both drivers see it, and the kept choice serves it.
    developer->emit(DiscoveryEvent::appeared(scriptedDescriptor(phone.rawValue, DriverKind::iosDeveloper)));
    simple->emit(DiscoveryEvent::appeared(scriptedDescriptor(phone.rawValue, DriverKind::iosZeroSetup)));
    waitFor(
        [&] { return manager->contains(phone) && manager->device(phone).activeDriver == DriverKind::iosZeroSetup; });
    EXPECT_EQ(manager->device(phone).chosenDriver, DriverKind::iosZeroSetup);
    EXPECT_EQ(manager->device(phone).notInUse, std::nullopt);
}

// MARK: - Sound on the phone

TEST_F(DeviceManagerSettingsTest, KeepingTheSoundOnThePhoneReconnectsItUnderTheNewChoice)
{
    start(options());
    connectedPhone();
    const auto first = developer->lastSession(phone);
    EXPECT_EQ(manager->device(phone).soundOnPhone, false);

    EventLog changes(*bus);
    manager->setSoundOnPhone(true, phone);
    EXPECT_EQ(saved.soundOnPhone.back(), (std::set<DeviceID> { phone }));
    EXPECT_TRUE(manager->options().soundOnPhone->contains(phone));
    waitFor([&] { return developer->sessions(phone).size() == 2 && manager->managed(phone)->session() != nullptr; });
    EXPECT_TRUE(first->isClosed());
    EXPECT_EQ(manager->device(phone).soundOnPhone, true);

    // The same value again: no save, no new session, no event.
    waitFor([&] { return changes.latestView(EngineEventType::deviceChanged, phone) == manager->device(phone); });
    const int before = changes.settledCount(EngineEventType::deviceChanged, phone);
    const auto again = manager->setSoundOnPhone(true, phone);
    EXPECT_EQ(again.soundOnPhone, true);
    EXPECT_EQ(saved.soundOnPhone.size(), 1u);
    EXPECT_EQ(developer->sessions(phone).size(), 2u);
    EXPECT_EQ(changes.settledCount(EngineEventType::deviceChanged, phone), before);
}

TEST_F(DeviceManagerSettingsTest, ThePhoneSoundCannotBeKeptWhereTheViewOffersNoSuchSetting)
{
    start(options());
    connectedSimulator();
    const auto error = refusalOf([&] { manager->setSoundOnPhone(true, simulator); });
    EXPECT_EQ(error.code, PexilErrorCode::capabilityUnsupported);
    EXPECT_EQ(error.message,
        "Scripted ios:SIM can't play its sound on the phone while Pexil uses it: Pexil needs the cable picture to "
        "use it with this driver. To keep its sound on the phone, choose Don't use with Pexil");
    EXPECT_TRUE(saved.soundOnPhone.empty());

    const auto view = manager->setSoundOnPhone(false, simulator);
    EXPECT_EQ(view.soundOnPhone, std::nullopt);
    EXPECT_EQ(simulators->sessions(simulator).size(), 1u);
}

// MARK: - Use

TEST_F(DeviceManagerSettingsTest, OnlyARealPhoneCanBeLeftAlone)
{
    start(options());
    const auto device = connectedSimulator();
    const auto gate = busy(device, *simulators);
    // The kind is tested before the action: a busy simulator still gets the kind refusal.
    const auto error = refusalOf([&] { manager->setUse(UseAnswer::dontUse, simulator); });
    EXPECT_EQ(error.code, PexilErrorCode::invalidRequest);
    EXPECT_EQ(error.message, "Pexil always uses Scripted ios:SIM: only a real phone or tablet can be left alone");
    gate->open();

    const auto view = manager->setUse(UseAnswer::use, simulator);
    EXPECT_EQ(view.notInUse, std::nullopt);
    EXPECT_EQ(saved.use.back(), (std::map<DeviceID, bool> { { phone, true }, { simulator, true } }));
}

TEST_F(DeviceManagerSettingsTest, AnsweringForANewPhoneDecidesWhetherItConnectsAndCanBeLeased)
{
    auto settings = options();
    settings.use = {};
    start(settings);
    const auto sim = connectedSimulator();
    developer->emit(DiscoveryEvent::appeared(scriptedDescriptor(phone.rawValue, DriverKind::iosDeveloper)));
    waitFor([&] { return manager->contains(phone); });
    EXPECT_EQ(manager->device(phone).notInUse, model::NotInUse::new_);
    EXPECT_EQ(developer->connectAttempts(phone), 0u);
    EXPECT_EQ(manager->usable(), (std::vector<model::DeviceDescriptor> { manager->device(simulator).descriptor }));

    manager->setUse(UseAnswer::use, phone);
    waitFor([&] { return manager->managed(phone)->session() != nullptr; });
    EXPECT_EQ(saved.use.back(), (std::map<DeviceID, bool> { { phone, true } }));
    const auto usable = manager->usable();
    ASSERT_EQ(usable.size(), 2u);
    EXPECT_EQ(usable[0].id, simulator);
    EXPECT_EQ(usable[1].id, phone);

    const auto session = developer->lastSession(phone);
    const auto view = manager->setUse(UseAnswer::dontUse, phone);
    EXPECT_EQ(view.notInUse, model::NotInUse::off);
    EXPECT_EQ(saved.use.back(), (std::map<DeviceID, bool> { { phone, false } }));
    waitFor([&] { return session->isClosed(); });
    EXPECT_EQ(manager->managed(phone)->session(), nullptr);
    EXPECT_EQ(manager->usable().size(), 1u);
}

// MARK: - Connecting on their own

TEST_F(DeviceManagerSettingsTest, AutoConnectConnectsIdlePhonesInUseAndStopsWaitingReconnections)
{
    auto settings = options();
    settings.autoConnect = false;
    // A lost session waits an hour before reconnecting, so the waiting reconnection is there to be stopped.
    settings.reconnect = ReconnectPolicy { .initial = 3600s, .multiplier = 2.0, .maximum = 3600s };
    const DeviceID off { "ios:OFF" };
    settings.use = { { phone, true }, { off, false } };
    start(settings);
    developer->emit(DiscoveryEvent::appeared(scriptedDescriptor(phone.rawValue, DriverKind::iosDeveloper)));
    developer->emit(DiscoveryEvent::appeared(scriptedDescriptor(off.rawValue, DriverKind::iosDeveloper)));
    waitFor([&] { return manager->contains(phone) && manager->contains(off); });
    EXPECT_EQ(developer->connectAttempts(phone), 0u);

    manager->setAutoConnect(true);
    waitFor([&] { return manager->managed(phone)->session() != nullptr; });
    EXPECT_EQ(developer->connectAttempts(off), 0u);
    EXPECT_TRUE(manager->options().autoConnect);
    EXPECT_EQ(saved.total(), 0u);

    const auto device = manager->managed(phone);
    developer->lastSession(phone)->disconnect(
        model::PexilError(PexilErrorCode::deviceDisconnected, "cable pulled", true, std::nullopt));
    waitFor([&] { return device->session() == nullptr; });
    // Waiting to reconnect: a caller is told so rather than connected.
    EXPECT_THROW(device->connectedSession(), model::PexilError);
    EXPECT_EQ(developer->connectAttempts(phone), 1u);

    manager->setAutoConnect(false);
    EXPECT_FALSE(manager->options().autoConnect);
    // The waiting reconnection is gone: a caller connects at once.
    EXPECT_NE(device->connectedSession(), nullptr);
    EXPECT_EQ(developer->connectAttempts(phone), 2u);

    // A device managed from now on starts from the manager's setting.
    simulators->emit(DiscoveryEvent::appeared(scriptedDescriptor("ios:LATER", DriverKind::iosSimulator)));
    waitFor([&] { return manager->contains(DeviceID { "ios:LATER" }); });
    EXPECT_EQ(simulators->connectAttempts(DeviceID { "ios:LATER" }), 0u);
}

} // namespace
} // namespace pexil::core
