#include "DeviceManagerTesting.h"

#include "PexilPlatform/Logger.h"
#include "support/ErrorTesting.h"
#include "support/Polling.h"
#include "support/ScriptedDriver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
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
using testsupport::ScriptedDriver;
using testsupport::ScriptedGate;
using testsupport::waitFor;

/// Takes every log line of the process while it lives.
class LogCapture final : public platform::LogSink {
public:
    static std::shared_ptr<LogCapture> install()
    {
        auto capture = std::make_shared<LogCapture>();
        capture->previous_ = platform::setLogSink(capture);
        return capture;
    }
    void uninstall() { platform::setLogSink(previous_); }

    void write(const platform::LogRecord& record) override
    {
        std::lock_guard lock(mutex_);
        lines_.emplace_back(record.message);
    }
    bool contains(std::string_view text) const
    {
        std::lock_guard lock(mutex_);
        return std::ranges::any_of(lines_, [&](const std::string& line) { return line.find(text) != line.npos; });
    }

private:
    std::shared_ptr<platform::LogSink> previous_;
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

class DeviceManagerRemovalTest : public devicetesting::DeviceManagerFixture {
protected:
    DeviceManagerOptions options()
    {
        DeviceManagerOptions options;
        options.autoConnect = false;
        options.use = { { phone, true } };
        options.chosenDrivers = { { phone, DriverKind::iosZeroSetup } };
        options.saveForgotten = [this](const std::vector<ForgottenPhone>& phones) {
            std::lock_guard lock(mutex);
            if (failForgotten)
                throw std::runtime_error("disk full");
            keptLists.push_back(phones);
        };
        options.saveUse = [this](const std::map<DeviceID, bool>& use) {
            std::lock_guard lock(mutex);
            if (failUse)
                throw std::runtime_error("read-only");
            keptUse.push_back(use);
        };
        options.saveChosenDrivers = [this](const std::map<DeviceID, DriverKind>& chosen) {
            std::lock_guard lock(mutex);
            keptChoices.push_back(chosen);
        };
        return options;
    }

    /// Starts a manager over the developer (slot 0) and zero-setup (slot 1) drivers.
    void start(DeviceManagerOptions settings)
    {
        manager = std::make_shared<DeviceManager>(
            std::vector<std::shared_ptr<driverkit::DeviceDriver>> { developer, simple }, clock, bus,
            std::move(settings));
        manager->start();
    }

    /// The phone as `driver` reports it, with a model, over `transports`.
    model::DeviceDescriptor report(
        const ScriptedDriver& driver, std::vector<model::Transport> transports = { model::Transport::usb }) const
    {
        auto descriptor = scriptedDescriptor(phone.rawValue, driver.kind());
        descriptor.model = "iPhone15,2";
        descriptor.transports = std::move(transports);
        return descriptor;
    }

    /// Reports the phone through both drivers and waits until it has both candidates.
    std::shared_ptr<ManagedDevice> pluggedPhone()
    {
        developer->emit(DiscoveryEvent::appeared(report(*developer)));
        simple->emit(DiscoveryEvent::appeared(report(*simple)));
        waitFor([&] { return manager->contains(phone) && manager->managed(phone)->reports().size() == 2; });
        waitFor([&] { return std::ranges::count(phoneEvents(), "+" + phone.rawValue) == 1; });
        return manager->managed(phone);
    }

    /// Waits until `driver` has handled everything it was sent: a probe device it reports after them is managed.
    void drain(ScriptedDriver& driver)
    {
        const DeviceID probe { "ios:probe-" + std::to_string(++probes) };
        driver.emit(DiscoveryEvent::appeared(scriptedDescriptor(probe.rawValue, driver.kind())));
        waitFor([&] { return manager->contains(probe); });
        driver.emit(DiscoveryEvent::disappeared(probe));
        waitFor([&] { return isUnplugged(*manager, probe); });
    }

    /// The arrivals and departures of the test phone only, published before now.
    std::vector<std::string> phoneEvents()
    {
        EXPECT_TRUE(log.settle());
        return log.arrivals(phone);
    }

