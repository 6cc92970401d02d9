#include "CoreOperationsTesting.h"

#include "support/ErrorTesting.h"
#include "support/Polling.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace pexil::core {
namespace {

using namespace std::chrono_literals;
using coretesting::controlScopes;
using coretesting::key;
using coretesting::readScopes;
using model::PexilError;
using model::PexilErrorCode;
using testsupport::refusalOf;
using testsupport::ScriptedDriver;

class CoreDeviceOperationsTest : public coretesting::CoreOperationsTest {
protected:
    const model::DeviceID sim { "sim-1" };
    const Actor reader = key("Reader", readScopes);
    const Actor controller = key("Controller", controlScopes);
};

// Reads

TEST_F(CoreDeviceOperationsTest, ReadsLeaveARecordOnlyWhenReadsAreAudited)
{
    for (const bool auditReads : { false, true }) {
        log = std::make_shared<MemoryAuditLog>(100);
        build(auditReads);
        const auto device = appear("sim-1");
        sessionOf(device)->setInstalledApps({ { .appID = "com.mail", .name = "Mail" } });

        struct Case {
            std::string summary;
            OperationID operation;
            std::optional<model::DeviceID> device;
            std::function<void()> call;
        };
        const std::vector<Case> cases {
            { "list devices", OperationID::listDevices, std::nullopt, [&] { engine->listDevices(reader); } },
            { "read device details", OperationID::getDevice, sim, [&] { engine->device(sim, reader); } },
            { "read device health", OperationID::getDevice, sim, [&] { engine->health(sim, reader); } },
            { "list installed apps", OperationID::listApps, sim, [&] { engine->installedApps(sim, reader); } },
            { "get the device's helper ready", OperationID::getDevice, sim, [&] { engine->warmUp(sim, reader); } },
            { "turn control back on", OperationID::getDevice, sim, [&] { engine->turnOnControl(sim, reader); } },
        };
        for (const auto& c : cases)
            c.call();

        engine->shutdown();
        const auto kept = records();
        if (!auditReads) {
            EXPECT_TRUE(kept.empty());
            continue;
        }
        ASSERT_EQ(kept.size(), cases.size());
        for (std::size_t i = 0; i < cases.size(); ++i) {
            EXPECT_EQ(kept[i].summary, cases[i].summary);
            EXPECT_EQ(kept[i].operation, cases[i].operation) << cases[i].summary;
            EXPECT_EQ(kept[i].deviceID, cases[i].device) << cases[i].summary;
            EXPECT_EQ(kept[i].outcome, "completed") << cases[i].summary;
            EXPECT_EQ(kept[i].actor, reader);
            EXPECT_TRUE(kept[i].id.starts_with("aud_"));
        }
    }
}

TEST_F(CoreDeviceOperationsTest, ReadsAnswerWhatTheDeviceAndItsSessionReport)
{
    build(false);
    const auto device = appear("sim-1");
    const auto session = sessionOf(device);
    const model::DeviceHealth health { .batteryLevel = 0.5, .charging = true, .locked = false };
    session->setHealth(health);
    const std::vector<model::InstalledApp> apps { { .appID = "com.mail", .name = "Mail" },
        { .appID = "com.maps", .name = "Maps", .isSystem = true } };
    session->setInstalledApps(apps);

    EXPECT_EQ(engine->health(sim, reader), health);
    EXPECT_EQ(engine->installedApps(sim, reader), apps);
    EXPECT_EQ(engine->device(sim, reader), device->info());
    EXPECT_EQ(engine->listDevices(reader), engine->deviceManager()->devices());

    engine->warmUp(sim, reader);
    EXPECT_EQ(session->calls().warmUps, 1U);
}

TEST_F(CoreDeviceOperationsTest, AnUnknownDeviceIsRefusedAndRecordedEvenWhenReadsAreNot)
{
    build(false);
    appear("sim-1");
    const model::DeviceID gone { "sim-9" };
    struct Case {
        std::string summary;
        std::function<void()> call;
    };
    const std::vector<Case> cases {
        { "read device details", [&] { engine->device(gone, reader); } },
        { "read device health", [&] { engine->health(gone, reader); } },
        { "list installed apps", [&] { engine->installedApps(gone, reader); } },
        { "get the device's helper ready", [&] { engine->warmUp(gone, reader); } },
        { "turn control back on", [&] { engine->turnOnControl(gone, reader); } },
        { "set the phone's sound on this Mac", [&] { engine->setSoundOnMac(true, gone, controller); } },
    };
    for (const auto& c : cases) {
        const auto error = refusalOf(c.call);
        EXPECT_EQ(error.code, PexilErrorCode::deviceNotFound) << c.summary;
        EXPECT_EQ(error.message, "no device sim-9 is attached") << c.summary;
        EXPECT_FALSE(error.retryable);
        const auto last = records().back();
        EXPECT_EQ(last.summary, c.summary);
        EXPECT_EQ(last.deviceID, gone);
        EXPECT_EQ(last.outcome, "failed:DEVICE_NOT_FOUND");
    }
    EXPECT_EQ(records().size(), cases.size());
}

TEST_F(CoreDeviceOperationsTest, TurningControlBackOnClearsTheControlFlag)
{
    build(false);
    const auto device = appear("sim-1");
    const auto session = sessionOf(device);
    session->setUnavailableReason(PexilError(PexilErrorCode::runnerUnavailable, "control is off", false,
        std::nullopt, { { "couldNotRun", "controlStopped" } }));
    // Refreshed until it shows: the connection's own refresh may still be under way with what it read before.
    testsupport::waitFor([&] {
        device->refreshControlOff();
        return engine->device(sim, reader).controlOff == ControlOff::stoppedOnPhone;
    });

    engine->turnOnControl(sim, reader);

    EXPECT_EQ(session->calls().turnOnControls, 1U);
    EXPECT_EQ(engine->device(sim, reader).controlOff, std::nullopt);
}

// The stop guard

TEST_F(CoreDeviceOperationsTest, CheckStoppedAsksThePolicyGateEveryTime)
{
    build(false);
    const auto refused = [&] {
        const auto asked = gate->asked.load();
        const auto error = refusalOf([&] { engine->checkStopped(); });
        EXPECT_EQ(gate->asked.load(), asked + 1);
        return error;
    };
    const auto asked = gate->asked.load();
    engine->checkStopped();
    EXPECT_EQ(gate->asked.load(), asked + 1);

    // Already stopped by the core switch, the gate is still asked.
    engine->stopSwitch()->engage("Ann", clock->wallNow());
    const auto error = refused();
    EXPECT_EQ(error.code, PexilErrorCode::stopped);
    EXPECT_EQ(error.message, "stop-everything is on; the person has to resume before devices take new actions");
    EXPECT_FALSE(error.retryable);
    EXPECT_FALSE(error.fixIt);
    EXPECT_TRUE(error.details.empty());

    gate->isStopped = true;
    EXPECT_EQ(refused().code, PexilErrorCode::stopped);
    engine->stopSwitch()->release();
    EXPECT_EQ(refused().code, PexilErrorCode::stopped);
}

TEST_F(CoreDeviceOperationsTest, WhileStoppedWarmUpQuietlyDoesNothingAndTurnOnControlIsRefused)
{
    build(false);
    const auto device = appear("sim-1");
    const auto session = sessionOf(device);
    engine->stopSwitch()->engage("Ann", clock->wallNow());

    engine->warmUp(sim, reader);
    EXPECT_EQ(session->calls().warmUps, 0U);
    // Even for a device that does not exist: nothing is looked up.
    engine->warmUp(model::DeviceID { "sim-9" }, reader);

    const auto error = refusalOf([&] { engine->turnOnControl(sim, reader); });
    EXPECT_EQ(error.code, PexilErrorCode::stopped);
    EXPECT_EQ(session->calls().turnOnControls, 0U);
    ASSERT_EQ(records().size(), 1U);
    EXPECT_EQ(records()[0].summary, "turn control back on");
    EXPECT_EQ(records()[0].outcome, "failed:STOPPED");

    // A stop that only the policy gate reports holds turnOnControl back but not warmUp.
    engine->stopSwitch()->release();
    gate->isStopped = true;
    engine->warmUp(sim, reader);
    EXPECT_EQ(session->calls().warmUps, 1U);
    EXPECT_EQ(refusalOf([&] { engine->turnOnControl(sim, reader); }).code, PexilErrorCode::stopped);
}

// Writes

TEST_F(CoreDeviceOperationsTest, WritesAreRecordedWithASentenceNamingThePhone)
{
    // A real iPhone over the developer driver, so every setting applies.
    const auto developer = std::make_shared<ScriptedDriver>(model::DriverKind::iosDeveloper);
    build(false, {}, { driver, developer });
    appear("sim-1");
    appear("ios:1", developer);
    const model::DeviceID phone { "ios:1" };

    struct Case {
        std::string summary;
        model::DeviceID device;
        std::function<void()> call;
    };
    const std::vector<Case> cases {
        { "play the sound of Scripted sim-1 on this Mac", sim, [&] { engine->setSoundOnMac(true, sim, controller); } },
        { "mute Scripted sim-1 on this Mac", sim, [&] { engine->setSoundOnMac(false, sim, controller); } },
        { "let Scripted ios:1 sleep when idle", phone, [&] { engine->setSleepWhenIdle(true, phone, controller); } },
        { "keep Scripted ios:1 awake", phone, [&] { engine->setSleepWhenIdle(false, phone, controller); } },
        { "set the passcode item for Scripted ios:1", phone,
            [&] { engine->setDevicePasscode("vault-7", phone, controller); } },
        { "cleared the passcode item for Scripted ios:1", phone,
            [&] { engine->setDevicePasscode("", phone, controller); } },
        { "cleared the passcode item for Scripted ios:1", phone,
            [&] { engine->setDevicePasscode(std::nullopt, phone, controller); } },
        { "show the cable picture of Scripted sim-1 again", sim,
            [&] { engine->setSoundOnPhone(false, sim, controller); } },
        { "stop using Scripted ios:1 with Pexil", phone,
            [&] { engine->setUse(model::UseAnswer::dontUse, phone, controller); } },
        { "use Scripted ios:1 with Pexil", phone,
            [&] { engine->setUse(model::UseAnswer::use, phone, controller); } },
        { "use the Developer driver on Scripted ios:1", phone,
            [&] { engine->chooseDriver(model::DriverKind::iosDeveloper, phone, controller); } },
        { "use the Simple driver on Scripted ios:1", phone,
            [&] { engine->chooseDriver(model::DriverKind::iosZeroSetup, phone, controller); } },
        { "let Pexil pick the driver on Scripted ios:1", phone,
            [&] { engine->chooseDriver(std::nullopt, phone, controller); } },
        { "remove Scripted sim-1 from Pexil until it is plugged in again", sim,
            [&] { engine->removeDevice(sim, controller); } },
        { "add Scripted sim-1 back to Pexil", sim, [&] { engine->restoreDevice(sim, controller); } },
    };
    for (const auto& c : cases) {
        ASSERT_NO_THROW(c.call()) << c.summary;
        const auto last = records().back();
        EXPECT_EQ(last.summary, c.summary);
        EXPECT_EQ(last.operation, OperationID::updateDevice) << c.summary;
        EXPECT_EQ(last.deviceID, c.device) << c.summary;
        EXPECT_EQ(last.outcome, "completed") << c.summary;
    }
    EXPECT_EQ(records().size(), cases.size());
}

TEST_F(CoreDeviceOperationsTest, SettersReturnTheViewAfterTheChange)
{
    const auto developer = std::make_shared<ScriptedDriver>(model::DriverKind::iosDeveloper);
    build(false, {}, { developer });
    const auto device = appear("ios:1", developer);
    const model::DeviceID phone { "ios:1" };
    // A new phone waits for the person's answer before it connects.
    EXPECT_EQ(device->info().notInUse, model::NotInUse::new_);
    EXPECT_EQ(engine->setUse(model::UseAnswer::use, phone, controller).notInUse, std::nullopt);
    ASSERT_TRUE(sessionOf(device));

    EXPECT_EQ(engine->setDevicePasscode("vault-7", phone, controller).passcodeVaultID, "vault-7");
    EXPECT_EQ(engine->setSleepWhenIdle(true, phone, controller).sleepWhenIdle, true);
    EXPECT_EQ(engine->chooseDriver(model::DriverKind::iosZeroSetup, phone, controller).chosenDriver,
        model::DriverKind::iosZeroSetup);
    EXPECT_EQ(engine->setUse(model::UseAnswer::dontUse, phone, controller).notInUse, model::NotInUse::off);
}

TEST_F(CoreDeviceOperationsTest, RestoringAPhoneKeptWithoutANameKeepsTheStartingSummary)
{
    build(false, DeviceManagerOptions { .forgotten = { ForgottenPhone { .id = model::DeviceID { "ios:7" } } } });
    engine->start();
    ASSERT_EQ(engine->deviceManager()->removedDevices().size(), 1U);

    engine->restoreDevice(model::DeviceID { "ios:7" }, controller);

    ASSERT_EQ(records().size(), 1U);
    EXPECT_EQ(records()[0].summary, "add the device back to Pexil");
    EXPECT_EQ(records()[0].outcome, "completed");
    EXPECT_TRUE(engine->deviceManager()->removedDevices().empty());

    // A phone that is not removed is refused, and the record keeps the starting summary.
    const auto error = refusalOf([&] { engine->restoreDevice(model::DeviceID { "ios:7" }, controller); });
    EXPECT_EQ(error.code, PexilErrorCode::deviceNotFound);
    EXPECT_EQ(records().back().summary, "add the device back to Pexil");
    EXPECT_EQ(records().back().outcome, "failed:DEVICE_NOT_FOUND");
}

TEST_F(CoreDeviceOperationsTest, ARefusedWriteIsRecordedWithItsStartingSummaryAndTheErrorPassesUnchanged)
{
    const auto developer = std::make_shared<ScriptedDriver>(model::DriverKind::iosDeveloper);
    DeviceManagerOptions options;
    options.saveMutedOnMac = [](const std::set<model::DeviceID>&) { throw std::runtime_error("disk full"); };
    build(false, std::move(options), { driver, developer });
    appear("sim-1");
    appear("ios:1", developer);
    const model::DeviceID phone { "ios:1" };
    // Someone else holds the simulator.
    engine->createLease(LeaseRequest { .deviceIDs = std::vector { sim } }, key("Holder", controlScopes));
    // The holder reaches the device's view through the lease manager's notice.
    testsupport::waitFor([&] { return engine->device(sim, reader).leasedBy.has_value(); });

    struct Case {
        std::string summary;
        PexilErrorCode code;
        std::string messageEnd;
        std::function<void()> call;
    };
    const std::vector<Case> cases {
        { "remove the device from Pexil", PexilErrorCode::deviceLeased, "; stop it or hand it back first",
            [&] { engine->removeDevice(sim, controller); } },
        { "choose whether Pexil uses the phone", PexilErrorCode::invalidRequest,
            "only a real phone or tablet can be left alone",
            [&] { engine->setUse(model::UseAnswer::dontUse, sim, controller); } },
        { "choose the device's driver", PexilErrorCode::invalidRequest, "has one driver; there is no other to choose",
            [&] { engine->chooseDriver(model::DriverKind::androidEmulator, sim, controller); } },
        { "set where the phone's sound plays", PexilErrorCode::capabilityUnsupported,
            "choose Don't use with Pexil", [&] { engine->setSoundOnPhone(true, sim, controller); } },
        { "set the phone's sound on this Mac", PexilErrorCode::internalError,
            "the engine settings could not be saved (disk full)",
            [&] { engine->setSoundOnMac(false, phone, controller); } },
    };
    for (const auto& c : cases) {
        const auto error = refusalOf(c.call);
        EXPECT_EQ(error.code, c.code) << c.summary << ": " << error.message;
        EXPECT_TRUE(error.message.ends_with(c.messageEnd)) << error.message;
        const auto last = records().back();
        EXPECT_EQ(last.summary, c.summary);
        EXPECT_EQ(last.outcome, "failed:" + std::string(rawValue(c.code))) << c.summary;
    }
    // Nothing changed.
    const auto kept = engine->deviceManager()->options();
    EXPECT_TRUE(kept.mutedOnMac.empty());
    EXPECT_TRUE(kept.use.empty());
    EXPECT_TRUE(kept.chosenDrivers.empty());
    EXPECT_TRUE(kept.soundOnPhone->all().empty());
    EXPECT_TRUE(engine->deviceManager()->removedDevices().empty());
    EXPECT_TRUE(engine->deviceManager()->contains(sim));
}

TEST_F(CoreDeviceOperationsTest, AReaderMayWarmUpAndTurnOnControlButChangesNothing)
{
    build(true);
    const auto device = appear("sim-1");
    const auto session = sessionOf(device);
    engine->warmUp(sim, reader);
    engine->turnOnControl(sim, reader);
    EXPECT_EQ(session->calls().warmUps, 1U);

    const std::vector<std::function<void()>> writes {
        [&] { engine->removeDevice(sim, reader); },
        [&] { engine->restoreDevice(sim, reader); },
        [&] { engine->setSoundOnMac(true, sim, reader); },
        [&] { engine->setSleepWhenIdle(true, sim, reader); },
        [&] { engine->setDevicePasscode("v", sim, reader); },
        [&] { engine->setSoundOnPhone(false, sim, reader); },
        [&] { engine->setUse(model::UseAnswer::dontUse, sim, reader); },
        [&] { engine->chooseDriver(std::nullopt, sim, reader); },
    };
    const auto before = engine->deviceManager()->devices();
    for (const auto& write : writes) {
        const auto error = refusalOf(write);
        EXPECT_EQ(error.code, PexilErrorCode::forbidden);
        EXPECT_EQ(error.message, "Reader may not updateDevice: missing scope devices:control");
        EXPECT_EQ(error.details, (std::map<std::string, std::string> { { "missingScopes", "devices:control" } }));
        EXPECT_EQ(records().back().outcome, "failed:FORBIDDEN");
        EXPECT_EQ(records().back().deviceID, sim);
    }
    EXPECT_EQ(engine->deviceManager()->devices(), before);
    EXPECT_TRUE(engine->deviceManager()->removedDevices().empty());

    // Without even the read scope, reads are refused too.
    const auto nobody = key("Nobody", {});
    EXPECT_EQ(refusalOf([&] { engine->listDevices(nobody); }).message,
        "Nobody may not listDevices: missing scope devices:read");
    EXPECT_EQ(refusalOf([&] { engine->installedApps(sim, nobody); }).message,
        "Nobody may not listApps: missing scope devices:read");
    EXPECT_EQ(records().back().summary, "list installed apps");
}

} // namespace
} // namespace pexil::core
