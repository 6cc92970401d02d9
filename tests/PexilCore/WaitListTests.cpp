#include "PexilCore/SharedValues/WaitList.h"

#include "PexilPlatform/Cancellation.h"
#include "PexilPlatform/Clock.h"
#include "PexilPlatform/Task.h"
#include "support/Polling.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <thread>
#include <variant>

namespace pexil::core {
namespace {

using namespace std::chrono_literals;
using model::PexilError;
using model::PexilErrorCode;

using testsupport::waitFor;

PexilError error(std::string message)
{
    return PexilError(PexilErrorCode::actionFailed, std::move(message), false, std::nullopt);
}

/// What a used handle holds: its value or its error's message.
std::variant<int, std::string> outcome(const ResumeHandle<int>& handle)
{
    EXPECT_TRUE(handle.isUsed());
    try {
        return handle.wait();
    } catch (const PexilError& failure) {
        return failure.message;
    }
}

using Outcome = std::variant<int, std::string>;

/// Two keys: "a" with two waiters, "b" with one.
class WaitListFixture : public ::testing::Test {
protected:
    WaitListFixture()
    {
        list.add("a", idA1, a1);
        list.add("a", idA2, a2);
        list.add("b", idB, b);
    }

    WaitList<std::string, int> list;
    const platform::UUID idA1 = platform::UUID::random();
    const platform::UUID idA2 = platform::UUID::random();
    const platform::UUID idB = platform::UUID::random();
    ResumeHandle<int> a1, a2, b;
};

TEST_F(WaitListFixture, ResumeAllAnswersOnlyTheKeysWaitersAndRemovesThem)
{
    list.resumeAll("a", 7);
    EXPECT_EQ(outcome(a1), Outcome(7));
    EXPECT_EQ(outcome(a2), Outcome(7));
    EXPECT_FALSE(b.isUsed());
    EXPECT_EQ(list.count("a"), 0);
    EXPECT_FALSE(list.contains(idA1));
    EXPECT_FALSE(list.fail(idA2, error("late"))) << "a resumed waiter is not found again";
    EXPECT_EQ(list.count("b"), 1);

    list.resumeAll("a", 8); // no waiters left: nothing happens
    list.resumeAll("never", 9);
    EXPECT_EQ(outcome(a1), Outcome(7));
}

TEST_F(WaitListFixture, FailByIDTakesOutOneWaiterUnderAnyKey)
{
    EXPECT_TRUE(list.contains(idA2));
    EXPECT_TRUE(list.fail(idA2, error("gone")));
    EXPECT_EQ(outcome(a2), Outcome("gone"));
    EXPECT_FALSE(list.contains(idA2));
    EXPECT_EQ(list.count("a"), 1);
    EXPECT_FALSE(a1.isUsed());

    EXPECT_TRUE(list.fail(idB, error("b gone")));
    EXPECT_EQ(list.count("b"), 0) << "a key whose last waiter failed counts as empty";

    EXPECT_FALSE(list.fail(idA2, error("again"))) << "a waiter is failed only once";
    EXPECT_FALSE(list.fail(platform::UUID::random(), error("unknown")));
    EXPECT_EQ(outcome(a2), Outcome("gone"));
    EXPECT_EQ(list.count("a"), 1);

    list.resumeAll("b", 1); // the emptied key behaves as absent
    list.add("b", idB, ResumeHandle<int>());
    EXPECT_EQ(list.count("b"), 1);
}

TEST_F(WaitListFixture, FailAllOfAKeyLeavesTheOtherKeys)
{
    list.failAll("a", error("a failed"));
    EXPECT_EQ(outcome(a1), Outcome("a failed"));
    EXPECT_EQ(outcome(a2), Outcome("a failed"));
    EXPECT_FALSE(b.isUsed());
    EXPECT_TRUE(list.contains(idB));
    list.failAll("a", error("again")); // nothing left under "a"
}

TEST_F(WaitListFixture, FailAllFailsEveryWaiterAndEmptiesTheList)
{
    list.failAll(error("aborted"));
    for (const ResumeHandle<int>* handle : { &a1, &a2, &b })
        EXPECT_EQ(outcome(*handle), Outcome("aborted"));
    EXPECT_FALSE(list.contains(idA1));
    EXPECT_FALSE(list.contains(idB));
    EXPECT_EQ(list.count("a"), 0);
    list.failAll(error("again")); // an empty list: nothing happens
}

TEST(ResumeHandle, WaitBlocksUntilUsedAndEndsOnCancellationLeavingTheHandleUnused)
{
    ResumeHandle<int> handle;
    platform::Task<int> waiter([handle] { return handle.wait(); });
    handle.resume(5);
    EXPECT_EQ(waiter.value(), 5);

    ResumeHandle<int> unused;
    std::atomic<bool> started = false;
    platform::Task<void> cancelled([&] {
        started = true;
        EXPECT_THROW(unused.wait(), platform::CancellationError);
    });
    waitFor([&] { return started.load(); });
    cancelled.cancel();
    cancelled.value();
    EXPECT_FALSE(unused.isUsed());

    // A used handle answers even in a cancelled task.
    unused.fail(error("late"));
    platform::Task<std::string> late([&] {
        platform::Condition never;
        std::mutex mutex;
        std::unique_lock lock(mutex);
        try {
            never.wait(lock, [] { return false; });
        } catch (const platform::CancellationError&) {
        }
        return std::get<std::string>(outcome(unused));
    });
    late.cancel();
    EXPECT_EQ(late.value(), "late");
}

TEST(ResumeHandle, WaitUntilAnswersWhetherTheHandleWasUsedBeforeTheDeadline)
{
    ResumeHandle<int> handle;
    EXPECT_FALSE(handle.waitUntil(platform::ContinuousClock::now() + 5ms));
    handle.resume(1);
    EXPECT_TRUE(handle.waitUntil(platform::ContinuousClock::now() + 1h));
}

/// Checks that count their calls and answer from a script.
struct CountingChecks {
    std::atomic<int> pausedAsks = 0;
    std::atomic<int> waitingAsks = 0;
    /// The paused check answers true for its first `pausedFor` asks.
    int pausedFor = 0;
    bool stillWaiting = true;

