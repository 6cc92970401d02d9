// Work the lease manager does by itself as engine time passes, and how it tells its observer.

#include "PexilCore/LeaseManager/LeaseManager.h"

#include "LeaseTesting.h"

#include "PexilPlatform/Task.h"
#include "PexilPlatform/Wait.h"
#include "support/ManualClock.h"
#include "support/Polling.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <mutex>

namespace pexil::core {
namespace {

using leasetesting::actor;
using model::DeviceID;
using std::chrono::seconds;

using Holders = std::map<DeviceID, LeaseHolding>;

/// Records every holder map it is told, in order; while closed, each notice waits until the test opens it.
class GatedObserver final : public LeaseObserver {
public:
    void leaseHoldersChanged(const Holders& holders) override
    {
        std::unique_lock lock(mutex_);
        ++arrived_;
        changed_.notifyAll();
        changed_.wait(lock, [&] { return open_; });
        notices_.push_back(holders);
        changed_.notifyAll();
    }

    void close()
    {
        const std::lock_guard lock(mutex_);
        open_ = false;
    }

    void open()
    {
        {
            const std::lock_guard lock(mutex_);
            open_ = true;
        }
        changed_.notifyAll();
    }

    std::size_t arrived()
    {
        const std::lock_guard lock(mutex_);
        return arrived_;
    }

    /// Waits (up to a generous bound) until a notice satisfies `done`; the notices so far.
    template <typename Done> std::vector<Holders> waitUntil(Done done)
    {
        std::unique_lock lock(mutex_);
        changed_.waitUntil(
            lock, std::chrono::steady_clock::now() + seconds(10), [&] { return std::ranges::any_of(notices_, done); });
        return notices_;
    }

private:
    std::mutex mutex_;
    platform::Condition changed_;
    bool open_ = true;
    std::size_t arrived_ = 0;
    std::vector<Holders> notices_;
};

std::size_t threadCount()
{
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
        ++count;
    return count;
}

class LeaseTimerTest : public ::testing::Test {
protected:
    const DeviceID x { "ios:X" };
    const DeviceID y { "ios:Y" };
    std::shared_ptr<testsupport::ManualClock> clock = std::make_shared<testsupport::ManualClock>();
    std::shared_ptr<GatedObserver> observer = std::make_shared<GatedObserver>();
    std::shared_ptr<LeaseManager> manager
        = std::make_shared<LeaseManager>(clock, LeaseOptions::standard(), observer, [this] {
              return std::vector { model::DeviceDescriptor { .id = x, .platform = model::Platform::ios },
                  model::DeviceDescriptor { .id = y, .platform = model::Platform::ios } };
          });

    const Actor alice = actor("alice");
    const Actor bob = actor("bob");
    const Actor cyd = actor("cyd");

    /// Waits until the observer has been told holders without `device`.
    void waitUntilFree(const DeviceID& device)
    {
        const auto notices = observer->waitUntil([&](const Holders& holders) { return !holders.contains(device); });
        ASSERT_TRUE(std::ranges::any_of(notices, [&](const Holders& h) { return !h.contains(device); }))
            << device.rawValue << " was never reported free";
    }

    /// Waits (up to a generous bound) for a claim running in `task`; fails the test if it never ends.
    static Lease served(platform::Task<Lease>& task)
    {
        testsupport::waitFor([&] { return task.isFinished(); });
        return task.value();
    }
};

TEST_F(LeaseTimerTest, EveryLeaseEndsAtItsDeadlineWithNobodyAsking)
{
    manager->acquire({ x }, alice, 100, 0);
    manager->authorize(y, bob, std::nullopt); // an implicit lease of 30 s
    clock->advance(seconds(30));
    waitUntilFree(y);
    clock->advance(seconds(70));
    waitUntilFree(x);
}

TEST_F(LeaseTimerTest, TheLineIsServedWhenEachLaterLeaseEndsInAQuietEngine)
{
    // The first deadline passing must not leave the second unwatched.
    manager->acquire({ x }, alice, 100, 0);
    manager->acquire({ y }, cyd, 200, 0);
    platform::Task<Lease> waiting([&] { return manager->acquire({ y }, bob, 60, 3'600'000); });
    leasetesting::waitForLine(*manager, 1);

    clock->advance(seconds(100));
    waitUntilFree(x);
    EXPECT_FALSE(waiting.isFinished());
    clock->advance(seconds(100));
    EXPECT_EQ(served(waiting).holder, bob);
}

TEST_F(LeaseTimerTest, AnIdleLeaseGoesToTheLineAsSoonAsItIsFreeOnIdleTerms)
{
    const auto app = actor("Notes app", ActorKind::clientGrant);
    manager->acquire({ x }, app, 600, 0);
    platform::Task<Lease> waiting([&] { return manager->acquire({ x }, bob, 60, 3'600'000); });
    leasetesting::waitForLine(*manager, 1);
    clock->advance(seconds(30));
    manager->noteUse(x, app, true);
    manager->noteUse(x, app, false); // the idle time counts again from here
    clock->advance(seconds(59));
    EXPECT_FALSE(waiting.isFinished());
    clock->advance(seconds(1));
    EXPECT_EQ(served(waiting).holder, bob);
}

TEST_F(LeaseTimerTest, ASlowObserverGetsEveryNoticeInOrderFromOneThread)
{
    manager->authorize(x, alice, std::nullopt);
    observer->waitUntil([&](const Holders& holders) { return holders.contains(x); });
    observer->close();
    manager->yieldImplicit(x, alice);
    testsupport::waitFor([&] { return observer->arrived() == 2; }); // the notice is held at the gate
    const auto threadsBefore = threadCount();
    constexpr int rounds = 200;
    for (int round = 0; round < rounds; ++round) {
        manager->authorize(x, alice, std::nullopt);
        manager->yieldImplicit(x, alice);
    }
    EXPECT_LT(threadCount(), threadsBefore + 5) << "notices waiting for a slow observer must not take threads";

    manager->authorize(y, bob, std::nullopt);
    observer->open();
    const auto notices = observer->waitUntil([&](const Holders& holders) { return holders.contains(y); });
    ASSERT_EQ(notices.size(), 2u + 2 * rounds + 1);
    for (std::size_t at = 0; at + 1 < notices.size(); ++at)
        EXPECT_EQ(notices[at].contains(x), at % 2 == 0) << "notice " << at;
}

} // namespace
} // namespace pexil::core
