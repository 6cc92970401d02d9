#include "PexilCore/LeaseManager/LeaseManager.h"

#include "LeaseTesting.h"
#include "support/ErrorTesting.h"

#include "PexilPlatform/Task.h"
#include "support/ManualClock.h"

#include <gtest/gtest.h>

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

class LeaseAuthorizationTest : public ::testing::Test {
protected:
    const DeviceID x { "ios:X" };
    const DeviceID y { "ios:Y" };
    std::shared_ptr<testsupport::ManualClock> clock = std::make_shared<testsupport::ManualClock>();
    std::shared_ptr<LeaseManager> manager
        = std::make_shared<LeaseManager>(clock, LeaseOptions::standard(), nullptr, [this] {
              return std::vector { model::DeviceDescriptor { .id = x }, model::DeviceDescriptor { .id = y } };
          });

    const Actor alice = actor("alice");
    const Actor bob = actor("bob");

    void waitForLine(std::size_t count) { leasetesting::waitForLine(*manager, count); }
};

TEST_F(LeaseAuthorizationTest, ActingOnAFreePhoneTakesAnImplicitLeaseThatLivesWhileTheCallerActs)
{
    manager->authorize(x, alice, std::nullopt);
    auto lease = manager->lease(x);
    ASSERT_TRUE(lease);
    EXPECT_TRUE(lease->implicit);
    EXPECT_EQ(lease->holder, alice);
    EXPECT_EQ(lease->deviceIDs, std::vector { x });
    EXPECT_EQ(lease->expiresAt, clock->wallNow().addingTimeInterval(30));

    clock->advance(seconds(20));
    manager->authorize(x, alice, std::nullopt);
    EXPECT_EQ(manager->lease(x)->expiresAt, clock->wallNow().addingTimeInterval(30));

    // Use marks do not extend it.
    manager->noteUse(x, alice, true);
    manager->noteUse(x, alice, false);
    clock->advance(seconds(31));
    EXPECT_FALSE(manager->lease(x));
}

TEST_F(LeaseAuthorizationTest, AnotherCallerWaitsForTheImplicitLeaseToEnd)
{
    const auto teamed = actor("teamed", ActorKind::agentTask, "red");
    manager->authorize(x, teamed, std::nullopt);
    clock->advance(seconds(10));
    const auto error = refusalOf([&] { manager->authorize(x, bob, std::nullopt); });
    EXPECT_EQ(error.code, PexilErrorCode::deviceLeased);
    EXPECT_TRUE(error.retryable);
    EXPECT_EQ(
        error.message, "device ios:X is claimed by teamed for about 20 s more; claim it with waitMs to wait for it");
    // An implicit lease has no members, whatever the holder's team.
    EXPECT_EQ(refusalOf([&] { manager->acquire({ x }, actor("mate", ActorKind::agentTask, "red"), 60, 0); }).code,
        PexilErrorCode::deviceLeased);

    clock->advance(seconds(20));
    manager->authorize(x, bob, std::nullopt);
    EXPECT_EQ(manager->lease(x)->holder, bob);
}

TEST_F(LeaseAuthorizationTest, YieldImplicitEndsOnlyTheHoldersImplicitLease)
{
    manager->authorize(x, alice, std::nullopt);
    EXPECT_FALSE(manager->yieldImplicit(x, bob));
    EXPECT_TRUE(manager->yieldImplicit(x, alice));
    EXPECT_FALSE(manager->lease(x));
    EXPECT_FALSE(manager->yieldImplicit(x, alice));

    manager->acquire({ y }, alice, 60, 0);
    EXPECT_FALSE(manager->yieldImplicit(y, alice));
    EXPECT_TRUE(manager->lease(y));
}

TEST_F(LeaseAuthorizationTest, HoldersAndMembersActWithoutTheirTokenAndTheLeaseDoesNotMove)
{
    const auto ann = actor("Ann", ActorKind::agentTask, "red");
    const auto ben = actor("Ben", ActorKind::agentTask, "red");
    const auto lease = manager->acquire({ x }, ann, 60, 0);
    manager->acquire({ x }, ben, 60, 0);
    clock->advance(seconds(30));
    manager->authorize(x, ann, std::nullopt);
    manager->authorize(x, ben, std::nullopt);
    EXPECT_EQ(manager->lease(x)->expiresAt, lease.expiresAt);
    EXPECT_FALSE(manager->lease(x)->implicit);
}