    std::vector<ForgottenPhone> lastKept()
    {
        std::lock_guard lock(mutex);
        return keptLists.empty() ? std::vector<ForgottenPhone> {} : keptLists.back();
    }

    int probes = 0;

    std::mutex mutex;
    std::atomic<bool> failForgotten = false;
    std::atomic<bool> failUse = false;
    std::vector<std::vector<ForgottenPhone>> keptLists;
    std::vector<std::map<DeviceID, bool>> keptUse;
    std::vector<std::map<DeviceID, DriverKind>> keptChoices;

    const std::string name = "Scripted ios:PHONE";
};

TEST_F(DeviceManagerRemovalTest, ARemovedPluggedPhoneLeavesAndItsReportsAreHeldBack)
{
    start(options());
    const auto device = pluggedPhone();
    const auto before = manager->device(phone);

    const auto view = manager->remove(phone);
    EXPECT_EQ(view, before);
    EXPECT_FALSE(manager->contains(phone));
    EXPECT_TRUE(device->isRetired());
    EXPECT_TRUE(manager->unpluggedDevices().empty());
    EXPECT_EQ(phoneEvents(), (std::vector<std::string> { "+ios:PHONE", "-ios:PHONE" }));
    EXPECT_EQ(lastKept(), (std::vector<ForgottenPhone> { ForgottenPhone { phone, true, name, "iPhone15,2" } }));
    EXPECT_EQ(
        manager->removedDevices(), (std::vector<RemovedDevice> { RemovedDevice { phone, name, "iPhone15,2", true } }));
    // A phone that comes back by itself is asked again and back on the engine's choice of driver.
    EXPECT_TRUE(keptUse.back().empty());
    EXPECT_TRUE(keptChoices.back().empty());
    EXPECT_FALSE(manager->options().use.contains(phone));
    EXPECT_FALSE(manager->options().chosenDrivers.contains(phone));

    // Reports from its drivers keep coming and change nothing but the held reports.
    auto renamed = report(*developer);
    renamed.name = "Renamed";
    developer->emit(DiscoveryEvent::changed(renamed));
    developer->emit(DiscoveryEvent::reattached(renamed));
    simple->emit(DiscoveryEvent::appeared(report(*simple)));
    drain(*developer);
    drain(*simple);
    EXPECT_FALSE(manager->contains(phone));
    EXPECT_EQ(phoneEvents().size(), 2u);
    EXPECT_EQ(manager->removedDevices().at(0).name, "Renamed");
}

TEST_F(DeviceManagerRemovalTest, APhoneRemovedWhilePluggedReturnsOnlyWhenPluggedAgainAfterTheSettleTime)
{
    start(options());
    pluggedPhone();
    manager->remove(phone);

    // Unplugged and plugged again ten seconds later: still removed.
    developer->emit(DiscoveryEvent::disappeared(phone));
    simple->emit(DiscoveryEvent::disappeared(phone));
    drain(*developer);
    drain(*simple);
    EXPECT_FALSE(lastKept().at(0).plugged);
    EXPECT_FALSE(manager->removedDevices().at(0).connected);
    clock->advance(10s);
    developer->emit(DiscoveryEvent::appeared(report(*developer)));
    drain(*developer);
    EXPECT_FALSE(manager->contains(phone));
    EXPECT_TRUE(lastKept().at(0).plugged);

    // Unplugged again and plugged 45 s after the removal: it comes back, as a phone nobody answered for yet.
    developer->emit(DiscoveryEvent::disappeared(phone));
    drain(*developer);
    clock->advance(35s);
    developer->emit(DiscoveryEvent::appeared(report(*developer)));
    waitFor([&] { return phoneEvents().size() == 3; });
    EXPECT_TRUE(manager->removedDevices().empty());
    EXPECT_TRUE(lastKept().empty());
    EXPECT_EQ(manager->device(phone).notInUse, model::NotInUse::new_);
    EXPECT_EQ(manager->device(phone).chosenDriver, std::nullopt);
    EXPECT_EQ(phoneEvents(), (std::vector<std::string> { "+ios:PHONE", "-ios:PHONE", "+ios:PHONE" }));
}

TEST_F(DeviceManagerRemovalTest, AnUnpluggedPhoneCanBeRemovedAndReturnsAtItsNextCabledReport)
{
    start(options());
    developer->emit(DiscoveryEvent::appeared(report(*developer)));
    waitFor([&] { return manager->contains(phone); });
    developer->emit(DiscoveryEvent::disappeared(phone));
    waitFor([&] { return isUnplugged(*manager, phone); });
    ASSERT_EQ(manager->unpluggedDevices().size(), 1u);

    const auto view = manager->remove(phone);
    EXPECT_EQ(view.state, DeviceState::disconnected);
    EXPECT_TRUE(manager->unpluggedDevices().empty());
    EXPECT_EQ(lastKept(), (std::vector<ForgottenPhone> { ForgottenPhone { phone, false, name, "iPhone15,2" } }));
    EXPECT_EQ(
        manager->removedDevices(), (std::vector<RemovedDevice> { RemovedDevice { phone, name, "iPhone15,2", false } }));

    // Seen over the network only: not plugged, so it stays removed; its report is held.
    developer->emit(DiscoveryEvent::appeared(report(*developer, { model::Transport::wifi })));
    drain(*developer);
    EXPECT_FALSE(manager->contains(phone));
    EXPECT_TRUE(manager->removedDevices().at(0).connected);
    EXPECT_FALSE(lastKept().at(0).plugged);

    clock->advance(1s);
    developer->emit(DiscoveryEvent::changed(report(*developer, { model::Transport::usb })));
    waitFor([&] { return phoneEvents().size() == 4; });
    EXPECT_TRUE(manager->removedDevices().empty());
    EXPECT_EQ(phoneEvents(), (std::vector<std::string> { "+ios:PHONE", "-ios:PHONE", "-ios:PHONE", "+ios:PHONE" }));
}

TEST_F(DeviceManagerRemovalTest, ARemovalRacingAReportNeverLeavesTheRemovedPhoneManaged)
{
    start(options());
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE(round);
        // An unplugged phone of its own each round, so that a removal finds it whatever the report does.
        auto descriptor = report(*developer);
        descriptor.id = DeviceID { "ios:RACE-" + std::to_string(round) };
        const auto& id = descriptor.id;
        developer->emit(DiscoveryEvent::appeared(descriptor));
        waitFor([&] { return manager->contains(id); });
        developer->emit(DiscoveryEvent::disappeared(id));
        waitFor([&] { return isUnplugged(*manager, id); });

        // Plugged in again while the person removes it. Whatever the order, a phone is never managed while it is
        // listed as removed, and a removed one keeps no unplugged record.
        developer->emit(DiscoveryEvent::appeared(descriptor));
        manager->remove(id);
        drain(*developer);
        const auto removed = manager->removedDevices();
        const bool listed = std::ranges::any_of(removed, [&](const RemovedDevice& phone) { return phone.id == id; });
        EXPECT_FALSE(listed && manager->contains(id)) << "a removed phone came back by itself";
        EXPECT_FALSE(listed && isUnplugged(*manager, id));
        if (HasFailure())
            break;
    }
}

