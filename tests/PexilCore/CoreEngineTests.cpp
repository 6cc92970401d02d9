#include "CoreOperationsTesting.h"

#include "PexilCore/CoreEngine.h"

#include "support/ManualClock.h"
#include "support/ScriptedDriver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace pexil::core {
namespace {

using namespace std::chrono_literals;
using coretesting::key;
using coretesting::StoppableGate;
using testsupport::ManualClock;
using testsupport::ScriptedDriver;
using testsupport::ScriptedGate;

/// The values the engine program installs.
CoreOptions programOptions()
{
    const SettleOptions settle { .longWindow = 2s,
        .shortWindow = 500ms,
        .still = 500ms,
        .stillLimit = 3s,
        .pollGap = 75ms,
        .captureLimit = 3s,
        .captureLongEdge = 320,
        .movingSpan = 300ms,
        .movingShare = 0.5,
        .movingAreaLife = 120s };
    return coretesting::engineOptions(true, settle);
}

class CoreEngineTest : public ::testing::Test {
protected:
    std::shared_ptr<CoreEngine> makeEngine(std::vector<std::shared_ptr<driverkit::DeviceDriver>> drivers)
    {
        return std::make_shared<CoreEngine>(std::move(drivers), clock, gate, log, std::make_shared<NoRedaction>(),
            nullptr, nullptr, DeviceManagerOptions {}, programOptions());
    }

    /// Starts the engine and waits until the device `rawID` of `driver` has appeared.
    std::shared_ptr<ManagedDevice> startWithDevice(const std::string& rawID)
    {
        return coretesting::appearOn(*engine, *driver, rawID);
    }

    /// Connects `device` through the scripted driver and answers its session.
    std::shared_ptr<testsupport::ScriptedSession> connect(const std::shared_ptr<ManagedDevice>& device)
    {
        auto session = std::dynamic_pointer_cast<testsupport::ScriptedSession>(device->connectedSession());
        EXPECT_EQ(session, driver->lastSession(device->id()));
        return session;
    }

    /// The next event of `type`, passing over the others.
    static std::optional<EngineEvent> nextOf(platform::AsyncStream<EngineEvent>& stream, EngineEventType type)
    {
        while (auto event = stream.next())
            if (event->type == type)
                return event;
        return std::nullopt;
    }

    /// Submits a job that runs until it is cancelled.
    JobInfo blockingJob(const Actor& owner)
    {
        return engine->jobs()->submit(OperationID::act, owner, std::nullopt, [gate = jobGate] {
            gate->wait();
            return platform::JSON::object();
        });
    }

