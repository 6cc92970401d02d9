#include "CoreOperationsTesting.h"

#include "PexilPlatform/Task.h"
#include "support/ErrorTesting.h"
#include "support/Polling.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace pexil::core {
namespace {

using namespace std::chrono_literals;
using coretesting::controlScopes;
using coretesting::key;
using coretesting::readScopes;
using driverkit::DeviceCaller;
using model::DeviceID;
using model::PexilError;
using model::PexilErrorCode;
using testsupport::refusalOf;

LeaseRequest claimOf(std::vector<DeviceID> devices, std::optional<std::int64_t> waitMs = std::nullopt)
{
    return LeaseRequest { .deviceIDs = std::move(devices), .waitMs = waitMs };
}

/// A booker of team-rack phones that grants every booking except those of one device, and keeps what it was asked.
class ScriptedBooker final : public driverkit::RackBooker {
public:
    struct Booking {
        DeviceID device;
        DeviceCaller caller;
        std::int64_t waitMs;
        std::function<bool()> held;
    };

    void claim(
        const DeviceID& device, const DeviceCaller& caller, std::int64_t waitMs, std::function<bool()> held) override
    {
        std::lock_guard lock(mutex_);
        bookings_.push_back({ device, caller, waitMs, std::move(held) });
        if (refused && device == *refused)
            throw PexilError(PexilErrorCode::deviceLeased, "the rack phone is booked by Kim", true, std::nullopt,
                { { "bookedBy", "Kim" } });
    }

    std::vector<Booking> bookings() const
    {
        std::lock_guard lock(mutex_);
        return bookings_;
    }

    std::optional<DeviceID> refused;

private:
    mutable std::mutex mutex_;
    std::vector<Booking> bookings_;
};

class CoreLeaseOperationsTest : public coretesting::CoreOperationsTest {
protected:
    void SetUp() override
    {
        build(false);
        appear("sim-1");
        appear("sim-2");
        appear("sim-3");
    }

    /// Waits until the line of waiting claims holds `count` claims.
    void waitForLine(std::size_t count)
    {
        testsupport::waitFor([&] { return engine->leaseManager()->queue().size() == count; });
    }

    /// The holder the device's view shows, once the lease manager's notice has arrived.
    void waitForHolderShown(const DeviceID& device, std::optional<std::string> name)
    {
        testsupport::waitFor([&] { return engine->deviceManager()->device(device).leasedBy == name; });
    }

