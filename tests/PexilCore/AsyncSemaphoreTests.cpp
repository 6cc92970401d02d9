#include "PexilCore/Concurrency/AsyncSemaphore.h"

#include "PexilPlatform/Task.h"
#include "support/Polling.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>

namespace pexil::core {
namespace {

    using namespace std::chrono_literals;
    using model::PexilError;
    using model::PexilErrorCode;

    constexpr std::optional<std::chrono::nanoseconds> noTimeout = std::nullopt;

    using testsupport::waitFor;

    /// Runs acquire on its own task and keeps its outcome: nullopt while waiting, then "ok" or the error message.
    struct Acquirer {
        Acquirer(AsyncSemaphore& semaphore, std::int64_t weight, std::optional<std::chrono::nanoseconds> timeout)
            : task([this, &semaphore, weight, timeout] {
                try {
                    semaphore.acquire(weight, timeout);
                    done = true;
                } catch (const PexilError& error) {
                    failure = error;
                    done = true;
                }
            })
        {
        }
        std::atomic<bool> done = false;
        std::optional<PexilError> failure;
        platform::Task<void> task;
    };

    TEST(AsyncSemaphore, CapacityAndWeightAreClamped)
    {
        EXPECT_EQ(AsyncSemaphore(0).capacity(), 1);
        AsyncSemaphore semaphore(2);
        semaphore.setCapacity(-5);
        EXPECT_EQ(semaphore.capacity(), 1);

        AsyncSemaphore two(2);
        two.acquire(5, noTimeout);
        EXPECT_EQ(two.inUse(), 2) << "a weight above the capacity takes the whole capacity";
        two.release(0);
        EXPECT_EQ(two.inUse(), 1) << "a weight of 0 counts as 1";
        two.release(10);
        EXPECT_EQ(two.inUse(), 0) << "releasing more than is held stops at 0";
    }

    TEST(AsyncSemaphore, ZeroTimeOutOnlyTakesWhatIsFreeNowAndNeverOvertakes)
    {
        AsyncSemaphore semaphore(1);
        semaphore.acquire(1, 0ns);
        try {
            semaphore.acquire(1, 0ns);
            FAIL() << "the held unit must refuse a zero time-out";
        } catch (const PexilError& error) {
            EXPECT_EQ(error.code, PexilErrorCode::timeout);
            EXPECT_EQ(error.message, "the device is busy with another action");
            EXPECT_TRUE(error.retryable);
        }

        AsyncSemaphore pair(2);
        pair.acquire(1, noTimeout);
        Acquirer waitingForTwo(pair, 2, noTimeout);
        waitFor([&] { return pair.waiting() == 1; });
        EXPECT_THROW(pair.acquire(1, 0ns), PexilError) << "a free unit is not taken past a queued caller";
        pair.release(1);
        waitingForTwo.task.value();
        EXPECT_FALSE(waitingForTwo.failure);
        EXPECT_EQ(pair.inUse(), 2);
    }

    TEST(AsyncSemaphore, ServesStrictlyInArrivalOrder)
    {
        AsyncSemaphore semaphore(1);
        semaphore.acquire(1, noTimeout);
        Acquirer first(semaphore, 1, noTimeout);
        waitFor([&] { return semaphore.waiting() == 1; });
        Acquirer second(semaphore, 1, noTimeout);
        waitFor([&] { return semaphore.waiting() == 2; });

        semaphore.release(1);
        first.task.value();
        EXPECT_FALSE(second.done) << "the later caller must still wait";
        EXPECT_EQ(semaphore.waiting(), 1);
        semaphore.release(1);
        second.task.value();
        EXPECT_EQ(semaphore.inUse(), 1);
    }

    TEST(AsyncSemaphore, HeavyHeadBlocksLighterWaitersUntilItTimesOut)
    {
        AsyncSemaphore semaphore(3);
        semaphore.acquire(1, noTimeout);
        Acquirer heavy(semaphore, 3, 50ms);
        waitFor([&] { return semaphore.waiting() == 1; });
        Acquirer light(semaphore, 1, noTimeout);
        waitFor([&] { return semaphore.waiting() == 2; });
        EXPECT_FALSE(light.done) << "two free units are not handed past the heavy head";

        heavy.task.value();
        ASSERT_TRUE(heavy.failure);
        EXPECT_EQ(heavy.failure->code, PexilErrorCode::timeout);
        EXPECT_EQ(heavy.failure->message, "the device stayed busy with other actions until the deadline");
        EXPECT_TRUE(heavy.failure->retryable);
        light.task.value();
        EXPECT_FALSE(light.failure) << "the failed head's leaving serves the caller behind it";
        EXPECT_EQ(semaphore.inUse(), 2);
    }

