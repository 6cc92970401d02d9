#include "PexilPlatform/Wait.h"

#include "PexilPlatform/Clock.h"
#include "PexilPlatform/Task.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <mutex>
#include <ratio>
#include <string>
#include <utility>
#include <vector>

namespace pexil::platform {
namespace {

using namespace std::chrono_literals;

// State guarded by one mutex, as the users of Condition hold it.
struct Guarded {
    std::mutex mutex;
    Condition condition;
    bool ready = false;

    void makeReady(bool notifyAll = true, bool notifyUnderLock = false)
    {
        std::unique_lock lock(mutex);
        ready = true;
        if (!notifyUnderLock)
            lock.unlock();
        if (notifyAll)
            condition.notifyAll();
        else
            condition.notifyOne();
    }
};

// A cancelled token made current on the test thread, standing in for a cancelled task.
struct CancelledScope {
    CancellationToken token;
    CancellationToken::Scope scope { token };
    CancelledScope() { token.cancel(); }
};

TEST(Condition, WaitReturnsOnceAnotherThreadMakesThePredicateTrue)
{
    for (const bool notifyAll : { true, false }) {
        for (const bool underLock : { true, false }) {
            SCOPED_TRACE(std::string(notifyAll ? "notifyAll" : "notifyOne") + (underLock ? " under lock" : ""));
            Guarded state;
            Task setter([&] { state.makeReady(notifyAll, underLock); });
            std::unique_lock lock(state.mutex);
            state.condition.wait(lock, [&] { return state.ready; });
            EXPECT_TRUE(state.ready);
            EXPECT_TRUE(lock.owns_lock());
        }
    }
}

TEST(Condition, WaitUntilReturnsTrueOnceThePredicateHoldsBeforeTheDeadline)
{
    Guarded state;
    Task setter([&] { state.makeReady(); });
    std::unique_lock lock(state.mutex);
    EXPECT_TRUE(state.condition.waitUntil(lock, ContinuousClock::now() + 1h, [&] { return state.ready; }));
    EXPECT_TRUE(lock.owns_lock());
}

TEST(Condition, NotifyAllWakesEveryWaiter)
{
    Guarded state;
    std::atomic<int> waiting = 0;
    std::promise<void> allWaiting;
    std::vector<Task<>> waiters;
    for (int i = 0; i < 4; ++i) {
        waiters.emplace_back([&] {
            std::unique_lock lock(state.mutex);
            state.condition.wait(lock, [&] {
                if (!state.ready && ++waiting == 4)
                    allWaiting.set_value();
                return state.ready;
            });
        });
    }
    allWaiting.get_future().wait();
    state.makeReady();
    for (auto& waiter : waiters)
        waiter.value();
}

TEST(Condition, PredicateThatAlreadyHoldsWinsOverCancellation)
{
    const CancelledScope cancelled;
    std::mutex mutex;
    Condition condition;
    std::unique_lock lock(mutex);
    EXPECT_NO_THROW(condition.wait(lock, [] { return true; }));
    EXPECT_TRUE(condition.waitUntil(lock, ContinuousClock::now() - 1s, [] { return true; }));
}

TEST(Condition, CancelledCallerThrowsAtOnceWithTheLockHeld)
{
    const CancelledScope cancelled;
    std::mutex mutex;
    Condition condition;
    std::unique_lock lock(mutex);
    EXPECT_THROW(condition.wait(lock, [] { return false; }), CancellationError);
    EXPECT_TRUE(lock.owns_lock());
    EXPECT_THROW(condition.waitUntil(lock, ContinuousClock::now() + 1h, [] { return false; }), CancellationError);
    EXPECT_TRUE(lock.owns_lock());
    // Cancellation wins over a deadline that has passed, as a cancelled sleep throws however short it is.
    EXPECT_THROW(condition.waitUntil(lock, ContinuousClock::now() - 1s, [] { return false; }), CancellationError);
}

// The cancel lands anywhere from before the first predicate check to well after the waiter blocked; repeating it
// makes the window between the check and the block (where a cancel could be lost) likely to be hit.
TEST(Condition, CancelWakesABlockedWaiterWhereverItLands)
{
    for (const bool withDeadline : { false, true }) {
        SCOPED_TRACE(withDeadline ? "waitUntil" : "wait");
        for (int round = 0; round < 200; ++round) {
            std::mutex mutex;
            Condition condition;
            std::promise<void> checked;
            std::atomic<bool> signalled = false;
            Task waiter([&] {
                std::unique_lock lock(mutex);
                const auto pred = [&] {
                    if (!signalled.exchange(true))
                        checked.set_value();
                    return false;
                };
                try {
                    if (withDeadline)
                        condition.waitUntil(lock, ContinuousClock::now() + 1h, pred);
                    else
                        condition.wait(lock, pred);
                } catch (const CancellationError&) {
                    return lock.owns_lock();
                }
                return false;
            });
            checked.get_future().wait();
            waiter.cancel();
            ASSERT_TRUE(waiter.value()) << "round " << round;
        }
    }
}

template <typename Clock> void expectDeadlineEndsTheWait()
{
    std::mutex mutex;
    Condition condition;
    std::unique_lock lock(mutex);
    const auto start = Clock::now();
    EXPECT_FALSE(condition.waitUntil(lock, start + 20ms, [] { return false; }));
    EXPECT_GE(Clock::now() - start, 20ms);
    EXPECT_TRUE(lock.owns_lock());

    EXPECT_FALSE(condition.waitUntil(lock, Clock::now() - 1s, [] { return false; }));
}

TEST(Condition, WaitUntilReturnsFalseAtTheDeadline)
{
    expectDeadlineEndsTheWait<ContinuousClock>();
    expectDeadlineEndsTheWait<SuspendingClock>();
}

/// A clock that counts whole seconds, as coarse system clocks do.
struct SecondsClock {
    using rep = std::int64_t;
    using period = std::ratio<1>;
    using duration = std::chrono::seconds;
    using time_point = std::chrono::time_point<SecondsClock>;
    static constexpr bool is_steady = true;
    static time_point now()
    {
        return time_point(std::chrono::floor<std::chrono::seconds>(ContinuousClock::now().time_since_epoch()));
    }
};

// The waiter is known to have checked its predicate (and so gone on to its deadline) before the setter makes it true.
template <typename Clock, typename Duration>
void expectFarDeadlineWaitsForThePredicate(std::chrono::time_point<Clock, Duration> deadline)
{
    Guarded state;
    std::promise<void> checked;
    Task setter([&state, checkedOnce = checked.get_future()] {
        checkedOnce.wait();
        state.makeReady();
    });
    bool first = true;
    std::unique_lock lock(state.mutex);
    EXPECT_TRUE(state.condition.waitUntil(lock, deadline, [&] {
        if (std::exchange(first, false))
            checked.set_value();
        return state.ready;
    }));
}

TEST(Condition, FarDeadlineDoesNotOverflow)
{
    using std::chrono::time_point;
    expectFarDeadlineWaitsForThePredicate(ContinuousClock::time_point::max());
    expectFarDeadlineWaitsForThePredicate(SuspendingClock::time_point::max());
    expectFarDeadlineWaitsForThePredicate(SecondsClock::time_point::max());
    expectFarDeadlineWaitsForThePredicate(time_point<ContinuousClock, std::chrono::seconds>::max());
    expectFarDeadlineWaitsForThePredicate(time_point<SuspendingClock, std::chrono::hours>::max());
    expectFarDeadlineWaitsForThePredicate(SecondsClock::now() + std::chrono::hours(1'000'000));
}

TEST(Condition, CoarseDeadlineEndsTheWaitNoEarlierThanItsTime)
{
    std::mutex mutex;
    Condition condition;
    std::unique_lock lock(mutex);
    EXPECT_FALSE(condition.waitUntil(lock, SecondsClock::time_point::min(), [] { return false; }));
    // A deadline in whole milliseconds on a nanosecond clock: compared exactly, never rounded to the coarser unit.
    const auto deadline = std::chrono::ceil<std::chrono::milliseconds>(ContinuousClock::now()) + 20ms;
    EXPECT_FALSE(condition.waitUntil(lock, deadline, [] { return false; }));
    EXPECT_GE(ContinuousClock::now(), deadline);
}

// A one-permit lock built the way semaphores will be: a lost wake-up would leave a worker asleep for ever.
TEST(Condition, NotifyOneHandsAPermitOnUnderContention)
{
    std::mutex mutex;
    Condition condition;
    bool permitFree = true;
    int acquisitions = 0;
    std::vector<Task<>> workers;
    for (int worker = 0; worker < 4; ++worker) {
        workers.emplace_back([&] {
            for (int i = 0; i < 500; ++i) {
                {
                    std::unique_lock lock(mutex);
                    condition.wait(lock, [&] { return permitFree; });
                    permitFree = false;
                    ++acquisitions;
                }
                {
                    // Notifying under the lock, as many callers will, must not deadlock with waiters waking up.
                    const std::lock_guard lock(mutex);
                    permitFree = true;
                    condition.notifyOne();
                }
            }
        });
    }
    for (auto& worker : workers)
        worker.value();
    EXPECT_EQ(acquisitions, 4 * 500);
}

} // namespace
} // namespace pexil::platform
