#include "PexilCore/LeaseManager/LeaseManager.h"

#include "LeaseTesting.h"
#include "support/ErrorTesting.h"

#include "PexilPlatform/Task.h"
#include "support/ManualClock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace pexil::core {
namespace {

using leasetesting::actor;
using model::DeviceID;
using model::PexilError;
using model::PexilErrorCode;
using std::chrono::seconds;
using testsupport::refusalOf;

class LeaseClaimTest : public ::testing::Test {
protected:
    const DeviceID x { "ios:X" };
    const DeviceID y { "ios:Y" };
    const DeviceID z { "android:Z" };
    std::atomic<int> presenceCalls = 0;
    std::shared_ptr<testsupport::ManualClock> clock = std::make_shared<testsupport::ManualClock>();
    std::shared_ptr<LeaseManager> manager
        = std::make_shared<LeaseManager>(clock, LeaseOptions::standard(), nullptr, [this] {
              ++presenceCalls;
              return std::vector {
                  model::DeviceDescriptor { .id = x, .platform = model::Platform::ios, .labels = { "lab" } },
                  model::DeviceDescriptor { .id = y, .platform = model::Platform::ios, .labels = { "lab" } },
                  model::DeviceDescriptor { .id = z, .platform = model::Platform::android },
              };
          });

    const Actor alice = actor("alice");
    const Actor bob = actor("bob");
    const Actor cyd = actor("cyd");

    void waitForLine(std::size_t count) { leasetesting::waitForLine(*manager, count); }

