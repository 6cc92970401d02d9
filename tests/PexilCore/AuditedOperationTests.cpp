#include "PexilCore/CoreEngine.h"

#include "PexilCore/Identifier.h"
#include "support/ManualClock.h"
#include "support/Polling.h"
#include "support/ScriptedDriver.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace pexil::core {
namespace {

using namespace std::chrono_literals;
using driverkit::DeviceCaller;
using driverkit::WindowScope;
using model::PexilError;
using model::PexilErrorCode;

CoreOptions options(bool auditReads)
{
    return CoreOptions(30s, 1s, true, 100ms, 1s, 600000, 900000, 50, auditReads, {}, 10s, 3s, 1800s, 8s, 120s, 25s);
}

Actor actor(std::set<Scope> scopes, std::optional<std::string> team = std::nullopt)
{
    return Actor { .kind = ActorKind::apiKey,
        .id = "key-1",
        .displayName = "Claude on this Mac",
        .scopes = std::move(scopes),
        .team = std::move(team) };
}

PexilError error(PexilErrorCode code)
{
    return PexilError(code, "it went wrong", false, std::nullopt, { { "k", "v" } });
}

/// A sink that refuses every record.
class FailingSink final : public AuditSink {
public:
    void append(const AuditRecord&) override { throw std::runtime_error("disk full"); }
};

class AuditedOperationTest : public ::testing::Test {
protected:
    void build(bool auditReads, std::shared_ptr<AuditSink> sink = nullptr)
    {
        engine = std::make_shared<CoreEngine>(std::vector<std::shared_ptr<driverkit::DeviceDriver>> { driver }, clock,
            std::make_shared<AllowAllPolicy>(), sink ? sink : log, std::make_shared<NoRedaction>(), nullptr, nullptr,
            DeviceManagerOptions {}, options(auditReads));
    }

    /// Starts the engine with the device "sim-1" and returns it.
    std::shared_ptr<ManagedDevice> startWithDevice()
    {
        driver->emit(driverkit::DiscoveryEvent::appeared(testsupport::scriptedDescriptor("sim-1", driver->kind())));
        auto events = engine->events()->subscribe();
        engine->start();
        while (const auto event = events.next())
            if (event->type == EngineEventType::deviceAppeared)
                return engine->deviceManager()->managed(device);
        ADD_FAILURE() << "the event stream ended before the device appeared";
        return nullptr;
    }

