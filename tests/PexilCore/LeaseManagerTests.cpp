#include "PexilCore/LeaseManager/LeaseManager.h"

#include "LeaseTesting.h"
#include "support/ErrorTesting.h"

#include "PexilPlatform/Wait.h"
#include "support/ManualClock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>

namespace pexil::core {
namespace {

using leasetesting::actor;
using model::DeviceID;
using model::PexilError;
using model::PexilErrorCode;
using std::chrono::seconds;
using testsupport::refusalOf;

model::DeviceDescriptor phone(std::string id)
{
    return model::DeviceDescriptor { .id = DeviceID { std::move(id) } };
}

/// Records every holder map it is told, in order.
class RecordingObserver final : public LeaseObserver {
public:
    void leaseHoldersChanged(const std::map<DeviceID, LeaseHolding>& holders) override
    {
        std::lock_guard lock(mutex_);
        notices_.push_back(holders);
        changed_.notifyAll();
    }
    std::vector<std::map<DeviceID, LeaseHolding>> waitFor(std::size_t count)
    {
        std::unique_lock lock(mutex_);
        changed_.waitUntil(
            lock, std::chrono::steady_clock::now() + seconds(10), [&] { return notices_.size() >= count; });
        return notices_;
    }

private:
    std::mutex mutex_;
    platform::Condition changed_;
    std::vector<std::map<DeviceID, LeaseHolding>> notices_;
};

class LeaseManagerTest : public ::testing::Test {
protected:
    const DeviceID a { "ios:A" };
    const DeviceID b { "ios:B" };
    const DeviceID c { "ios:C" };
    std::shared_ptr<testsupport::ManualClock> clock = std::make_shared<testsupport::ManualClock>();
    std::shared_ptr<RecordingObserver> observer = std::make_shared<RecordingObserver>();
    std::shared_ptr<LeaseManager> manager
        = std::make_shared<LeaseManager>(clock, LeaseOptions::standard(), observer, [] {
              return std::vector { phone("ios:A"), phone("ios:B"), phone("ios:C") };
          });