    platform::Task<Lease> claimInLine(std::vector<DeviceID> devices, Actor holder, std::int64_t waitMs = 3'600'000)
    {
        return platform::Task<Lease>(
            [this, devices, holder, waitMs] { return manager->acquire(devices, holder, 60, waitMs); });
    }
};

TEST_F(LeaseClaimTest, TwoCallersWantingOnePhoneAreServedInArrivalOrder)
{
    const auto held = manager->acquire({ x }, alice, 60, 0);
    auto first = claimInLine({ x }, bob);
    waitForLine(1);
    auto second = claimInLine({ x }, cyd);
    waitForLine(2);
    const auto line = manager->queue();
    EXPECT_EQ(line[0].holder, bob);
    EXPECT_EQ(line[1].holder, cyd);
    EXPECT_EQ(line[1].since, clock->wallNow());
    EXPECT_EQ(position(line, cyd), 2);

    manager->release(held.token, alice);
    const auto bobs = first.value();
    EXPECT_EQ(bobs.holder, bob);
    EXPECT_EQ(bobs.deviceIDs, std::vector { x });
    waitForLine(1);
    EXPECT_EQ(manager->lease(x)->holder, bob);

    manager->release(bobs.token, bob);
    EXPECT_EQ(second.value().holder, cyd);
}

TEST_F(LeaseClaimTest, AnExpiringLeaseFreesThePhoneForTheLine)
{
    manager->acquire({ x }, alice, 10, 0);
    auto waiting = claimInLine({ x }, bob);
    waitForLine(1);
    clock->advance(seconds(10));
    EXPECT_EQ(waiting.value().holder, bob);
}

TEST_F(LeaseClaimTest, TheLoserThatCannotWaitIsToldWhoHasThePhoneAndUntilWhen)
{
    manager->acquire({ x }, alice, 40, 0);
    clock->advance(seconds(2));
    for (const std::int64_t waitMs : { -5, 0, 30 }) {
        SCOPED_TRACE(waitMs);
        const auto error = refusalOf([&] { manager->acquire({ x }, bob, 60, waitMs); });
        EXPECT_EQ(error.code, PexilErrorCode::deviceLeased);
        EXPECT_TRUE(error.retryable);
        EXPECT_FALSE(error.fixIt);
        EXPECT_EQ(
            error.message, "device ios:X is claimed by alice for about 38 s more; claim it with waitMs to wait for it");
    }
    EXPECT_TRUE(manager->queue().empty());
}

TEST_F(LeaseClaimTest, HoldingTheDeviceExplicitlyRefusesEvenAWaitingClaim)
{
    const auto lease = manager->acquire({ x }, alice, 60, 0);
    const auto error = refusalOf([&] { manager->acquire({ y, x }, alice, 60, 3'600'000); });
    EXPECT_EQ(error.code, PexilErrorCode::deviceLeased);
    EXPECT_FALSE(error.retryable);
    EXPECT_EQ(error.message, "you already hold lease " + lease.id + " on one of these devices; renew or release it");
    EXPECT_EQ(error.details, (std::map<std::string, std::string> { { "leaseId", lease.id } }));
    // A selector claim skips the device it holds and takes another.
    const auto other = manager->claim(DeviceSelector { .platform = model::Platform::ios, .count = 1 }, alice, 60, 0);
    EXPECT_EQ(other.deviceIDs, std::vector { y });
}

TEST_F(LeaseClaimTest, AClaimReplacesTheHoldersOwnImplicitLease)
{
    manager->authorize(x, alice, std::nullopt);
    ASSERT_TRUE(manager->lease(x)->implicit);
    const auto lease = manager->acquire({ x }, alice, 60, 0);
    EXPECT_FALSE(lease.implicit);
    EXPECT_EQ(manager->leases(), std::vector { lease });
}

TEST_F(LeaseClaimTest, AcquireEachWaitsOnlyWhenQueued)
{
    const auto held = manager->acquire({ y }, alice, 60, 0);
    EXPECT_TRUE(refusalOf([&] {
        manager->acquireEach({ x, y }, bob, 60, false);
    }).message.starts_with("device ios:Y is claimed by alice"));
    platform::Task<std::vector<Lease>> queued([&] { return manager->acquireEach({ x, y }, bob, 60, true); });
    waitForLine(1);
    manager->release(held.token, alice);
    const auto leases = queued.value();
    ASSERT_EQ(leases.size(), 2u);
    EXPECT_EQ(leases[0].deviceIDs, std::vector { x });
    EXPECT_EQ(leases[1].deviceIDs, std::vector { y });
    EXPECT_NE(leases[0].id, leases[1].id);
}

TEST_F(LeaseClaimTest, WaitersHoldBackOnlyTheirOwnDevicesFromThoseBehind)
{
    const auto held = manager->acquire({ x }, alice, 60, 0);
    auto forX = claimInLine({ x }, bob);
    waitForLine(1);
    // Y is nobody's: a later claim for it is served at once although bob waits ahead.
    EXPECT_EQ(manager->acquire({ y }, cyd, 60, 0).holder, cyd);
    auto behind = claimInLine({ x }, actor("dee"));
    waitForLine(2);
    manager->release(held.token, alice);
    const auto bobs = forX.value();
    EXPECT_EQ(bobs.holder, bob);
    manager->release(bobs.token, bob);
    EXPECT_EQ(behind.value().holder.id, "dee");
}

TEST_F(LeaseClaimTest, ASelectorWaiterHoldsBackTheFreeDeviceItMatches)
{
    const auto held = manager->acquire({ x }, alice, 60, 0);
    platform::Task<Lease> both(
        [&] { return manager->claim(DeviceSelector { .labels = { "lab" }, .count = 2 }, bob, 60, 3'600'000); });
    waitForLine(1);
    EXPECT_EQ(manager->queue()[0].deviceIDs, (std::vector { x, y }));
    const auto error = refusalOf([&] { manager->acquire({ y }, cyd, 60, 0); });
    EXPECT_EQ(error.code, PexilErrorCode::deviceLeased);
    EXPECT_EQ(error.message, "the devices are reserved for claims that are already waiting");
    EXPECT_TRUE(error.retryable);
    manager->release(held.token, alice);
    EXPECT_EQ(both.value().deviceIDs, (std::vector { x, y }));
}

TEST_F(LeaseClaimTest, AReleasedDeviceGoesToTheFirstClaimThatNamesIt)
{
    const auto held = manager->acquire({ x, y }, alice, 60, 0);
    auto forX = claimInLine({ x }, bob);
    waitForLine(1);
    platform::Task<Lease> anyLab(
        [&] { return manager->claim(DeviceSelector { .labels = { "lab" }, .count = 1 }, cyd, 60, 3'600'000); });
    waitForLine(2);
    manager->release(held.token, alice);
    EXPECT_EQ(forX.value().deviceIDs, std::vector { x });
    // Y fell free in the same release, and bob's claim does not hold it back.
    EXPECT_EQ(anyLab.value().deviceIDs, std::vector { y });
}

TEST_F(LeaseClaimTest, CancellingAWaitingClaimEndsItAndServesTheNext)
{
    const auto held = manager->acquire({ x }, alice, 60, 0);
    auto cancelled = claimInLine({ x }, bob);
    waitForLine(1);
    auto next = claimInLine({ x }, cyd);
    waitForLine(2);
    cancelled.cancel();
    try {
        cancelled.value();
        ADD_FAILURE() << "the claim was served";
    } catch (const PexilError& error) {
        EXPECT_EQ(error.code, PexilErrorCode::cancelled);
        EXPECT_EQ(error.message, "the claim was cancelled");
        EXPECT_FALSE(error.retryable);
    }
    waitForLine(1);
    EXPECT_EQ(manager->queue()[0].holder, cyd);
    manager->release(held.token, alice);
    EXPECT_EQ(next.value().holder, cyd);
}

TEST_F(LeaseClaimTest, AnIdleClientAppLeaseYieldsToAnotherHoldersClaim)
{
    const auto app = actor("Notes app", ActorKind::clientGrant);
    const auto appLease = manager->acquire({ x, y }, app, 600, 0);
    clock->advance(seconds(59));
    EXPECT_EQ(refusalOf([&] { manager->acquire({ x }, bob, 60, 0); }).message,
        "device ios:X is claimed by Notes app until it has made no call for 60 s (about 1 s from now); claim it "
        "with waitMs to wait for it");

    // An action in flight keeps the lease however long it lasts.
    manager->noteUse(x, app, true);
    clock->advance(seconds(120));
    EXPECT_TRUE(refusalOf([&] {
        manager->acquire({ x }, bob, 60, 0);
    }).message.starts_with("device ios:X is claimed by Notes app for about"));
    manager->noteUse(x, app, false);
    clock->advance(seconds(60));

    const auto bobs = manager->acquire({ x }, bob, 60, 0);
    EXPECT_EQ(bobs.holder, bob);
    EXPECT_FALSE(manager->lease(y)) << "the whole idle lease ends";
    const auto error = refusalOf([&] { manager->renew(appLease.token, std::nullopt, app); });
    EXPECT_EQ(error.code, PexilErrorCode::invalidRequest);
    EXPECT_EQ(error.message,
        "the lease on ios:X, ios:Y ended after 60 s with no calls, when bob asked for it; claim the device again");
    EXPECT_EQ(error.details, (std::map<std::string, std::string> { { "deviceId", "ios:X" }, { "to", "bob" } }));
}

TEST_F(LeaseClaimTest, AnIdleLeaseYieldedForAPhoneAWaitingClaimKeepsStaysEnded)
{
    const auto app = actor("Notes app", ActorKind::clientGrant);
    const auto appLease = manager->acquire({ x }, app, 600, 0);
    const auto aliceLease = manager->acquire({ y }, alice, 600, 0);
    // Bob waits for both phones; Alice's lease never yields, so he cannot be served yet.
    auto waiting = claimInLine({ x, y }, bob);
    waitForLine(1);
    clock->advance(seconds(60));

    // Cyd acting on the idle app's phone ends the app's lease, and is then refused: the phone is Bob's next.
    const auto refused = refusalOf([&] { manager->authorize(x, cyd, std::nullopt); });
    EXPECT_EQ(refused.code, PexilErrorCode::deviceLeased);
    EXPECT_EQ(refused.message, "device ios:X is reserved for a waiting claim");
    EXPECT_FALSE(manager->lease(x)) << "the yielded lease stays ended";
    EXPECT_EQ(refusalOf([&] { manager->renew(appLease.token, std::nullopt, app); }).message,
        "the lease on ios:X ended after 60 s with no calls, when cyd asked for it; claim the device again");

    manager->release(aliceLease.token, alice);
    const auto bobs = waiting.value();
    EXPECT_EQ(bobs.holder, bob);
    EXPECT_EQ(bobs.deviceIDs, (std::vector { x, y }));
}

TEST(LeaseClaimTimerTest, AWaitingClaimGetsAnIdlePhoneWhenTheTimerWakesAtItsFreeTime)
{
    auto options = LeaseOptions::standard();
    options.idleYield = std::chrono::milliseconds(300);
    const DeviceID x { "ios:X" };
    const auto clock = std::make_shared<testsupport::ManualClock>();
    const auto manager = std::make_shared<LeaseManager>(clock, options, nullptr,
        [x] { return std::vector { model::DeviceDescriptor { .id = x, .platform = model::Platform::ios } }; });
    const auto app = actor("Notes app", ActorKind::clientGrant);
    manager->acquire({ x }, app, 600, 0);
    platform::Task<Lease> waiting([manager, x] { return manager->acquire({ x }, actor("bob"), 60, 3'600'000); });
    leasetesting::waitForLine(*manager, 1);

    // Nobody calls again: only the timer set for the app's free time can hand the phone over.
    clock->advance(std::chrono::milliseconds(300));
    const auto bobs = waiting.value();
    EXPECT_EQ(bobs.holder.id, "bob");
    EXPECT_EQ(manager->lease(x)->holder.id, "bob");
}

TEST_F(LeaseClaimTest, LeasesOfOtherKindsNeverYield)
{
    manager->acquire({ x }, alice, 600, 0);
    clock->advance(seconds(599));
    EXPECT_EQ(refusalOf([&] { manager->acquire({ x }, bob, 60, 0); }).code, PexilErrorCode::deviceLeased);
}

TEST_F(LeaseClaimTest, OnlyTheLast32YieldsAreExplained)
{
    const auto app = actor("app", ActorKind::clientGrant);
    std::vector<std::string> tokens;
    for (int i = 0; i < 33; ++i) {
        tokens.push_back(manager->acquire({ x }, app, 600, 0).token);
        clock->advance(seconds(60));
        manager->release(manager->acquire({ x }, bob, 60, 0).token, bob);
    }
    EXPECT_TRUE(refusalOf([&] { manager->renew(tokens[1], std::nullopt, app); }).message.starts_with("the lease on"));
    EXPECT_EQ(refusalOf([&] { manager->renew(tokens[0], std::nullopt, app); }).message,
        "the lease is unknown or has expired; claim the device again");
}

TEST_F(LeaseClaimTest, ATeamMemberJoinsItsTeamsLeaseEvenPastTheLine)
{
    const auto ann = actor("Ann", ActorKind::agentTask, "red");
    const auto ben = actor("Ben", ActorKind::agentTask, "red");
    const auto annLease = manager->acquire({ x }, ann, 60, 0);
    auto waiting = claimInLine({ x }, bob);
    waitForLine(1);
    const auto joined = manager->acquire({ x }, ben, 60, 0);
    EXPECT_EQ(joined.id, annLease.id);
    EXPECT_EQ(joined.holder, ben);
    EXPECT_TRUE(joined.token.starts_with("dl_"));
    EXPECT_NE(joined.token, annLease.token);
    EXPECT_EQ(manager->acquire({ x }, ben, 60, 0).token, joined.token);
    waiting.cancel();
    EXPECT_THROW(waiting.value(), PexilError);
}

TEST_F(LeaseClaimTest, AnEmptyLineIsListedWithoutAskingForDevices)
{
    EXPECT_TRUE(manager->queue().empty());
    EXPECT_EQ(presenceCalls.load(), 0);
}

} // namespace
} // namespace pexil::core