    std::shared_ptr<testsupport::ManualClock> clock = std::make_shared<testsupport::ManualClock>();
    std::shared_ptr<MemoryAuditLog> log = std::make_shared<MemoryAuditLog>(100);
    std::shared_ptr<testsupport::ScriptedDriver> driver
        = std::make_shared<testsupport::ScriptedDriver>(model::DriverKind::iosSimulator);
    std::shared_ptr<CoreEngine> engine;
    const model::DeviceID device { "sim-1" };
    const std::set<Scope> reader { Scope::devicesRead };
};

// Scope check

TEST(AuthorizeTest, NamesTheMissingScopesSortedAndSeparatedByCommas)
{
    struct Case {
        OperationID operation;
        std::set<Scope> held;
        std::optional<std::string> missing;
    };
    const std::vector<Case> cases {
        { OperationID::installApp, {}, "apps:manage, devices:control" },
        { OperationID::installApp, { Scope::appsManage }, "devices:control" },
        { OperationID::fillCredential, { Scope::devicesRead }, "credentials:fill, devices:control" },
        { OperationID::listDevices, { Scope::admin }, "devices:read" },
        { OperationID::listDevices, { Scope::devicesRead }, std::nullopt },
        { OperationID::stopEverything, {}, std::nullopt },
        { OperationID::health, {}, std::nullopt },
        { OperationID::version, {}, std::nullopt },
        { OperationID::resume, { Scope::devicesControl }, "admin" },
    };
    for (const auto& c : cases) {
        const auto caller = actor(c.held);
        if (!c.missing) {
            EXPECT_NO_THROW(CoreEngine::authorize(caller, c.operation)) << rawValue(c.operation);
            continue;
        }
        try {
            CoreEngine::authorize(caller, c.operation);
            ADD_FAILURE() << "expected forbidden for " << rawValue(c.operation);
        } catch (const PexilError& refused) {
            EXPECT_EQ(refused.code, PexilErrorCode::forbidden);
            EXPECT_EQ(refused.message,
                "Claude on this Mac may not " + std::string(rawValue(c.operation)) + ": missing scope " + *c.missing);
            EXPECT_FALSE(refused.retryable);
            EXPECT_FALSE(refused.fixIt);
            EXPECT_EQ(refused.details, (std::map<std::string, std::string> { { "missingScopes", *c.missing } }));
        }
    }
}

TEST(OutcomeTest, DenialsAreDeniedAndEverythingElseNamesItsCode)
{
    const std::vector<std::pair<PexilErrorCode, std::string>> cases { { PexilErrorCode::policyDenied, "denied" },
        { PexilErrorCode::approvalDenied, "denied" }, { PexilErrorCode::deviceNotFound, "failed:DEVICE_NOT_FOUND" },
        { PexilErrorCode::cancelled, "failed:CANCELLED" },
        { PexilErrorCode::approvalRequired, "failed:APPROVAL_REQUIRED" },
        { PexilErrorCode::forbidden, "failed:FORBIDDEN" } };
    for (const auto& [code, text] : cases)
        EXPECT_EQ(CoreEngine::outcome(error(code)), text);
}

TEST(AddingTest, TruncatesToWholeMillisecondsAndAccumulates)
{
    const auto first = CoreEngine::adding(std::nullopt, 400us, 2s);
    EXPECT_EQ(first, (model::GateTime { 0, 2000 }));
    const auto second = CoreEngine::adding(first, 1999900us, 1ms);
    EXPECT_EQ(second, (model::GateTime { 1999, 2001 }));
}

// The wrapper

TEST_F(AuditedOperationTest, ARefusedCallIsRecordedAndItsBodyNeverRuns)
{
    build(false);
    bool ran = false;
    try {
        engine->audited(OperationID::observe, actor({}), device, "observe the screen", true, [&](auto&) {
            ran = true;
            return 1;
        });
        FAIL() << "expected forbidden";
    } catch (const PexilError& refused) {
        EXPECT_EQ(refused.details.at("missingScopes"), "devices:read");
    }
    EXPECT_FALSE(ran);
    const auto records = log->records();
    ASSERT_EQ(records.size(), 1U);
    EXPECT_EQ(records[0].outcome, "failed:FORBIDDEN");
    EXPECT_EQ(records[0].deviceID, device);
    EXPECT_EQ(records[0].summary, "observe the screen");
}

TEST_F(AuditedOperationTest, RecordsTheDraftAfterTheCallWithTheClockOfThatMoment)
{
    build(true);
    std::string draftID;
    const auto value = engine->audited(OperationID::act, actor({ Scope::devicesControl }), device, "tap “OK”", false,
        [&](CoreEngine::AuditDraft& draft) {
            draftID = draft.id;
            draft.screenshotID = "shot_1";
            draft.gate = model::GateTime { 3, 4 };
            clock->advance(2s);
            return std::string("done");
        });
    EXPECT_EQ(value, "done");
    const auto records = log->records();
    ASSERT_EQ(records.size(), 1U);
    const auto& record = records[0];
    EXPECT_EQ(record.id, draftID);
    ASSERT_EQ(record.id.size(), 16U);
    EXPECT_TRUE(record.id.starts_with("aud_"));
    EXPECT_EQ(record.id.find_first_not_of(Identifier::alphabet, 4), std::string::npos);
    EXPECT_EQ(record.at, clock->now());
    EXPECT_EQ(record.wallTime, clock->wallNow());
    EXPECT_EQ(record.actor, actor({ Scope::devicesControl }));
    EXPECT_EQ(record.operation, OperationID::act);
    EXPECT_EQ(record.summary, "tap “OK”");
    EXPECT_EQ(record.outcome, "completed");
    EXPECT_EQ(record.screenshotID, "shot_1");
    EXPECT_EQ(record.gate, (model::GateTime { 3, 4 }));
    EXPECT_EQ(record.approvalID, std::nullopt);
}

TEST_F(AuditedOperationTest, AFailedBodyIsRecordedWithItsFailureAndKeepsWhatItWrote)
{
    build(false);
    for (const auto code : { PexilErrorCode::policyDenied, PexilErrorCode::timeout }) {
        try {
            engine->audited(OperationID::act, actor({ Scope::devicesControl }), device, "tap", false,
                [&](CoreEngine::AuditDraft& draft) {
                    draft.outcome = "all fine";
                    draft.approvalID = "apr_1";
                    draft.gate = model::GateTime { 1, 0 };
                    throw error(code);
                });
            ADD_FAILURE() << "expected the body's error";
        } catch (const PexilError& thrown) {
            EXPECT_EQ(thrown, error(code));
        }
        const auto record = log->records().back();
        EXPECT_EQ(record.outcome, CoreEngine::outcome(error(code)));
        EXPECT_EQ(record.approvalID, "apr_1");
        EXPECT_EQ(record.gate, (model::GateTime { 1, 0 }));
    }
}

TEST_F(AuditedOperationTest, OtherFailuresOfTheBodyBecomeTheSystemsError)
{
    build(true);
    const auto failWith = [&](auto thrower) -> PexilError {
        try {
            engine->audited(
                OperationID::listDevices, actor(reader), std::nullopt, "list devices", true, [&](auto&) { thrower(); });
        } catch (const PexilError& thrown) {
            return thrown;
        }
        ADD_FAILURE() << "expected an error";
        return {};
    };
    const auto cancelled = failWith([] { throw platform::CancellationError(); });
    EXPECT_EQ(cancelled.code, PexilErrorCode::cancelled);
    EXPECT_EQ(log->records().back().outcome, "failed:CANCELLED");
    const auto internal = failWith([] { throw std::runtime_error("boom"); });
    EXPECT_EQ(internal.code, PexilErrorCode::internalError);
    EXPECT_EQ(internal.message, "boom");
    EXPECT_EQ(log->records().back().outcome, "failed:INTERNAL");
}

TEST_F(AuditedOperationTest, ReadsLeaveRecordsOnlyWhenAuditedFailedOrGivenAnOutcome)
{
    struct Case {
        bool auditReads;
        bool isRead;
        bool fails;
        std::optional<std::string> outcome;
        std::optional<std::string> recorded;
    };
    const std::vector<Case> cases {
        { false, true, false, std::nullopt, std::nullopt },
        { false, true, true, std::nullopt, "failed:TIMEOUT" },
        { false, true, false, "denied", "denied" },
        { false, false, false, std::nullopt, "completed" },
        { true, true, false, std::nullopt, "completed" },
    };
    for (const auto& c : cases) {
        log = std::make_shared<MemoryAuditLog>(100);
        build(c.auditReads);
        try {
            engine->audited(OperationID::observe, actor({ Scope::devicesRead }), device, "observe the screen", c.isRead,
                [&](CoreEngine::AuditDraft& draft) {
                    draft.outcome = c.outcome;
                    if (c.fails)
                        throw error(PexilErrorCode::timeout);
                });
        } catch (const PexilError&) {
            EXPECT_TRUE(c.fails);
        }
        const auto records = log->records();
        if (!c.recorded) {
            EXPECT_TRUE(records.empty());
            continue;
        }
        ASSERT_EQ(records.size(), 1U);
        EXPECT_EQ(records[0].outcome, *c.recorded);
    }
}

TEST_F(AuditedOperationTest, AFailingSinkChangesNoResultOrError)
{
    build(true, std::make_shared<FailingSink>());
    EXPECT_EQ(engine->audited(
                  OperationID::listDevices, actor(reader), std::nullopt, "list devices", true, [](auto&) { return 7; }),
        7);
    try {
        engine->audited(
            OperationID::listDevices, actor({}), std::nullopt, "list devices", true, [](auto&) { return 7; });
        FAIL() << "expected forbidden";
    } catch (const PexilError& refused) {
        EXPECT_EQ(refused.code, PexilErrorCode::forbidden);
    }
}

// The caller's use of the device

TEST_F(AuditedOperationTest, ACallOnADeviceKeepsTheCallersIdleLeaseBusyAndCountsAsAUse)
{
    build(false);
    startWithDevice();
    // A client app's lease gives way to others after 60 s without calls.
    Actor app { .kind = ActorKind::clientGrant,
        .id = "grant-1",
        .displayName = "Helper app",
        .scopes = { Scope::devicesRead, Scope::devicesControl } };
    engine->createLease(LeaseRequest { .deviceIDs = std::vector { device } }, app);
    const Actor other { .kind = ActorKind::apiKey,
        .id = "key-2",
        .displayName = "Other",
        .scopes = { Scope::devicesRead, Scope::devicesControl } };
    const auto claimByOther = [&] {
        try {
            engine->createLease(LeaseRequest { .deviceIDs = std::vector { device } }, other);
            return std::string("granted");
        } catch (const PexilError& refused) {
            return refused.message;
        }
    };
    const std::string wait = "; claim it with waitMs to wait for it";

    clock->advance(61s);
    engine->audited(OperationID::getDevice, app, device, "read device details", true, [&](auto&) {
        // Idle for longer than 60 s, but a call of the holder is running on the device.
        EXPECT_EQ(claimByOther(), "device sim-1 is claimed by Helper app for about 539 s more" + wait);
    });
    // The call restarted the idle time.
    clock->advance(59s);
    EXPECT_EQ(claimByOther(),
        "device sim-1 is claimed by Helper app until it has made no call for 60 s (about 1 s from now)" + wait);

    // A call refused for a missing scope counts as a use too.
    app.scopes = { Scope::devicesRead };
    clock->advance(1s);
    EXPECT_THROW(engine->audited(OperationID::updateDevice, app, device, "choose the device's driver", false,
                     [](auto&) { ADD_FAILURE() << "the body ran"; }),
        PexilError);
    clock->advance(59s);
    EXPECT_NE(claimByOther(), "granted");
    clock->advance(1s);
    EXPECT_EQ(claimByOther(), "granted");
}

// Who drives the device

TEST_F(AuditedOperationTest, BindsTheDeviceCallerOnlyForCallsOnADevice)
{
    build(true);
    engine->teamCalls().claimed({ device }, actor(reader), "task-9");
    DeviceCaller::current.withValue(DeviceCaller::person, [&] {
        engine->audited(OperationID::listDevices, actor(reader), std::nullopt, "list devices", true,
            [](auto&) { EXPECT_EQ(DeviceCaller::current.get(), std::nullopt); });
        engine->audited(OperationID::observe, actor(reader), device, "observe the screen", true, [](auto&) {
            EXPECT_EQ(DeviceCaller::current.get(),
                (DeviceCaller { .kind = DeviceCaller::Kind::agent, .agent = "Claude", .task = "task-9" }));
        });
    });
}

TEST_F(AuditedOperationTest, ATeamMemberWorksInItsOwnWindowAndOthersSeeTheOuterOne)
{
    build(true);
    const auto managed = startWithDevice();
    managed->withTurns([](TeamTurns& turns, std::uint64_t) { turns.windows["key-1"] = "com.example.mail"; });
    const auto windowIn = [&](const Actor& caller, const std::optional<model::DeviceID>& on) {
        return WindowScope::app.withValue(std::string("com.outer"), [&] {
            return engine->audited(OperationID::observe, caller, on, "observe the screen", true,
                [](auto&) { return WindowScope::app.get(); });
        });
    };
    EXPECT_EQ(windowIn(actor(reader, "team-1"), device), "com.example.mail");
    EXPECT_EQ(windowIn(actor(reader), device), "com.outer");
    EXPECT_EQ(windowIn(actor(reader, "team-1"), std::nullopt), "com.outer");
    EXPECT_EQ(windowIn(actor(reader, "team-1"), model::DeviceID { "unknown" }), "com.outer");
    // A member without a recorded window works in none, whatever is bound outside.
    auto other = actor(reader, "team-1");
    other.id = "key-2";
    EXPECT_EQ(windowIn(other, device), std::nullopt);
}

TEST_F(AuditedOperationTest, ASuccessfulScreenReadByATeamMemberNotesALook)
{
    build(true);
    const auto managed = startWithDevice();
    managed->withTurns([](TeamTurns& turns, std::uint64_t) { turns.hold({ { "key-1", "Claude" } }); });
    const auto member = actor({ Scope::devicesRead, Scope::devicesControl }, "team-1");
    const auto looked = [&] {
        return managed->withTurns([](TeamTurns& turns, std::uint64_t) { return turns.looks.contains("key-1"); });
    };

    EXPECT_THROW(engine->audited(OperationID::waitFor, member, device, "wait for", true,
                     [](auto&) { throw error(PexilErrorCode::timeout); }),
        PexilError);
    EXPECT_FALSE(looked());
    engine->audited(OperationID::act, member, device, "tap", false, [](auto&) {});
    EXPECT_FALSE(looked());
    engine->audited(OperationID::check, member, device, "check", true, [](auto&) {});
    EXPECT_TRUE(looked());
}

TEST_F(AuditedOperationTest, TheLookCarriesTheEpochReadBeforeTheBody)
{
    build(true);
    const auto managed = startWithDevice();
    managed->connectedSession();
    managed->withTurns([](TeamTurns& turns, std::uint64_t) { turns.hold({ { "key-1", "Claude" } }); });
    const auto member = actor({ Scope::devicesRead, Scope::devicesControl }, "team-1");
    const auto before = managed->epoch();

    engine->audited(OperationID::check, member, device, "check", true, [&](auto&) {
        // The screen moves while the read runs.
        driver->lastSession(device)->emit(model::DeviceEvent::lockStateChanged(true, clock->now()));
        testsupport::waitFor([&] { return managed->epoch() != before; });
    });
    const auto look = managed->withTurns([](TeamTurns& turns, std::uint64_t) { return turns.looks.at("key-1"); });
    EXPECT_EQ(look, before);
}

TEST_F(AuditedOperationTest, AFailedBodyEndsTheUseOfTheDevice)
{
    build(false);
    startWithDevice();
    // A client app's lease gives way to others only when it has no call running.
    const Actor app { .kind = ActorKind::clientGrant,
        .id = "grant-1",
        .displayName = "Helper app",
        .scopes = { Scope::devicesRead, Scope::devicesControl } };
    engine->createLease(LeaseRequest { .deviceIDs = std::vector { device } }, app);
    EXPECT_THROW(engine->audited(
                     OperationID::check, app, device, "check", true, [](auto&) { throw std::runtime_error("broke"); }),
        PexilError);
    ASSERT_FALSE(log->records().empty());
    EXPECT_EQ(log->records().back().outcome, "failed:INTERNAL");

    clock->advance(60s);
    const Actor other { .kind = ActorKind::apiKey,
        .id = "key-2",
        .displayName = "Other",
        .scopes = { Scope::devicesRead, Scope::devicesControl } };
    EXPECT_NO_THROW(engine->createLease(LeaseRequest { .deviceIDs = std::vector { device } }, other))
        << "the failed call still holds the device busy";
}

} // namespace
} // namespace pexil::core