    TEST(AsyncSemaphore, CancellingAWaiterFailsItAndConsidersThoseBehind)
    {
        AsyncSemaphore semaphore(2);
        semaphore.acquire(1, noTimeout);
        Acquirer head(semaphore, 2, noTimeout);
        waitFor([&] { return semaphore.waiting() == 1; });
        Acquirer behind(semaphore, 1, noTimeout);
        waitFor([&] { return semaphore.waiting() == 2; });

        head.task.cancel();
        head.task.value();
        ASSERT_TRUE(head.failure);
        EXPECT_EQ(head.failure->code, PexilErrorCode::cancelled);
        EXPECT_EQ(head.failure->message, "cancelled while waiting for the device");
        EXPECT_FALSE(head.failure->retryable);
        behind.task.value();
        EXPECT_FALSE(behind.failure);
        EXPECT_EQ(semaphore.inUse(), 2);
    }

    TEST(AsyncSemaphore, AlreadyCancelledCallerFailsWithoutQueueing)
    {
        AsyncSemaphore semaphore(1);
        semaphore.acquire(1, noTimeout);
        platform::CancellationToken token;
        token.cancel();
        const platform::CancellationToken::Scope scope(token);
        try {
            semaphore.acquire(1, noTimeout);
            FAIL();
        } catch (const PexilError& error) {
            EXPECT_EQ(error.code, PexilErrorCode::cancelled);
        }
        EXPECT_EQ(semaphore.waiting(), 0);
    }

    TEST(AsyncSemaphore, CapacityChangesServeWhatFitsAndTakeNothingBack)
    {
        AsyncSemaphore semaphore(1);
        semaphore.acquire(1, noTimeout);
        Acquirer a(semaphore, 1, noTimeout);
        waitFor([&] { return semaphore.waiting() == 1; });
        Acquirer b(semaphore, 1, noTimeout);
        waitFor([&] { return semaphore.waiting() == 2; });
        semaphore.setCapacity(3);
        a.task.value();
        b.task.value();
        EXPECT_EQ(semaphore.inUse(), 3);

        semaphore.setCapacity(1);
        EXPECT_EQ(semaphore.inUse(), 3) << "held units are never taken back";
        EXPECT_THROW(semaphore.acquire(1, 0ns), PexilError);
        semaphore.release(1);
        semaphore.release(1);
        EXPECT_THROW(semaphore.acquire(1, 0ns), PexilError) << "still one held at capacity 1";
        semaphore.release(1);
        semaphore.acquire(1, 0ns);
    }

    TEST(AsyncSemaphore, UnitsGrantedBeforeTheCapacityFellComeBackWhole)
    {
        // Granted at once and granted from the line: either way the holder gives back what it got.
        for (const bool queued : { false, true }) {
            SCOPED_TRACE(queued ? "queued" : "at once");
            AsyncSemaphore semaphore(2);
            if (queued)
                semaphore.acquire(1, noTimeout);
            platform::Task<std::int64_t> whole([&] { return semaphore.acquireAll(noTimeout); });
            if (queued) {
                waitFor([&] { return semaphore.waiting() == 1; });
                semaphore.release(1);
            }
            const std::int64_t held = whole.value();
            EXPECT_EQ(held, 2);
            semaphore.setCapacity(1);
            semaphore.release(held);
            EXPECT_EQ(semaphore.inUse(), 0);
            EXPECT_NO_THROW(semaphore.acquire(1, 0ns));
        }
    }

    TEST(AsyncSemaphore, AcquireAllWaitsForTheWholeCapacityAndReturnsIt)
    {
        AsyncSemaphore semaphore(1);
        semaphore.acquire(1, noTimeout);
        platform::Task<std::int64_t> whole([&] { return semaphore.acquireAll(noTimeout); });
        waitFor([&] { return semaphore.waiting() == 1; });
        semaphore.release(1);
        EXPECT_EQ(whole.value(), 1);
        semaphore.release(1);
        semaphore.acquire(1, 0ns);
    }

    TEST(AsyncSemaphore, WithPermitReleasesWhenTheBodyThrows)
    {
        AsyncSemaphore semaphore(1);
        const PexilError bodyError(PexilErrorCode::actionFailed, "tap failed", false, std::nullopt);
        try {
            semaphore.withPermit(1, noTimeout, [&]() -> int { throw bodyError; });
            FAIL();
        } catch (const PexilError& error) {
            EXPECT_EQ(error, bodyError);
        }
        EXPECT_EQ(semaphore.inUse(), 0);
        EXPECT_EQ(semaphore.withPermit(1, noTimeout, [&] { return semaphore.inUse(); }), 1);
    }

    TEST(AsyncSemaphore, TimeOutRacingAReleaseNeverLosesOrDuplicatesUnits)
    {
        for (int round = 0; round < 200; ++round) {
            AsyncSemaphore semaphore(1);
            semaphore.acquire(1, noTimeout);
            Acquirer racer(semaphore, 1, std::chrono::microseconds(round % 20 * 10));
            semaphore.release(1);
            racer.task.value();
            EXPECT_EQ(semaphore.waiting(), 0);
            EXPECT_EQ(semaphore.inUse(), racer.failure ? 0 : 1) << "round " << round;
        }
    }

} // namespace
} // namespace pexil::core