    const Actor alice = actor("alice");
    const Actor bob = actor("bob");
};

TEST_F(LeaseManagerTest, RefusesBadClaimsWithTheirMessagesInOrderOfChecks)
{
    struct Case {
        const char* name;
        std::function<void(LeaseManager&)> call;
        PexilErrorCode code;
        std::string message;
    };
    const Actor holder = alice;
    const std::vector<Case> cases {
        { "empty list", [&](LeaseManager& m) { m.acquire({}, holder, 1, 0); }, PexilErrorCode::invalidRequest,
            "name at least one device to claim" },
        { "twice before ttl",
            [&](LeaseManager& m) {
                m.acquire({ a, a }, holder, 1, 0);
            },
            PexilErrorCode::invalidRequest, "a claim names the same device twice" },
        { "ttl too short", [&](LeaseManager& m) { m.acquire({ a }, holder, 9, 0); }, PexilErrorCode::invalidRequest,
            "ttlSeconds must be between 10 and 86400" },
        { "ttl too long before presence",
            [&](LeaseManager& m) { m.acquireEach({ DeviceID { "ios:Z" } }, holder, 86401, false); },
            PexilErrorCode::invalidRequest, "ttlSeconds must be between 10 and 86400" },
        { "absent",
            [&](LeaseManager& m) {
                m.acquire({ a, DeviceID { "ios:Z" } }, holder, 60, 0);
            },
            PexilErrorCode::deviceNotFound, "no device ios:Z is attached" },
        { "selector count 0", [&](LeaseManager& m) { m.claim(DeviceSelector { .count = 0 }, holder, 60, 0); },
            PexilErrorCode::invalidRequest, "a selector claims at least one device" },
        { "too few match",
            [&](LeaseManager& m) { m.claim(DeviceSelector { .labels = {}, .count = 4 }, holder, 60, 0); },
            PexilErrorCode::deviceNotFound, "only 3 attached device(s) match the selector; 4 wanted" },
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        const auto error = refusalOf([&] { test.call(*manager); });
        EXPECT_EQ(error.code, test.code);
        EXPECT_EQ(error.message, test.message);
        EXPECT_FALSE(error.retryable);
        EXPECT_FALSE(error.fixIt);
    }
    EXPECT_TRUE(manager->leases().empty());
}

TEST_F(LeaseManagerTest, GrantsALeaseWithIdTokenAndWallTimes)
{
    manager->acquire({ a }, alice, 10, 0);
    const auto lease = manager->acquire({ c, b }, bob, 86400, 0);
    EXPECT_EQ(lease.id.size(), 18u);
    EXPECT_TRUE(lease.id.starts_with("lease_"));
    EXPECT_EQ(lease.token.size(), 35u);
    EXPECT_TRUE(lease.token.starts_with("dl_"));
    EXPECT_EQ(lease.deviceIDs, (std::vector { c, b }));
    EXPECT_EQ(lease.acquiredAt, clock->wallNow());
    EXPECT_EQ(lease.expiresAt, clock->wallNow().addingTimeInterval(86400));
    EXPECT_FALSE(lease.implicit);
    EXPECT_EQ(manager->lease(b), lease);
    EXPECT_EQ(manager->leases().size(), 2u);
}

TEST_F(LeaseManagerTest, ExpiredLeaseFreesThePhoneBeforeAnyTimerFires)
{
    const auto lease = manager->acquire({ a }, alice, 60, 0);
    clock->advance(seconds(59));
    EXPECT_TRUE(manager->lease(a));
    clock->advance(seconds(1));
    EXPECT_FALSE(manager->lease(a));
    EXPECT_TRUE(manager->leases().empty());
    EXPECT_EQ(refusalOf([&] { manager->renew(lease.token, std::nullopt, alice); }).message,
        "the lease is unknown or has expired; claim the device again");
    EXPECT_EQ(manager->acquire({ a }, bob, 60, 0).holder, bob);
}

TEST_F(LeaseManagerTest, RenewCountsTheTtlAgainFromNow)
{
    const auto lease = manager->acquire({ a }, alice, 60, 0);
    clock->advance(seconds(50));
    auto renewed = manager->renew(lease.token, std::nullopt, alice);
    EXPECT_EQ(renewed.expiresAt, clock->wallNow().addingTimeInterval(60));
    EXPECT_EQ(renewed.acquiredAt, lease.acquiredAt);

    const auto error = refusalOf([&] { manager->renew(lease.token, 5, alice); });
    EXPECT_EQ(error.message, "ttlSeconds must be between 10 and 86400");
    EXPECT_EQ(manager->lease(a)->expiresAt, renewed.expiresAt);

    renewed = manager->renew(lease.token, 600, alice);
    EXPECT_EQ(renewed.expiresAt, clock->wallNow().addingTimeInterval(600));
}

TEST_F(LeaseManagerTest, LeaseIdWorksOnlyForHolderMembersAndAdmins)
{
    const auto lease = manager->acquire({ a }, alice, 60, 0);
    auto admin = actor("root");
    admin.scopes = { Scope::admin };
    EXPECT_EQ(manager->renew(lease.id, std::nullopt, alice).token, lease.token);
    EXPECT_EQ(manager->renew(lease.id, std::nullopt, admin).token, lease.token);
    for (const auto& call : std::vector<std::function<void()>> { [&] { manager->renew(lease.id, std::nullopt, bob); },
             [&] { manager->release(lease.id, bob); }, [&] { manager->handOver(lease.id, bob, bob); } }) {
        const auto error = refusalOf(call);
        EXPECT_EQ(error.code, PexilErrorCode::forbidden);
        EXPECT_EQ(error.message, "lease " + lease.id + " belongs to alice");
    }
    EXPECT_EQ(manager->release(lease.id, alice), std::vector { a });
    EXPECT_FALSE(manager->lease(a));
}

TEST_F(LeaseManagerTest, ReleaseEndsTheLeaseAndItsToken)
{
    const auto lease = manager->acquire({ a, b }, alice, 60, 0);
    EXPECT_EQ(manager->release(lease.token, alice), (std::vector { a, b }));
    EXPECT_FALSE(manager->lease(b));
    EXPECT_EQ(refusalOf([&] { manager->release(lease.token, alice); }).code, PexilErrorCode::invalidRequest);
}

TEST_F(LeaseManagerTest, TeamMembersShareTheLeaseAndLeaveOneByOne)
{
    const auto ann = actor("Ann", ActorKind::agentTask, "red");
    const auto ben = actor("Ben", ActorKind::agentTask, "red");
    const auto cat = actor("Cat", ActorKind::agentTask, "red");
    const auto first = manager->acquire({ a }, ann, 60, 0);
    const auto second = manager->acquire({ a }, ben, 60, 0);
    const auto third = manager->acquire({ a }, cat, 60, 0);
    EXPECT_EQ(second.id, first.id);
    EXPECT_EQ(second.holder, ben);
    EXPECT_NE(second.token, first.token);
    EXPECT_EQ(manager->acquire({ a }, ben, 60, 0).token, second.token);

    // Every join sends a notice, the repeated one too.
    auto notices = observer->waitFor(4);
    ASSERT_EQ(notices.size(), 4u);
    EXPECT_EQ(notices[0].at(a), (LeaseHolding { "Ann", { { "Ann", "Ann" } } }));
    EXPECT_EQ(notices[2].at(a).name, "Ann, Ben and Cat");

    EXPECT_EQ(manager->release(first.token, ann), std::vector { a });
    EXPECT_EQ(manager->lease(a)->holder, ben);
    EXPECT_EQ(manager->lease(a)->token, second.token);
    manager->release(second.token, ben);
    manager->release(third.token, cat);
    EXPECT_FALSE(manager->lease(a));
    notices = observer->waitFor(7);
    ASSERT_EQ(notices.size(), 7u);
    EXPECT_EQ(notices[4].at(a).name, "Ben and Cat");
    EXPECT_EQ(notices[5].at(a), (LeaseHolding { "Cat", { { "Cat", "Cat" } } }));
    EXPECT_TRUE(notices[6].empty());
}

TEST_F(LeaseManagerTest, HandOverToSomeoneNewIssuesANewTokenAndRetiresTheOld)
{
    const auto lease = manager->acquire({ a }, alice, 60, 0);
    clock->advance(seconds(30));
    const auto given = manager->handOver(lease.token, bob, alice);
    EXPECT_EQ(given.holder, bob);
    EXPECT_NE(given.token, lease.token);
    EXPECT_TRUE(given.token.starts_with("dl_"));
    EXPECT_EQ(given.acquiredAt, lease.acquiredAt);
    EXPECT_EQ(given.expiresAt, clock->wallNow().addingTimeInterval(60));
    EXPECT_EQ(refusalOf([&] { manager->renew(lease.token, std::nullopt, alice); }).message,
        "the lease is unknown or has expired; claim the device again");
    // Handing a lease without members to its own holder also replaces the token.
    const auto again = manager->handOver(given.token, bob, bob);
    EXPECT_NE(again.token, given.token);
}

TEST_F(LeaseManagerTest, HandOverParksTheTeamAndHandBackRestoresIt)
{
    const auto ann = actor("Ann", ActorKind::agentTask, "red");
    const auto ben = actor("Ben", ActorKind::agentTask, "red");
    const auto cyd = actor("Cyd");
    const auto dan = actor("Dan");
    const auto annLease = manager->acquire({ a }, ann, 60, 0);
    const auto benLease = manager->acquire({ a }, ben, 60, 0);

    // Handing to a member is a repeat: it shows Ben's view but never hands out Ben's token.
    const auto toMember = manager->handOver(annLease.token, ben, ann);
    EXPECT_EQ(toMember.holder, ben);
    EXPECT_EQ(toMember.token, annLease.token);

    const auto cydLease = manager->handOver(annLease.token, cyd, ann);
    EXPECT_EQ(cydLease.holder, cyd);
    EXPECT_EQ(
        refusalOf([&] { manager->renew(benLease.token, std::nullopt, ben); }).code, PexilErrorCode::invalidRequest);
    // A parked token's repeat names the new holder but carries only the parked token: it neither renews nor
    // releases Cyd's lease, nor hands the phone back to Ann.
    const auto parkedRepeat = manager->handOver(annLease.token, cyd, ann);
    EXPECT_EQ(parkedRepeat.holder, cyd);
    EXPECT_EQ(parkedRepeat.token, annLease.token);
    EXPECT_NE(parkedRepeat.token, cydLease.token);
    EXPECT_THROW(manager->renew(parkedRepeat.token, std::nullopt, ann), model::PexilError);
    EXPECT_THROW(manager->release(parkedRepeat.token, ann), model::PexilError);
    EXPECT_EQ(refusalOf([&] { manager->handOver(parkedRepeat.token, ann, ann); }).code, PexilErrorCode::deviceLeased);
    EXPECT_EQ(manager->lease(a)->holder, cyd);
    const auto toDan = refusalOf([&] { manager->handOver(annLease.token, dan, ann); });
    EXPECT_EQ(toDan.code, PexilErrorCode::deviceLeased);
    EXPECT_TRUE(toDan.message.starts_with("device ios:A is claimed by Cyd for about 60 s more"));

    const auto back = manager->handOver(cydLease.token, ben, cyd);
    EXPECT_EQ(back.holder, ben);
    EXPECT_EQ(back.token, benLease.token);
    EXPECT_EQ(manager->lease(a)->holder, ann);
    EXPECT_EQ(manager->lease(a)->token, annLease.token);
    // The repeat of a hand-back shows Ben's view with the retired token, never Ben's live one.
    const auto backAgain = manager->handOver(cydLease.token, ben, cyd);
    EXPECT_EQ(backAgain.holder, ben);
    EXPECT_EQ(backAgain.token, cydLease.token);
    EXPECT_EQ(
        refusalOf([&] { manager->renew(cydLease.token, std::nullopt, cyd); }).code, PexilErrorCode::invalidRequest);
}

TEST_F(LeaseManagerTest, OnlyTheLast32HandedBackTokensAreRemembered)
{
    const auto ann = actor("Ann", ActorKind::agentTask, "red");
    const auto cyd = actor("Cyd");
    const auto annLease = manager->acquire({ a }, ann, 60, 0);
    std::vector<std::string> retired;
    for (int i = 0; i < 33; ++i) {
        const auto given = manager->handOver(annLease.token, cyd, ann);
        retired.push_back(given.token);
        manager->handOver(given.token, ann, cyd);
    }
    const auto repeat = manager->handOver(retired[1], ann, cyd);
    EXPECT_EQ(repeat.holder, ann);
    EXPECT_EQ(repeat.token, retired[1]);
    EXPECT_EQ(refusalOf([&] { manager->handOver(retired[0], ann, cyd); }).message,
        "the lease is unknown or has expired; claim the device again");
}

TEST_F(LeaseManagerTest, LeasedRefusalTellsWhenTheDeviceIsFree)
{
    const auto lease = manager->acquire({ a }, alice, 40, 0);
    clock->advance(std::chrono::milliseconds(1800));
    const auto error = refusalOf([&] { manager->acquire({ b, a }, bob, 60, 0); });
    EXPECT_EQ(error.code, PexilErrorCode::deviceLeased);
    EXPECT_TRUE(error.retryable);
    EXPECT_FALSE(error.fixIt);
    EXPECT_EQ(
        error.message, "device ios:A is claimed by alice for about 39 s more; claim it with waitMs to wait for it");
    EXPECT_EQ(error.details,
        (std::map<std::string, std::string> { { "deviceId", "ios:A" }, { "holder", "alice" },
            { "expiresAt", "2024-01-01T00:00:40Z" }, { "freeAt", "2024-01-01T00:00:40Z" } }));
    EXPECT_EQ(manager->lease(a), lease);
}

TEST_F(LeaseManagerTest, NoteUseCountsOnlyTheHoldersCalls)
{
    const auto app = actor("app", ActorKind::clientGrant);
    manager->acquire({ a }, app, 600, 0);
    const auto phrase = [&] { return refusalOf([&] { manager->acquire({ a }, bob, 60, 0); }).message; };
    clock->advance(seconds(10));
    manager->noteUse(a, bob, true); // not the holder: changes nothing
    EXPECT_EQ(phrase(),
        "device ios:A is claimed by app until it has made no call for 60 s (about 50 s from now); claim it with "
        "waitMs to wait for it");
    manager->noteUse(a, app, true);
    EXPECT_EQ(phrase(), "device ios:A is claimed by app for about 590 s more; claim it with waitMs to wait for it");
    manager->noteUse(a, app, false);
    manager->noteUse(a, app, false); // stays at 0
    EXPECT_EQ(phrase(),
        "device ios:A is claimed by app until it has made no call for 60 s (about 60 s from now); claim it with "
        "waitMs to wait for it");
}

TEST_F(LeaseManagerTest, LeasesAreListedEarliestFirst)
{
    manager->acquire({ c }, alice, 60, 0);
    clock->advance(seconds(1));
    manager->acquire({ a }, bob, 60, 0);
    clock->advance(seconds(1));
    manager->acquire({ b }, actor("cyd"), 60, 0);
    std::vector<std::string> holders;
    for (const auto& lease : manager->leases())
        holders.push_back(lease.holder.id);
    EXPECT_EQ(holders, (std::vector<std::string> { "alice", "bob", "cyd" }));
}

TEST(LeaseSecondsTest, RoundsUpAndClampsAtZero)
{
    using std::chrono::milliseconds;
    const std::vector<std::pair<std::chrono::nanoseconds, std::string>> cases { { milliseconds(200), "1 s" },
        { seconds(60), "60 s" }, { seconds(-3), "0 s" }, { seconds(0), "0 s" }, { milliseconds(60001), "61 s" } };
    for (const auto& [duration, text] : cases)
        EXPECT_EQ(LeaseManager::seconds(duration), text);
}

TEST(LeaseWaiterPositionTest, CountsOnlyEarlierClaimsThatCompete)
{
    const DeviceID x { "x" }, y { "y" };
    const std::vector<LeaseWaiter> line { { actor("p"), { x }, {} }, { actor("q"), { y }, {} },
        { actor("r"), { y, x }, {} } };
    EXPECT_EQ(position(line, actor("p")), 1);
    EXPECT_EQ(position(line, actor("q")), 1);
    EXPECT_EQ(position(line, actor("r")), 3);
    EXPECT_EQ(position(line, actor("s")), std::nullopt);
}

} // namespace
} // namespace pexil::core