    const DeviceID sim1 { "sim-1" };
    const DeviceID sim2 { "sim-2" };
    const DeviceID sim3 { "sim-3" };
    const Actor ann = key("Ann", controlScopes);
    const Actor bob = key("Bob", controlScopes);
    const Actor cat = key("Cat", controlScopes);
};

// Claims

TEST_F(CoreLeaseOperationsTest, ARequestMustNameDevicesOrGiveASelectorButNotBoth)
{
    const DeviceSelector anyIOS { .platform = model::Platform::ios, .count = 1 };
    struct Case {
        std::string name;
        LeaseRequest request;
        std::string summary;
        std::optional<DeviceID> device;
        std::optional<std::string> message;
    };
    const std::vector<Case> cases {
        { "neither", LeaseRequest {}, "claim devices matching a selector", std::nullopt,
            "name deviceIds or give a selector, not both" },
        { "both", LeaseRequest { .deviceIDs = std::vector { sim1, sim2 }, .selector = anyIOS }, "claim sim-1, sim-2",
            sim1, "name deviceIds or give a selector, not both" },
        { "an empty list", LeaseRequest { .deviceIDs = std::vector<DeviceID> {} }, "claim ", std::nullopt,
            "name at least one device to claim" },
        { "a selector", LeaseRequest { .selector = anyIOS }, "claim devices matching a selector", std::nullopt,
            std::nullopt },
        { "devices", claimOf({ sim2, sim3 }), "claim sim-2, sim-3", sim2, std::nullopt },
    };
    for (const auto& c : cases) {
        if (c.message) {
            const auto error = refusalOf([&] { engine->createLease(c.request, ann); });
            EXPECT_EQ(error.code, PexilErrorCode::invalidRequest) << c.name;
            EXPECT_EQ(error.message, *c.message) << c.name;
            EXPECT_FALSE(error.retryable);
            EXPECT_EQ(records().back().outcome, "failed:INVALID_REQUEST") << c.name;
        } else {
            EXPECT_NO_THROW(engine->createLease(c.request, ann)) << c.name;
            EXPECT_EQ(records().back().outcome, "completed") << c.name;
        }
        const auto last = records().back();
        EXPECT_EQ(last.summary, c.summary) << c.name;
        EXPECT_EQ(last.deviceID, c.device) << c.name;
        EXPECT_EQ(last.operation, OperationID::createLease) << c.name;
    }
    // The selector took the first free device in the manager's order.
    EXPECT_EQ(engine->leaseHolder(sim1), ann);
    EXPECT_EQ(engine->leaseManager()->leases().size(), 2U);
}

TEST_F(CoreLeaseOperationsTest, ARequestWithoutTtlOrWaitGetsTheDefaultTtlAndDoesNotWait)
{
    const auto lease = engine->createLease(claimOf({ sim1 }), ann);
    EXPECT_EQ(lease.holder, ann);
    EXPECT_EQ(lease.deviceIDs, std::vector { sim1 });
    EXPECT_FALSE(lease.implicit);
    EXPECT_EQ(lease.acquiredAt, clock->wallNow());
    EXPECT_EQ(lease.expiresAt, clock->now().advanced(600s).wallTime(*clock));

    const auto shorter = engine->createLease(LeaseRequest { .deviceIDs = std::vector { sim2 }, .ttlSeconds = 10 }, ann);
    EXPECT_EQ(shorter.expiresAt, clock->now().advanced(10s).wallTime(*clock));

    // Held by Ann: Bob, who does not wait, is refused at once.
    clock->advance(25s);
    const auto error = refusalOf([&] { engine->createLease(claimOf({ sim1 }), bob); });
    EXPECT_EQ(error.code, PexilErrorCode::deviceLeased);
    EXPECT_EQ(
        error.message, "device sim-1 is claimed by Ann for about 575 s more; claim it with waitMs to wait for it");
    EXPECT_TRUE(error.retryable);
    EXPECT_FALSE(error.fixIt);
    EXPECT_EQ(error.details.at("deviceId"), "sim-1");
    EXPECT_EQ(error.details.at("holder"), "Ann");
    EXPECT_EQ(error.details.at("expiresAt"), "2024-01-01T00:10:00Z");
    EXPECT_EQ(error.details.at("freeAt"), "2024-01-01T00:10:00Z");
    EXPECT_EQ(records().back().summary, "claim sim-1");
    EXPECT_EQ(records().back().actor, bob);
    EXPECT_EQ(records().back().outcome, "failed:DEVICE_LEASED");
    EXPECT_EQ(engine->leaseHolder(sim1), ann);
}

TEST_F(CoreLeaseOperationsTest, CallersWaitingForOnePhoneGetItInArrivalOrder)
{
    const auto first = engine->createLease(claimOf({ sim1 }), ann);
    waitForHolderShown(sim1, "Ann");

    platform::Task<Lease> bobWaits([&] { return engine->createLease(claimOf({ sim1 }, 600'000), bob); });
    waitForLine(1);
    platform::Task<Lease> catWaits([&] { return engine->createLease(claimOf({ sim1 }, 600'000), cat); });
    waitForLine(2);
    // A waiting claim is recorded only when its wait ends.
    EXPECT_EQ(records().size(), 1U);

    // A third caller that will not wait is told who has the phone and how to wait for it.
    const auto loser = refusalOf([&] { engine->createLease(claimOf({ sim1 }), key("Dan", controlScopes)); });
    EXPECT_EQ(loser.code, PexilErrorCode::deviceLeased);
    EXPECT_EQ(
        loser.message, "device sim-1 is claimed by Ann for about 600 s more; claim it with waitMs to wait for it");
    // One that waits only a moment is told the same when its wait runs out, and leaves the line.
    const auto late = refusalOf([&] { engine->createLease(claimOf({ sim1 }, 1), key("Eve", controlScopes)); });
    EXPECT_EQ(late.message, loser.message);
    EXPECT_EQ(records().back().outcome, "failed:DEVICE_LEASED");
    waitForLine(2);

    engine->releaseLease(first.token, ann);
    const auto bobs = bobWaits.value();
    EXPECT_EQ(bobs.holder, bob);
    EXPECT_EQ(bobs.deviceIDs, std::vector { sim1 });
    EXPECT_EQ(engine->leaseHolder(sim1), bob);
    waitForLine(1);
    EXPECT_FALSE(catWaits.isFinished());
    waitForHolderShown(sim1, "Bob");
    // Ann's release may be recorded before or after Bob's claim.
    const auto kept = records();
    const auto bobsRecord = *std::find_if(kept.rbegin(), kept.rend(), [&](const auto& r) { return r.actor == bob; });
    EXPECT_EQ(bobsRecord.operation, OperationID::createLease);
    EXPECT_EQ(bobsRecord.summary, "claim sim-1");
    EXPECT_EQ(bobsRecord.outcome, "completed");

    engine->releaseLease(bobs.token, bob);
    EXPECT_EQ(catWaits.value().holder, cat);
    EXPECT_EQ(engine->leaseHolder(sim1), cat);
    EXPECT_TRUE(engine->leaseManager()->queue().empty());
}

TEST_F(CoreLeaseOperationsTest, AClaimBySelectorWaitsForTheFirstMatchingPhoneToFallFree)
{
    const auto leases = engine->claimEach({ sim1, sim2, sim3 }, 600, false, ann);
    const LeaseRequest anyOne { .selector = DeviceSelector { .platform = model::Platform::ios, .count = 1 },
        .waitMs = 600'000 };
    platform::Task<Lease> bobWaits([&] { return engine->createLease(anyOne, bob); });
    waitForLine(1);
    EXPECT_EQ(records().size(), 1U);

    engine->releaseLease(leases[1].token, ann);
    const auto granted = bobWaits.value();
    EXPECT_EQ(granted.deviceIDs, std::vector { sim2 });
    EXPECT_EQ(granted.holder, bob);
    const auto kept = records();
    const auto bobsRecord = *std::find_if(kept.rbegin(), kept.rend(), [&](const auto& r) { return r.actor == bob; });
    EXPECT_EQ(bobsRecord.summary, "claim devices matching a selector");
    EXPECT_EQ(bobsRecord.deviceID, std::nullopt);
    EXPECT_EQ(bobsRecord.outcome, "completed");
}

TEST_F(CoreLeaseOperationsTest, CancellingAWaitingClaimRecordsItAndLetsTheNextCallerIn)
{
    const auto first = engine->createLease(claimOf({ sim1 }), ann);
    platform::Task<Lease> bobWaits([&] { return engine->createLease(claimOf({ sim1 }, 600'000), bob); });
    waitForLine(1);
    platform::Task<Lease> catWaits([&] { return engine->createLease(claimOf({ sim1 }, 600'000), cat); });
    waitForLine(2);

    bobWaits.cancel();
    try {
        bobWaits.value();
        ADD_FAILURE() << "the cancelled claim was granted";
    } catch (const PexilError& error) {
        EXPECT_EQ(error.code, PexilErrorCode::cancelled);
        EXPECT_EQ(error.message, "the claim was cancelled");
        EXPECT_FALSE(error.retryable);
    }
    const auto last = records().back();
    EXPECT_EQ(last.actor, bob);
    EXPECT_EQ(last.summary, "claim sim-1");
    EXPECT_EQ(last.outcome, "failed:CANCELLED");
    waitForLine(1);

    engine->releaseLease(first.token, ann);
    EXPECT_EQ(catWaits.value().holder, cat);
}

TEST_F(CoreLeaseOperationsTest, AnExpiredLeaseFreesThePhone)
{
    const auto lease = engine->createLease(LeaseRequest { .deviceIDs = std::vector { sim1 }, .ttlSeconds = 10 }, ann);
    waitForHolderShown(sim1, "Ann");
    platform::Task<Lease> bobWaits([&] { return engine->createLease(claimOf({ sim1 }, 600'000), bob); });
    waitForLine(1);

    clock->advance(11s);
    // The next look at the leases ends the expired one and serves the line.
    EXPECT_NE(engine->leaseHolder(sim1), ann);
    EXPECT_EQ(bobWaits.value().holder, bob);
    waitForHolderShown(sim1, "Bob");

    const auto error = refusalOf([&] { engine->renewLease(lease.token, std::nullopt, ann); });
    EXPECT_EQ(error.code, PexilErrorCode::invalidRequest);
    EXPECT_EQ(error.message, "the lease is unknown or has expired; claim the device again");
    EXPECT_EQ(records().back().summary, "renew a lease");
    EXPECT_EQ(records().back().deviceID, std::nullopt);
    EXPECT_EQ(records().back().outcome, "failed:INVALID_REQUEST");

    // With nobody waiting, the phone simply becomes free.
    const auto bobs = engine->leaseManager()->lease(sim1);
    ASSERT_TRUE(bobs);
    clock->advance(601s);
    EXPECT_EQ(engine->leaseHolder(sim1), std::nullopt);
    waitForHolderShown(sim1, std::nullopt);
    EXPECT_EQ(engine->createLease(claimOf({ sim1 }), cat).holder, cat);
}

TEST_F(CoreLeaseOperationsTest, ClaimEachGivesOneLeasePerDeviceInTheListedOrder)
{
    const auto leases = engine->claimEach({ sim2, sim1 }, 60, true, ann);
    ASSERT_EQ(leases.size(), 2U);
    EXPECT_EQ(leases[0].deviceIDs, std::vector { sim2 });
    EXPECT_EQ(leases[1].deviceIDs, std::vector { sim1 });
    EXPECT_NE(leases[0].token, leases[1].token);
    EXPECT_EQ(records().back().summary, "claim sim-2, sim-1, waiting in line");
    EXPECT_EQ(records().back().deviceID, sim2);
    EXPECT_EQ(records().back().outcome, "completed");

    // Without queueing a held device is refused at once.
    const auto held = refusalOf([&] { engine->claimEach({ sim3, sim1 }, 60, false, bob); });
    EXPECT_EQ(held.code, PexilErrorCode::deviceLeased);
    EXPECT_EQ(records().back().summary, "claim sim-3, sim-1");
    EXPECT_EQ(engine->leaseHolder(sim3), std::nullopt);

    const auto empty = refusalOf([&] { engine->claimEach({}, 60, false, bob); });
    EXPECT_EQ(empty.message, "name at least one device to claim");
    EXPECT_EQ(records().back().summary, "claim ");
    EXPECT_EQ(records().back().deviceID, std::nullopt);
    EXPECT_EQ(records().back().outcome, "failed:INVALID_REQUEST");
}

// Renewal, release and hand-over

TEST_F(CoreLeaseOperationsTest, RenewalAndReleaseAreRecordedAndReleaseNamesTheFirstDevice)
{
    const auto lease = engine->createLease(claimOf({ sim2, sim1 }), ann);
    clock->advance(100s);
    const auto renewed = engine->renewLease(lease.token, 30, ann);
    EXPECT_EQ(renewed.expiresAt, clock->now().advanced(30s).wallTime(*clock));
    EXPECT_EQ(records().back().summary, "renew a lease");
    EXPECT_EQ(records().back().operation, OperationID::renewLease);
    EXPECT_EQ(records().back().deviceID, std::nullopt);
    EXPECT_EQ(records().back().outcome, "completed");

    const auto foreign = refusalOf([&] { engine->releaseLease(lease.id, bob); });
    EXPECT_EQ(foreign.code, PexilErrorCode::forbidden);
    EXPECT_EQ(foreign.message, "lease " + lease.id + " belongs to Ann");
    EXPECT_EQ(records().back().deviceID, std::nullopt);
    EXPECT_EQ(records().back().outcome, "failed:FORBIDDEN");

    engine->releaseLease(lease.token, ann);
    EXPECT_EQ(records().back().summary, "release a lease");
    EXPECT_EQ(records().back().operation, OperationID::releaseLease);
    EXPECT_EQ(records().back().deviceID, sim2);
    EXPECT_EQ(records().back().outcome, "completed");
    EXPECT_EQ(engine->leaseHolder(sim1), std::nullopt);
    EXPECT_EQ(engine->leaseHolder(sim2), std::nullopt);
}

TEST_F(CoreLeaseOperationsTest, ParkedAndHandedBackTokensNeverReachALiveToken)
{
    const auto team = [](const std::string& name) {
        return Actor { .kind = ActorKind::agentTask,
            .id = "task-" + name,
            .displayName = name,
            .scopes = controlScopes,
            .team = "red" };
    };
    const auto ann = team("Ann");
    const auto ben = team("Ben");
    const auto person = Actor::person("person", "Pat");
    const auto annLease = engine->createLease(claimOf({ sim1 }), ann);
    const auto benLease = engine->createLease(claimOf({ sim1 }), ben);

    // The person takes the phone over: the members' tokens are parked.
    const auto taken = engine->handOverLease(annLease.token, person, person);
    EXPECT_EQ(taken.holder, person);

    // Ben repeats the take-over with his parked token, naming the person: he learns who holds the phone, and
    // nothing he could act with.
    const auto repeat = engine->handOverLease(benLease.token, person, ben);
    EXPECT_EQ(repeat.holder, person);
    EXPECT_EQ(repeat.token, benLease.token);
    EXPECT_EQ(refusalOf([&] { engine->handOverLease(repeat.token, ben, ben); }).code, PexilErrorCode::deviceLeased);
    EXPECT_EQ(
        refusalOf([&] { engine->renewLease(repeat.token, std::nullopt, ben); }).code, PexilErrorCode::invalidRequest);
    EXPECT_EQ(engine->leaseHolder(sim1), person);

    // The person hands the phone back; a repeat with the person's retired token shows a member's view only.
    const auto back = engine->handOverLease(taken.token, ben, person);
    EXPECT_EQ(back.holder, ben);
    const auto again = engine->handOverLease(taken.token, ben, person);
    EXPECT_EQ(again.holder, ben);
    EXPECT_EQ(again.token, taken.token);
    EXPECT_EQ(
        refusalOf([&] { engine->renewLease(again.token, std::nullopt, person); }).code, PexilErrorCode::invalidRequest);
    EXPECT_EQ(records().back().outcome, "failed:INVALID_REQUEST");
}

TEST_F(CoreLeaseOperationsTest, HandOverIsRecordedAsTakeOverForAPersonAndHandBackForOthers)
{
    const auto lease = engine->createLease(claimOf({ sim2, sim1 }), ann);
    const auto person = Actor::person("person", "Pat");
    const auto task = Actor { .kind = ActorKind::agentTask, .id = "task-1", .displayName = "Inbox helper" };

    const auto taken = engine->handOverLease(lease.token, person, ann);
    EXPECT_EQ(taken.holder, person);
    EXPECT_NE(taken.token, lease.token);
    EXPECT_EQ(engine->leaseHolder(sim1), person);
    auto last = records().back();
    EXPECT_EQ(last.operation, OperationID::takeOver);
    EXPECT_EQ(last.summary, "hand the lease to Pat");
    EXPECT_EQ(last.actor, ann);
    EXPECT_EQ(last.deviceID, sim2);
    EXPECT_EQ(last.outcome, "completed");
    EXPECT_TRUE(last.id.starts_with("aud_"));

    const auto back = engine->handOverLease(taken.token, task, person);
    EXPECT_EQ(back.holder, task);
    last = records().back();
    EXPECT_EQ(last.operation, OperationID::handBack);
    EXPECT_EQ(last.summary, "hand the lease to Inbox helper");
    EXPECT_EQ(last.deviceID, sim2);

    // The old token no longer reaches the lease.
    const auto stale = refusalOf([&] { engine->handOverLease(lease.token, person, ann); });
    EXPECT_EQ(stale.message, "the lease is unknown or has expired; claim the device again");
    last = records().back();
    EXPECT_EQ(last.operation, OperationID::takeOver);
    EXPECT_EQ(last.deviceID, std::nullopt);
    EXPECT_EQ(last.outcome, "failed:INVALID_REQUEST");

    // The scope checked is releaseLease's, while the record names the hand-over.
    const auto reader = key("Reader", readScopes);
    const auto refused = refusalOf([&] { engine->handOverLease(back.token, task, reader); });
    EXPECT_EQ(refused.code, PexilErrorCode::forbidden);
    EXPECT_EQ(refused.message, "Reader may not releaseLease: missing scope devices:control");
    last = records().back();
    EXPECT_EQ(last.operation, OperationID::handBack);
    EXPECT_EQ(last.summary, "hand the lease to Inbox helper");
    EXPECT_EQ(last.outcome, "failed:FORBIDDEN");
    EXPECT_EQ(engine->leaseHolder(sim1), task);
}

TEST_F(CoreLeaseOperationsTest, AReaderIsRefusedEveryLeaseOperationAndTheRefusalIsRecorded)
{
    const auto lease = engine->createLease(claimOf({ sim1 }), ann);
    const auto reader = key("Reader", readScopes);
    struct Case {
        std::string operation, summary;
        std::optional<DeviceID> device;
        std::function<void()> call;
    };
    const std::vector<Case> cases {
        { "createLease", "claim sim-2", sim2, [&] { engine->createLease(claimOf({ sim2 }), reader); } },
        { "createLease", "claim sim-2, sim-3", sim2,
            [&] {
                engine->claimEach({ sim2, sim3 }, 60, false, reader);
            } },
        { "renewLease", "renew a lease", std::nullopt, [&] { engine->renewLease(lease.token, 60, reader); } },
        { "releaseLease", "release a lease", std::nullopt, [&] { engine->releaseLease(lease.token, reader); } },
    };
    for (const auto& c : cases) {
        const auto error = refusalOf(c.call);
        EXPECT_EQ(error.code, PexilErrorCode::forbidden);
        EXPECT_EQ(error.message, "Reader may not " + c.operation + ": missing scope devices:control");
        const auto last = records().back();
        EXPECT_EQ(rawValue(last.operation), c.operation);
        EXPECT_EQ(last.summary, c.summary);
        EXPECT_EQ(last.deviceID, c.device);
        EXPECT_EQ(last.outcome, "failed:FORBIDDEN");
    }
    EXPECT_EQ(engine->leaseManager()->leases(), std::vector { engine->leaseManager()->lease(sim1).value() });
    EXPECT_EQ(engine->leaseHolder(sim1), ann);
}

TEST_F(CoreLeaseOperationsTest, LeasesWorkWhileEverythingIsStopped)
{
    engine->stopEverything(ann);
    gate->isStopped = true;
    const auto lease = engine->createLease(claimOf({ sim1 }), ann);
    const auto renewed = engine->renewLease(lease.token, std::nullopt, ann);
    const auto handed = engine->handOverLease(renewed.token, bob, ann);
    engine->releaseLease(handed.token, bob);
    EXPECT_EQ(engine->leaseHolder(sim1), std::nullopt);
    for (const auto& record : records())
        EXPECT_EQ(record.outcome, "completed") << record.summary;
}

TEST_F(CoreLeaseOperationsTest, TeamMembersShareOneLeaseAndEachShowsAsAMarkOnThePhone)
{
    auto alpha = key("Alpha", controlScopes);
    alpha.team = "team-1";
    auto beta = key("Beta", controlScopes);
    beta.team = "team-1";

    const auto first = engine->createLease(claimOf({ sim1 }), alpha);
    const auto joined = engine->createLease(claimOf({ sim1 }), beta);
    EXPECT_EQ(joined.id, first.id);
    EXPECT_NE(joined.token, first.token);
    EXPECT_EQ(joined.holder, beta);

    waitForHolderShown(sim1, "Alpha and Beta");
    EXPECT_EQ(engine->deviceManager()->device(sim1).agentMarks,
        (std::vector<AgentMark> { { "Alpha", 0, std::nullopt }, { "Beta", 1, std::nullopt } }));

    // When the last member leaves, the phone is free and shows no marks.
    engine->releaseLease(first.token, alpha);
    waitForHolderShown(sim1, "Beta");
    engine->releaseLease(joined.token, beta);
    waitForHolderShown(sim1, std::nullopt);
    EXPECT_EQ(engine->deviceManager()->device(sim1).agentMarks, std::nullopt);
}

// Implicit leases and holders

TEST_F(CoreLeaseOperationsTest, YieldingGivesUpOnlyTheCallersOwnImplicitLease)
{
    engine->leaseManager()->authorize(sim1, ann, std::nullopt);
    ASSERT_TRUE(engine->leaseManager()->lease(sim1)->implicit);
    EXPECT_EQ(engine->leaseHolder(sim1), ann);

    engine->yieldImplicitLease(sim1, bob);
    EXPECT_EQ(engine->leaseHolder(sim1), ann);
    engine->yieldImplicitLease(sim1, ann);
    EXPECT_EQ(engine->leaseHolder(sim1), std::nullopt);

    const auto explicitLease = engine->createLease(claimOf({ sim2 }), ann);
    engine->yieldImplicitLease(sim2, ann);
    EXPECT_EQ(engine->leaseManager()->lease(sim2), explicitLease);
    // An unknown device is no error either.
    engine->yieldImplicitLease(DeviceID { "sim-9" }, ann);
    EXPECT_EQ(engine->leaseHolder(DeviceID { "sim-9" }), std::nullopt);
    // Only the claim left a record.
    EXPECT_EQ(records().size(), 1U);
}

// Team-rack booking

TEST_F(CoreLeaseOperationsTest, ALeaseIsBookedAtTheRackDeviceByDeviceForItsDriver)
{
    const auto booker = std::make_shared<ScriptedBooker>();
    engine->useRackBooker(booker);
    const auto lease = engine->createLease(
        LeaseRequest { .deviceIDs = std::vector { sim2, sim1 }, .waitMs = 1500, .task = "  check the inbox\n" }, ann);

    const auto bookings = booker->bookings();
    ASSERT_EQ(bookings.size(), 2U);
    const DeviceCaller expected { .kind = DeviceCaller::Kind::agent, .agent = "Ann", .task = "check the inbox" };
    for (std::size_t i = 0; i < bookings.size(); ++i) {
        EXPECT_EQ(bookings[i].device, lease.deviceIDs[i]);
        EXPECT_EQ(bookings[i].caller, expected);
        EXPECT_EQ(bookings[i].waitMs, 1500);
        EXPECT_TRUE(bookings[i].held());
    }
    // The caller formed for Ann's later calls carries the task; another caller's does not.
    EXPECT_EQ(engine->teamCalls().caller(ann, sim1), expected);
    EXPECT_EQ(engine->teamCalls().caller(bob, sim1).task, std::nullopt);

    // The booker learns that the phone is no longer held here once the lease ends.
    engine->releaseLease(lease.token, ann);
    EXPECT_FALSE(bookings[0].held());
    EXPECT_FALSE(bookings[1].held());

    // claimEach books nothing.
    engine->claimEach({ sim3 }, 60, false, ann);
    EXPECT_EQ(booker->bookings().size(), 2U);
}

TEST_F(CoreLeaseOperationsTest, ARefusedBookingReleasesTheLeaseAndPassesTheRefusalOn)
{
    const auto booker = std::make_shared<ScriptedBooker>();
    booker->refused = sim2;
    engine->useRackBooker(booker);

    const auto error = refusalOf([&] { engine->createLease(claimOf({ sim1, sim2, sim3 }), ann); });

    EXPECT_EQ(error,
        PexilError(PexilErrorCode::deviceLeased, "the rack phone is booked by Kim", true, std::nullopt,
            { { "bookedBy", "Kim" } }));
    const auto bookings = booker->bookings();
    ASSERT_EQ(bookings.size(), 2U);
    EXPECT_EQ(bookings[0].device, sim1);
    EXPECT_EQ(bookings[1].device, sim2);
    for (const auto& device : { sim1, sim2, sim3 })
        EXPECT_EQ(engine->leaseHolder(device), std::nullopt) << device.rawValue;
    EXPECT_TRUE(engine->leaseManager()->leases().empty());
    EXPECT_EQ(records().back().summary, "claim sim-1, sim-2, sim-3");
    EXPECT_EQ(records().back().outcome, "failed:DEVICE_LEASED");
}

TEST_F(CoreLeaseOperationsTest, WithoutABookerALeaseOnlyRecordsItsTask)
{
    engine->createLease(LeaseRequest { .deviceIDs = std::vector { sim1 }, .task = "photos" }, ann);
    EXPECT_EQ(engine->teamCalls().caller(ann, sim1).task, "photos");
    // A new claim without a task forgets it.
    engine->createLease(claimOf({ sim2 }), bob);
    engine->releaseLease(engine->leaseManager()->lease(sim1)->token, ann);
    engine->createLease(claimOf({ sim1 }), ann);
    EXPECT_EQ(engine->teamCalls().caller(ann, sim1).task, std::nullopt);
}

} // namespace
} // namespace pexil::core