    /// Every event up to the end of the stream.
    static std::vector<EngineEvent> drain(platform::AsyncStream<EngineEvent>& stream)
    {
        std::vector<EngineEvent> events;
        while (auto event = stream.next())
            events.push_back(std::move(*event));
        return events;
    }

    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<StoppableGate> gate = std::make_shared<StoppableGate>();
    std::shared_ptr<MemoryAuditLog> log = std::make_shared<MemoryAuditLog>(100);
    std::shared_ptr<ScriptedDriver> driver = std::make_shared<ScriptedDriver>(model::DriverKind::iosSimulator);
    std::shared_ptr<ScriptedGate> jobGate = std::make_shared<ScriptedGate>();
    std::shared_ptr<CoreEngine> engine = makeEngine({ driver });
};

// Options and assembly

TEST(CoreOptionsTest, KeepsEveryFieldInConstructorOrder)
{
    const SettleOptions settle { .longWindow = 1ms, .captureLongEdge = 7 };
    const CoreOptions options(1ms, 2ms, true, 3ms, 4ms, 5, 6, 7, false, settle, 8ms, 9ms, 10ms, 11ms, 12ms, 13ms);
    EXPECT_EQ(options.defaultActionTimeout, 1ms);
    EXPECT_EQ(options.snapshotMaxAge, 2ms);
    EXPECT_TRUE(options.actOnSeenScreen);
    EXPECT_EQ(options.waitPollInitial, 3ms);
    EXPECT_EQ(options.waitPollMax, 4ms);
    EXPECT_EQ(options.maxWaitMs, 5);
    EXPECT_EQ(options.maxApprovalWaitMs, 6);
    EXPECT_EQ(options.maxBatchActions, 7);
    EXPECT_FALSE(options.auditReads);
    EXPECT_EQ(options.settle, settle);
    EXPECT_EQ(options.treeReadLimit, 8ms);
    EXPECT_EQ(options.slowTreeReadLimit, 9ms);
    EXPECT_EQ(options.slowTreeMemory, 10ms);
    EXPECT_EQ(options.skipTreeOver, 11ms);
    EXPECT_EQ(options.skipTreeFor, 12ms);
    EXPECT_EQ(options.richerDriverWait, 13ms);
}

TEST(CoreOptionsTest, RefusesLimitsThatWouldMakeWaitsOrBatchesUnusable)
{
    struct Case {
        std::int64_t maxWaitMs, maxApprovalWaitMs, maxBatchActions;
        bool valid;
    };
    for (const auto& c : std::vector<Case> { { 0, 0, 1, true }, { -1, 0, 1, false }, { 0, -1, 1, false },
             { 0, 0, 0, false }, { 600000, 900000, 50, true } }) {
        const auto make = [&] {
            return CoreOptions(1s, 1s, true, 1s, 1s, c.maxWaitMs, c.maxApprovalWaitMs, c.maxBatchActions, true, {}, 1s,
                1s, 1s, 1s, 1s, 1s);
        };
        if (c.valid)
            EXPECT_NO_THROW(make()) << c.maxWaitMs << " " << c.maxApprovalWaitMs << " " << c.maxBatchActions;
        else
            EXPECT_THROW(make(), std::invalid_argument)
                << c.maxWaitMs << " " << c.maxApprovalWaitMs << " " << c.maxBatchActions;
    }
}

TEST_F(CoreEngineTest, LeavingLeaseOptionsOutGivesTheStandardOnesToEngineAndLeaseManager)
{
    const auto& lease = engine->leaseOptions();
    EXPECT_EQ(lease.implicitTTL, 30s);
    EXPECT_EQ(lease.defaultTTLSeconds, 600);
    EXPECT_EQ(lease.ttlMinSeconds, 10);
    EXPECT_EQ(lease.ttlMaxSeconds, 86400);
    EXPECT_EQ(lease.maxWaitMs, 3'600'000);
    EXPECT_EQ(lease.idleYield, std::optional<std::chrono::nanoseconds>(60s));
    EXPECT_EQ(lease.idleYieldKinds, std::set<ActorKind> { ActorKind::clientGrant });
    EXPECT_EQ(engine->leaseManager()->options(), lease);
}

TEST_F(CoreEngineTest, HandsInPartsAsGivenAndBuildsItsOwn)
{
    auto custom = LeaseOptions::standard();
    custom.defaultTTLSeconds = 42;
    const auto credentials = std::shared_ptr<CredentialBroker>();
    const CoreEngine built({}, clock, gate, log, std::make_shared<NoRedaction>(), nullptr, credentials,
        DeviceManagerOptions { .autoConnect = false }, custom, programOptions());
    EXPECT_EQ(built.leaseOptions().defaultTTLSeconds, 42);
    EXPECT_EQ(built.leaseManager()->options().defaultTTLSeconds, 42);
    EXPECT_FALSE(built.deviceManager()->options().autoConnect);
    EXPECT_EQ(built.options(), programOptions());
    EXPECT_EQ(built.clock(), clock);
    EXPECT_EQ(built.policy(), gate);
    EXPECT_EQ(built.audit(), log);
    EXPECT_EQ(built.vision(), nullptr);
    EXPECT_EQ(built.credentials(), nullptr);
    EXPECT_EQ(built.deviceManager()->bus(), built.events());
    EXPECT_EQ(built.jobs()->retention(), 3600s);
    EXPECT_EQ(built.jobs()->limit(), 1000U);
    EXPECT_EQ(built.stopSwitch()->state(), StopState {});
    EXPECT_EQ(built.screenshots()->count(), 0U);
}

TEST_F(CoreEngineTest, RefusesMissingRequiredHooks)
{
    const auto redactor = std::make_shared<NoRedaction>();
    EXPECT_THROW(
        CoreEngine({}, clock, nullptr, log, redactor, nullptr, nullptr, {}, programOptions()), std::invalid_argument);
    EXPECT_THROW(
        CoreEngine({}, clock, gate, nullptr, redactor, nullptr, nullptr, {}, programOptions()), std::invalid_argument);
    EXPECT_THROW(
        CoreEngine({}, clock, gate, log, nullptr, nullptr, nullptr, {}, programOptions()), std::invalid_argument);
}

// Lifecycle

TEST_F(CoreEngineTest, BuildingStartsNothingAndStartRunsOneDiscoveryPerDriverOnce)
{
    const auto second = std::make_shared<ScriptedDriver>(model::DriverKind::androidEmulator);
    engine = makeEngine({ driver, second });
    driver->emit(driverkit::DiscoveryEvent::appeared(testsupport::scriptedDescriptor("sim-1", driver->kind())));
    second->emit(driverkit::DiscoveryEvent::appeared(testsupport::scriptedDescriptor("emu-1", second->kind())));
    auto events = engine->events()->subscribe();

    EXPECT_EQ(driver->discoveries(), 0U);
    EXPECT_EQ(second->discoveries(), 0U);
    EXPECT_TRUE(engine->deviceManager()->devices().empty());

    engine->start();
    std::set<std::string> appeared;
    while (appeared.size() < 2) {
        const auto event = nextOf(events, EngineEventType::deviceAppeared);
        ASSERT_TRUE(event);
        appeared.insert(event->deviceID()->rawValue);
    }
    EXPECT_EQ(appeared, (std::set<std::string> { "sim-1", "emu-1" }));

    engine->start();
    // A device that appears after the second start is entered once, by the first discovery.
    driver->emit(driverkit::DiscoveryEvent::appeared(testsupport::scriptedDescriptor("sim-2", driver->kind())));
    const auto next = nextOf(events, EngineEventType::deviceAppeared);
    ASSERT_TRUE(next);
    EXPECT_EQ(next->deviceID()->rawValue, "sim-2");
    EXPECT_EQ(driver->discoveries(), 1U);
    EXPECT_EQ(second->discoveries(), 1U);
    EXPECT_EQ(engine->deviceManager()->devices().size(), 3U);
}

TEST_F(CoreEngineTest, ShutdownCancelsRunningJobsClosesDevicesThenEndsTheEventStreams)
{
    const auto device = startWithDevice("sim-1");
    const auto session = connect(device);
    auto events = engine->events()->subscribe();
    const auto job = blockingJob(key("Bot"));
    const auto finished
        = engine->jobs()->submit(OperationID::act, key("Bot"), std::nullopt, [] { return platform::JSON::object(); });
    // Waits for the short job to end on its own.
    while (const auto event = events.next()) {
        const auto* changed = event->payload.get_if<EngineEventPayload::Job>();
        if (changed && changed->_0.id == finished.id && changed->_0.status == JobStatus::completed)
            break;
    }

    engine->shutdown();

    // The cancellation is published before the stream ends; the closing device may publish its own change too.
    const auto seen = drain(events);
    const auto cancelled = std::find_if(seen.begin(), seen.end(), [&](const EngineEvent& event) {
        const auto* changed = event.payload.get_if<EngineEventPayload::Job>();
        return changed && changed->_0.id == job.id && changed->_0.status != JobStatus::running;
    });
    ASSERT_NE(cancelled, seen.end());
    for (auto later = cancelled + 1; later != seen.end(); ++later)
        EXPECT_NE(later->type, EngineEventType::jobUpdated) << "a job changed after the shutdown cancelled it";
    const auto& info = cancelled->payload.get_if<EngineEventPayload::Job>()->_0;
    EXPECT_EQ(info.status, JobStatus::cancelled);
    ASSERT_TRUE(info.error);
    EXPECT_EQ(info.error->code, model::PexilErrorCode::stopped);
    EXPECT_EQ(info.error->message, "the engine is shutting down");
    EXPECT_FALSE(info.error->retryable);
    EXPECT_EQ(engine->jobs()->info(finished.id)->status, JobStatus::completed);

    EXPECT_TRUE(session->isClosed());
    EXPECT_TRUE(engine->deviceManager()->devices().empty());
    EXPECT_THROW(engine->deviceManager()->managed(model::DeviceID { "sim-1" }), model::PexilError);
    EXPECT_FALSE(engine->stopSwitch()->isStopped());

    // Nothing is left to cancel or close, and later subscribers end at once.
    engine->shutdown();
    EXPECT_EQ(engine->jobs()->cancelAll("again"), 0U);
    auto late = engine->events()->subscribe();
    EXPECT_FALSE(late.next());
}

TEST_F(CoreEngineTest, LookingUpAnUnknownDeviceNamesIt)
{
    try {
        engine->deviceManager()->managed(model::DeviceID { "nope" });
        FAIL() << "expected deviceNotFound";
    } catch (const model::PexilError& error) {
        EXPECT_EQ(error.code, model::PexilErrorCode::deviceNotFound);
        EXPECT_EQ(error.message, "no device nope is attached");
        EXPECT_FALSE(error.retryable);
    }
}

TEST_F(CoreEngineTest, ADeviceGoesWhenItsLastDriverLosesIt)
{
    const auto device = startWithDevice("sim-1");
    const auto session = connect(device);
    auto events = engine->events()->subscribe();
    driver->emit(driverkit::DiscoveryEvent::disappeared(model::DeviceID { "sim-1" }));
    const auto event = nextOf(events, EngineEventType::deviceDisappeared);
    ASSERT_TRUE(event);
    EXPECT_EQ(event->deviceID(), model::DeviceID { "sim-1" });
    EXPECT_TRUE(engine->deviceManager()->devices().empty());
    // The session that lost its driver closes in the background.
    EXPECT_TRUE(session->waitUntil([&] { return session->isClosed(); }, 10s));
}

// Stop everything and resume

TEST_F(CoreEngineTest, StopEngagesPublishesCancelsJobsAndReleasesInputOnEveryDevice)
{
    const auto withSession = startWithDevice("sim-1");
    const auto session = connect(withSession);
    driver->emit(driverkit::DiscoveryEvent::appeared(testsupport::scriptedDescriptor("sim-2", driver->kind())));
    auto events = engine->events()->subscribe();
    const auto job = blockingJob(key("Bot"));
    std::atomic<int> handlerRuns = 0;
    engine->stopSwitch()->addHandler([&] { ++handlerRuns; });
    clock->advance(5s);

    const auto state = engine->stopEverything(key("Nobody"));

    EXPECT_TRUE(state.stopped);
    EXPECT_EQ(state.since, clock->wallNow());
    EXPECT_EQ(state.stoppedBy, "Nobody");
    EXPECT_EQ(engine->stopState(), state);
    EXPECT_EQ(session->calls().releaseAllInputs, 1U);
    EXPECT_EQ(handlerRuns.load(), 1);

    const auto cancelled = engine->jobs()->info(job.id);
    EXPECT_EQ(cancelled->status, JobStatus::cancelled);
    EXPECT_EQ(cancelled->error->code, model::PexilErrorCode::stopped);
    EXPECT_EQ(cancelled->error->message, "stopped by Nobody");

    // The stop is published before the job is cancelled.
    bool stopSeen = false;
    while (const auto event = events.next()) {
        if (event->type == EngineEventType::stopChanged) {
            EXPECT_EQ(event->payload, EngineEventPayload::stop(state));
            stopSeen = true;
        }
        const auto* changed = event->payload.get_if<EngineEventPayload::Job>();
        if (changed && changed->_0.status == JobStatus::cancelled) {
            EXPECT_TRUE(stopSeen);
            break;
        }
    }

    const auto records = log->records();
    ASSERT_EQ(records.size(), 1U);
    EXPECT_EQ(records[0].operation, OperationID::stopEverything);
    EXPECT_EQ(records[0].summary, "stop everything");
    EXPECT_EQ(records[0].outcome, "completed");
    EXPECT_EQ(records[0].deviceID, std::nullopt);
}

TEST_F(CoreEngineTest, ASecondStopKeepsTheFirstStopperButDoesTheWorkAgain)
{
    const auto session = connect(startWithDevice("sim-1"));
    const auto first = engine->stopEverything(key("First"));
    const auto job = blockingJob(key("Bot"));
    auto events = engine->events()->subscribe();
    clock->advance(10s);

    const auto second = engine->stopEverything(key("Second"));

    EXPECT_EQ(second, first);
    EXPECT_EQ(second.stoppedBy, "First");
    EXPECT_EQ(session->calls().releaseAllInputs, 2U);
    EXPECT_EQ(engine->jobs()->info(job.id)->error->message, "stopped by Second");
    // The job may still report that it runs and the device may publish its own changes.
    const auto event = nextOf(events, EngineEventType::stopChanged);
    ASSERT_TRUE(event);
    EXPECT_EQ(event->payload, EngineEventPayload::stop(first));
    EXPECT_EQ(log->records().size(), 2U);
}

TEST_F(CoreEngineTest, ResumeNeedsAdminAndReleasesTheSwitch)
{
    engine->stopEverything(key("Nobody"));
    std::atomic<int> resumed = 0;
    engine->stopSwitch()->addResumeHandler([&] { ++resumed; });
    auto events = engine->events()->subscribe();

    EXPECT_THROW(engine->resume(key("Bot", { Scope::devicesControl })), model::PexilError);
    EXPECT_TRUE(engine->stopState().stopped);
    EXPECT_EQ(resumed.load(), 0);
    EXPECT_EQ(log->records().back().outcome, "failed:FORBIDDEN");
    EXPECT_EQ(log->records().back().operation, OperationID::resume);

    const auto state = engine->resume(key("Admin", { Scope::admin }));
    EXPECT_EQ(state, StopState {});
    EXPECT_EQ(resumed.load(), 1);
    // The refused resume published nothing: the first event is the real resume's.
    const auto event = events.next();
    EXPECT_EQ(event->payload, EngineEventPayload::stop(StopState {}));

    // Resuming a released switch is answered, published and audited all the same.
    EXPECT_EQ(engine->resume(key("Admin", { Scope::admin })), StopState {});
    EXPECT_EQ(events.next()->type, EngineEventType::stopChanged);
    EXPECT_EQ(log->records().back().summary, "resume after stop");
    EXPECT_EQ(log->records().back().outcome, "completed");
    EXPECT_EQ(resumed.load(), 2);
}

TEST_F(CoreEngineTest, TheSafetyLayersStopShowsWhileTheCoreSwitchIsReleased)
{
    gate->isStopped = true;
    const StopState bySafety { .stopped = true, .since = std::nullopt, .stoppedBy = "the safety policy" };
    EXPECT_EQ(engine->stopState(), bySafety);
    engine->resume(Actor::person("person", "Ann"));
    EXPECT_EQ(engine->stopState(), bySafety);

    // The core's own stop wins, and the gate is still asked.
    const auto asked = gate->asked.load();
    const auto stopped = engine->stopEverything(key("Bot"));
    EXPECT_EQ(engine->stopState(), stopped);
    EXPECT_GT(gate->asked.load(), asked);
}

TEST_F(CoreEngineTest, CheckStoppedRefusesWhileEitherSwitchIsOn)
{
    EXPECT_NO_THROW(engine->checkStopped());
    for (const bool core : { true, false }) {
        if (core)
            engine->stopEverything(key("Bot"));
        else {
            engine->resume(Actor::person("person", "Ann"));
            gate->isStopped = true;
        }
        try {
            engine->checkStopped();
            ADD_FAILURE() << "expected stopped";
        } catch (const model::PexilError& error) {
            EXPECT_EQ(error.code, model::PexilErrorCode::stopped);
            EXPECT_EQ(error.message, "stop-everything is on; the person has to resume before devices take new actions");
            EXPECT_FALSE(error.retryable);
            EXPECT_TRUE(error.details.empty());
        }
    }
}

// Jobs

TEST_F(CoreEngineTest, AJobIsReadByItsOwnerOrAnAdminAndTheReadLeavesNoRecord)
{
    const auto owner = key("Bot", { Scope::devicesRead });
    const auto job = blockingJob(owner);
    EXPECT_EQ(engine->job(job.id, owner).id, job.id);
    EXPECT_EQ(engine->job(job.id, key("Root", { Scope::devicesRead, Scope::admin })).id, job.id);

    struct Case {
        std::string name;
        Actor caller;
        std::string jobID;
        model::PexilErrorCode code;
        std::string message;
    };
    const std::vector<Case> cases {
        { "same id, other kind",
            Actor { .kind = ActorKind::clientGrant, .id = owner.id, .displayName = "App", .scopes = { Scope::devicesRead } },
            job.id, model::PexilErrorCode::forbidden, "job " + job.id + " belongs to Bot" },
        { "unknown job", owner, "job_nope", model::PexilErrorCode::invalidRequest,
            "no job job_nope; finished jobs are kept for an hour" },
        { "no read scope", key("Blind"), job.id, model::PexilErrorCode::forbidden,
            "Blind may not getJob: missing scope devices:read" },
    };
    for (const auto& c : cases) {
        try {
            engine->job(c.jobID, c.caller);
            ADD_FAILURE() << "expected a refusal: " << c.name;
        } catch (const model::PexilError& error) {
            EXPECT_EQ(error.code, c.code) << c.name;
            EXPECT_EQ(error.message, c.message) << c.name;
        }
    }
    EXPECT_TRUE(log->records().empty());
}

TEST_F(CoreEngineTest, CancellingAJobIsAuditedAndAllowedToItsOwnerOrAnAdmin)
{
    const auto owner = key("Bot", { Scope::devicesControl });
    const auto job = blockingJob(owner);
    const auto refusal = [&](const Actor& caller, const std::string& id) {
        try {
            engine->cancelJob(id, caller);
        } catch (const model::PexilError& error) {
            return error;
        }
        ADD_FAILURE() << "expected a refusal";
        return model::PexilError {};
    };

    EXPECT_EQ(refusal(key("Eve", { Scope::devicesControl }), job.id).message, "job " + job.id + " belongs to Bot");
    EXPECT_EQ(refusal(key("Reader", { Scope::devicesRead }), job.id).message,
        "Reader may not cancelJob: missing scope devices:control");
    EXPECT_EQ(refusal(owner, "job_nope").code, model::PexilErrorCode::invalidRequest);
    EXPECT_FALSE(engine->jobs()->info(job.id)->error);

    const auto cancelled = engine->cancelJob(job.id, key("Root", { Scope::devicesControl, Scope::admin }));
    EXPECT_EQ(cancelled.status, JobStatus::cancelled);
    ASSERT_TRUE(cancelled.error);
    EXPECT_EQ(cancelled.error->code, model::PexilErrorCode::cancelled);
    EXPECT_EQ(cancelled.error->message, "cancelled by Root");
    // A finished job is answered as it stands.
    EXPECT_EQ(engine->cancelJob(job.id, owner), cancelled);

    const auto records = log->records();
    const std::vector<std::pair<std::string, std::string>> expected {
        { "cancel job " + job.id, "failed:FORBIDDEN" },
        { "cancel job " + job.id, "failed:FORBIDDEN" },
        { "cancel job job_nope", "failed:INVALID_REQUEST" },
        { "cancel job " + job.id, "completed" },
        { "cancel job " + job.id, "completed" },
    };
    ASSERT_EQ(records.size(), expected.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
        EXPECT_EQ(records[i].summary, expected[i].first);
        EXPECT_EQ(records[i].outcome, expected[i].second) << records[i].summary;
        EXPECT_EQ(records[i].operation, OperationID::cancelJob);
        EXPECT_EQ(records[i].deviceID, std::nullopt);
    }
}

} // namespace
} // namespace pexil::core