TEST_F(LeaseAuthorizationTest, AnIdleClientAppLosesThePhoneToACallerWithoutToken)
{
    const auto app = actor("Notes app", ActorKind::clientGrant);
    const auto appLease = manager->acquire({ x }, app, 600, 0);
    manager->noteUse(x, app, true);
    clock->advance(seconds(300));
    EXPECT_EQ(refusalOf([&] { manager->authorize(x, bob, std::nullopt); }).code, PexilErrorCode::deviceLeased);
    manager->noteUse(x, app, false);
    clock->advance(seconds(59));
    EXPECT_EQ(refusalOf([&] { manager->authorize(x, bob, std::nullopt); }).code, PexilErrorCode::deviceLeased);
    clock->advance(seconds(1));

    manager->authorize(x, bob, std::nullopt);
    EXPECT_EQ(manager->lease(x)->holder, bob);
    EXPECT_TRUE(manager->lease(x)->implicit);
    const auto error = refusalOf([&] { manager->authorize(x, app, appLease.token); });
    EXPECT_EQ(error.code, PexilErrorCode::invalidRequest);
    EXPECT_FALSE(error.retryable);
    EXPECT_EQ(error.message,
        "the lease on ios:X ended after 60 s with no calls, when bob asked for it; claim the device again");
}

TEST_F(LeaseAuthorizationTest, ATokenActsOnlyOnTheDevicesOfItsLease)
{
    const auto lease = manager->acquire({ x }, alice, 60, 0);
    // The token is the credential, whoever presents it.
    manager->authorize(x, bob, lease.token);

    const auto free = refusalOf([&] { manager->authorize(y, alice, lease.token); });
    EXPECT_EQ(free.code, PexilErrorCode::invalidRequest);
    EXPECT_EQ(free.message, "lease " + lease.id + " does not cover device ios:Y; claim it first");
    EXPECT_TRUE(free.details.empty());

    manager->acquire({ y }, bob, 60, 0);
    const auto taken = refusalOf([&] { manager->authorize(y, alice, lease.token); });
    EXPECT_EQ(taken.code, PexilErrorCode::deviceLeased);
    EXPECT_TRUE(taken.message.starts_with("device ios:Y is claimed by bob "));

    for (const auto& device : { x, y })
        EXPECT_EQ(refusalOf([&] { manager->authorize(device, alice, std::string("dl_never")); }).message,
            "the lease is unknown or has expired; claim the device again");
}

TEST_F(LeaseAuthorizationTest, AParkedTokenIsToldWhoHasThePhoneNow)
{
    const auto ann = actor("Ann", ActorKind::agentTask, "red");
    const auto lease = manager->acquire({ x }, ann, 60, 0);
    manager->handOver(lease.token, bob, ann);
    const auto onLease = refusalOf([&] { manager->authorize(x, ann, lease.token); });
    EXPECT_EQ(onLease.code, PexilErrorCode::deviceLeased);
    EXPECT_TRUE(onLease.message.starts_with("device ios:X is claimed by bob "));
    EXPECT_EQ(refusalOf([&] { manager->authorize(y, ann, lease.token); }).message,
        "the lease is unknown or has expired; claim the device again");
}

TEST_F(LeaseAuthorizationTest, APhoneNamedByAWaitingClaimIsNotTakenImplicitly)
{
    const auto held = manager->acquire({ x }, alice, 60, 0);
    platform::Task<Lease> named([&] { return manager->acquire({ x, y }, bob, 60, 3'600'000); });
    waitForLine(1);
    const auto error = refusalOf([&] { manager->authorize(y, actor("cyd"), std::nullopt); });
    EXPECT_EQ(error.code, PexilErrorCode::deviceLeased);
    EXPECT_TRUE(error.retryable);
    EXPECT_EQ(error.message, "device ios:Y is reserved for a waiting claim");
    EXPECT_EQ(error.details, (std::map<std::string, std::string> { { "deviceId", "ios:Y" } }));
    manager->release(held.token, alice);
    EXPECT_EQ(named.value().holder, bob);
}

TEST_F(LeaseAuthorizationTest, AWaitingSelectorClaimDoesNotKeepAPhoneFromImplicitLeases)
{
    const auto held = manager->acquire({ x }, alice, 60, 0);
    platform::Task<Lease> both([&] { return manager->claim(DeviceSelector { .count = 2 }, bob, 60, 3'600'000); });
    waitForLine(1);
    manager->authorize(y, actor("cyd"), std::nullopt);
    EXPECT_TRUE(manager->lease(y)->implicit);
    both.cancel();
    EXPECT_THROW(both.value(), PexilError);
    manager->release(held.token, alice);
}

} // namespace
} // namespace pexil::core