TEST_F(DeviceManagerRemovalTest, APhoneInUseCannotBeRemoved)
{
    auto settings = options();
    settings.autoConnect = true;
    settings.chosenDrivers = {}; // the developer session stays: no switch while the test holds an action on it
    start(settings);
    const auto device = pluggedPhone();
    // Connected on the richer driver: no switch of driver can come under the action the test holds.
    waitFor([&] {
        const auto session = device->session();
        return session && session->descriptor().driver == developer->kind();
    });

    manager->leaseHoldersChanged({ { phone, LeaseHolding { "Alice", { { "key-alice", "Alice" } } } } });
    auto error = refusalOf([&] { manager->remove(phone); });
    EXPECT_EQ(error.code, PexilErrorCode::deviceLeased);
    EXPECT_EQ(error.message, name + " cannot be removed while Alice is using it; stop it or hand it back first");
    manager->leaseHoldersChanged({});

    // An action under way.
    ScriptedGate gate;
    const auto session = device->session();
    std::dynamic_pointer_cast<testsupport::ScriptedSession>(session)->setPerformHandler(
        [&](const driverkit::ResolvedAction&) {
            gate.wait();
            return driverkit::DriverActionResult { .completedAt = clock->now() };
        });
    platform::Task<void> action([&] {
        device->perform(driverkit::ResolvedAction(model::Action::pressButton(model::HardwareButton::home, std::nullopt),
            clock->now().advanced(60s), driverkit::ScreenWatcher::core));
    });
    waitFor([&] { return device->info().state == DeviceState::busy; });
    error = refusalOf([&] { manager->remove(phone); });
    gate.open();
    action.value();
    EXPECT_EQ(error.code, PexilErrorCode::deviceLeased);
    EXPECT_EQ(
        error.message, name + " cannot be removed while an action is running on it; stop it or hand it back first");

    EXPECT_EQ(manager->managed(phone), device);
    EXPECT_TRUE(manager->removedDevices().empty());
    EXPECT_TRUE(keptLists.empty());
    EXPECT_EQ(phoneEvents(), (std::vector<std::string> { "+ios:PHONE" }));
}