    WaitCheck paused()
    {
        return [this] { return ++pausedAsks <= pausedFor; };
    }
    WaitCheck waiting()
    {
        return [this] {
            ++waitingAsks;
            return stillWaiting;
        };
    }
};

TEST(CountDown, WithoutAPausedCheckSleepsTheWholeBudgetAndNeverAsksWaiting)
{
    CountingChecks checks;
    const auto start = platform::ContinuousClock::now();
    countDown(30, {}, checks.waiting());
    EXPECT_GE(platform::ContinuousClock::now() - start, 30ms);
    EXPECT_EQ(checks.waitingAsks, 0);
}

TEST(CountDown, PausedSlicesDoNotCount)
{
    // A budget of 2 ms is one slice; the three paused ones are repeated, so four slices pass in all.
    CountingChecks checks { .pausedFor = 3 };
    countDown(2, checks.paused(), checks.waiting());
    EXPECT_EQ(checks.pausedAsks, 4);
    EXPECT_EQ(checks.waitingAsks, 4);
}

TEST(CountDown, SlicesAreAtMost250Milliseconds)
{
    CountingChecks checks;
    const auto start = platform::ContinuousClock::now();
    countDown(260, checks.paused(), checks.waiting());
    EXPECT_GE(platform::ContinuousClock::now() - start, 260ms);
    EXPECT_EQ(checks.pausedAsks, 2) << "250 ms, then the remaining 10 ms";
}

TEST(CountDown, EndsAtOnceWhenNotWaitingOrWithoutBudget)
{
    struct Case {
        std::int64_t milliseconds;
        bool waiting;
        int waitingAsks;
    };
    for (const Case& c : { Case { 600'000, false, 1 }, Case { 0, true, 0 }, Case { -5, true, 0 } }) {
        CountingChecks checks { .pausedFor = 1'000'000, .stillWaiting = c.waiting };
        countDown(c.milliseconds, checks.paused(), checks.waiting());
        EXPECT_EQ(checks.waitingAsks, c.waitingAsks) << c.milliseconds;
        EXPECT_EQ(checks.pausedAsks, 0) << "no slice was slept for " << c.milliseconds;
    }
}

TEST(CountDown, CancellationEndsItNormally)
{
    // Neither wait would end on its own: the first sleeps ten minutes, the second is paused for good (1 ms slices
    // that never count).
    platform::Task<void> plain([] { countDown(600'000, {}, [] { return true; }); });
    plain.cancel();
    EXPECT_NO_THROW(plain.value());

    std::atomic<int> pausedAsks = 0;
    platform::Task<void> paused([&] {
        countDown(
            1,
            [&] {
                ++pausedAsks;
                return true;
            },
            [] { return true; });
    });
    waitFor([&] { return pausedAsks.load() > 0; });
    paused.cancel();
    EXPECT_NO_THROW(paused.value());
}

TEST(AsPexilError, KeepsAPexilErrorAndTurnsAnythingElseIntoRunCancelled)
{
    const PexilError original(PexilErrorCode::timeout, "${code} was not set within 5s", true,
        model::FixIt { "ios.trust", "trust it" }, { { "wait", "code" } });
    EXPECT_EQ(asPexilError(std::make_exception_ptr(original)), original);

    const PexilError cancelled = runCancelledError();
    EXPECT_EQ(cancelled.code, PexilErrorCode::cancelled);
    EXPECT_EQ(cancelled.message, "the run was cancelled");
    EXPECT_FALSE(cancelled.retryable);
    EXPECT_FALSE(cancelled.fixIt);
    EXPECT_TRUE(cancelled.details.empty());
    for (const std::exception_ptr& other :
        { std::make_exception_ptr(std::runtime_error("boom")), std::make_exception_ptr(platform::CancellationError()),
            std::make_exception_ptr(42), std::exception_ptr() })
        EXPECT_EQ(asPexilError(other), cancelled);
}

} // namespace
} // namespace pexil::core