TEST_F(DeviceManagerRemovalTest, AFailingSaveOfTheRemovalChangesNothingWhileAFailingAnswerSaveOnlyLogs)
{
    start(options());
    const auto device = pluggedPhone();
    failForgotten = true;
    const auto error = refusalOf([&] { manager->remove(phone); });
    EXPECT_EQ(error.code, PexilErrorCode::internalError);
    EXPECT_EQ(error.message, name + " was not removed: the engine settings could not be saved (disk full)");
    EXPECT_EQ(manager->managed(phone), device);
    EXPECT_TRUE(manager->removedDevices().empty());
    EXPECT_TRUE(manager->options().use.contains(phone));
    EXPECT_TRUE(manager->options().chosenDrivers.contains(phone));

    failForgotten = false;
    failUse = true;
    const auto log = LogCapture::install();
    manager->remove(phone);
    log->uninstall();
    EXPECT_FALSE(manager->contains(phone));
    EXPECT_EQ(manager->removedDevices().size(), 1u);
    EXPECT_FALSE(manager->options().use.contains(phone));
    EXPECT_TRUE(keptUse.empty());
    EXPECT_TRUE(keptChoices.back().empty());
    EXPECT_TRUE(log->contains("the kept answers could not be saved: read-only"));
}

TEST_F(DeviceManagerRemovalTest, AFailingSaveOfTheRemovedPhonesOnTheDiscoveryPathIsLoggedAndKeptInMemory)
{
    start(options());
    pluggedPhone();
    manager->remove(phone);
    ASSERT_TRUE(manager->removedDevices().at(0).connected);
    const auto saves = keptLists.size();

    failForgotten = true;
    const auto log = LogCapture::install();
    developer->emit(DiscoveryEvent::disappeared(phone));
    simple->emit(DiscoveryEvent::disappeared(phone));
    waitFor([&] { return !manager->removedDevices().at(0).connected; });
    waitFor([&] { return log->contains("the removed phones could not be saved: disk full"); });
    log->uninstall();
    EXPECT_EQ(keptLists.size(), saves) << "nothing was saved";
    EXPECT_FALSE(manager->contains(phone));
}

TEST_F(DeviceManagerRemovalTest, RestoringBringsAPluggedPhoneBackAtOnceThroughEveryDriverThatSeesIt)
{
    start(options());
    pluggedPhone();
    const DeviceID sim { "ios:SIM" };
    manager->remove(phone);
    developer->emit(DiscoveryEvent::appeared(scriptedDescriptor(sim.rawValue, DriverKind::iosDeveloper)));
    waitFor([&] { return manager->contains(sim); });

    manager->restore(phone);
    // At once: no report is needed, the held ones are served before restore returns.
    ASSERT_TRUE(manager->contains(phone));
    EXPECT_EQ(manager->managed(phone)->reports().size(), 2u);
    EXPECT_EQ(manager->device(phone).notInUse, std::nullopt);
    EXPECT_EQ(keptUse.back(), (std::map<DeviceID, bool> { { phone, true } }));
    EXPECT_TRUE(lastKept().empty());
    EXPECT_TRUE(manager->removedDevices().empty());
    EXPECT_EQ(manager->list().back().id, phone);
    EXPECT_EQ(phoneEvents(), (std::vector<std::string> { "+ios:PHONE", "-ios:PHONE", "+ios:PHONE" }));
}

TEST_F(DeviceManagerRemovalTest, RestoringAPhoneThatIsNotThereOnlyForgetsTheRemovalAndKeepsItInUse)
{
    auto settings = options();
    settings.use = {};
    settings.forgotten = { ForgottenPhone { phone, false, "Old name", std::nullopt } };
    start(settings);

    manager->restore(phone);
    EXPECT_FALSE(manager->contains(phone));
    EXPECT_TRUE(manager->removedDevices().empty());
    EXPECT_TRUE(lastKept().empty());
    EXPECT_EQ(manager->options().use, (std::map<DeviceID, bool> { { phone, true } }));

    // When it is plugged in later it is in use without being asked.
    developer->emit(DiscoveryEvent::appeared(report(*developer)));
    waitFor([&] { return manager->contains(phone); });
    EXPECT_EQ(manager->device(phone).notInUse, std::nullopt);
}

TEST_F(DeviceManagerRemovalTest, RestoreRefusesAPhoneThatIsNotRemovedOrWhoseRestoreCannotBeSaved)
{
    auto settings = options();
    settings.forgotten = { ForgottenPhone { phone, false, std::nullopt, std::nullopt } };
    start(settings);

    auto error = refusalOf([&] { manager->restore(DeviceID { "ios:NOPE" }); });
    EXPECT_EQ(error.code, PexilErrorCode::deviceNotFound);
    EXPECT_EQ(error.message, "ios:NOPE is not a removed phone");
    EXPECT_FALSE(error.retryable);

    failForgotten = true;
    error = refusalOf([&] { manager->restore(phone); });
    EXPECT_EQ(error.code, PexilErrorCode::internalError);
    EXPECT_EQ(error.message, "the phone was not added back: the engine settings could not be saved (disk full)");
    EXPECT_EQ(manager->removedDevices().size(), 1u);
    EXPECT_TRUE(keptUse.empty());
}

TEST_F(DeviceManagerRemovalTest, APhoneKeptAsPluggedStaysRemovedUntilUnpluggedAndSeenAgain)
{
    auto settings = options();
    settings.forgotten = { ForgottenPhone { phone, true, "Old name", "iPhone14,7" } };
    start(settings);

    developer->emit(DiscoveryEvent::appeared(report(*developer)));
    drain(*developer);
    EXPECT_FALSE(manager->contains(phone));
    EXPECT_EQ(
        manager->removedDevices(), (std::vector<RemovedDevice> { RemovedDevice { phone, name, "iPhone15,2", true } }));

    developer->emit(DiscoveryEvent::disappeared(phone));
    drain(*developer);
    EXPECT_EQ(lastKept(), (std::vector<ForgottenPhone> { ForgottenPhone { phone, false, "Old name", "iPhone14,7" } }));
    EXPECT_EQ(manager->removedDevices(),
        (std::vector<RemovedDevice> { RemovedDevice { phone, "Old name", "iPhone14,7", false } }));

    developer->emit(DiscoveryEvent::appeared(report(*developer)));
    waitFor([&] { return manager->contains(phone); });
    EXPECT_TRUE(lastKept().empty());
}

} // namespace
} // namespace pexil::core
