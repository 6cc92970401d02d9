#include "PexilPlatform/Clock.h"

#include "PexilPlatform/Task.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <vector>

namespace pexil::platform {
namespace {

using namespace std::chrono_literals;

static_assert(std::chrono::is_clock_v<ContinuousClock> && ContinuousClock::is_steady);
static_assert(std::chrono::is_clock_v<SuspendingClock> && SuspendingClock::is_steady);

struct Sleep {
    std::string name;
    // Sleeps for about `duration`, the way this variant measures it.
    std::function<void(std::chrono::nanoseconds)> run;
};

const std::vector<Sleep>& sleeps()
{
    static const std::vector<Sleep> all {
        { "sleepFor", [](std::chrono::nanoseconds d) { sleepFor(d); } },
        { "sleepUntil(ContinuousClock)", [](std::chrono::nanoseconds d) { sleepUntil(ContinuousClock::now() + d); } },
        { "sleepUntil(SuspendingClock)", [](std::chrono::nanoseconds d) { sleepUntil(SuspendingClock::now() + d); } },
    };
    return all;
}

TEST(DeadlineAfter, AddsToNowSaturatesAndNeverLiesBeforeNow)
{
    using TimePoint = ContinuousClock::time_point;
    const auto before = ContinuousClock::now();
    const auto deadline = deadlineAfter(std::chrono::seconds(5));
    EXPECT_GE(deadline, before + std::chrono::seconds(5));
    EXPECT_LE(deadline, ContinuousClock::now() + std::chrono::seconds(5));
    EXPECT_EQ(deadlineAfter(std::chrono::nanoseconds::max()), TimePoint::max());
    // A negative duration means "already due": now, never a time before it (nor an underflow).
    const auto due = deadlineAfter(std::chrono::nanoseconds::min());
    const auto after = ContinuousClock::now();
    EXPECT_GE(due, before);
    EXPECT_LE(due, after);
}

TEST(Sleep, LastsAtLeastTheDuration)
{
    for (const auto& sleep : sleeps()) {
        SCOPED_TRACE(sleep.name);
        const auto start = ContinuousClock::now();
        sleep.run(20ms);
        EXPECT_GE(ContinuousClock::now() - start, 20ms);
    }
}

TEST(Sleep, NonPositiveDurationsReturnAtOnce)
{
    for (const auto duration :
        { std::chrono::nanoseconds(0), std::chrono::nanoseconds(-1s), std::chrono::nanoseconds::min() }) {
        EXPECT_NO_THROW(sleepFor(duration));
    }
    EXPECT_NO_THROW(sleepUntil(ContinuousClock::now() - 1s));
    EXPECT_NO_THROW(sleepUntil(SuspendingClock::time_point::min()));
}

TEST(Sleep, ThrowsWhenAlreadyCancelledWhateverTheDuration)
{
    CancellationToken token;
    token.cancel();
    const CancellationToken::Scope scope(token);
    for (const auto& sleep : sleeps()) {
        for (const auto duration :
            { std::chrono::nanoseconds(0), std::chrono::nanoseconds(-1s), std::chrono::nanoseconds(1h) }) {
            SCOPED_TRACE(sleep.name + " " + std::to_string(duration.count()) + "ns");
            EXPECT_THROW(sleep.run(duration), CancellationError);
        }
    }
}

TEST(Sleep, CancelEndsALongSleep)
{
    for (const auto& sleep : sleeps()) {
        SCOPED_TRACE(sleep.name);
        Task task([&] { sleep.run(1h); });
        task.cancel();
        EXPECT_THROW(task.value(), CancellationError);
    }
}

TEST(Sleep, EndlessSleepDoesNotOverflowAndEndsOnCancel)
{
    const std::vector<Sleep> endless {
        { "sleepFor(max)", [](std::chrono::nanoseconds) { sleepFor(std::chrono::nanoseconds::max()); } },
        { "sleepUntil(ContinuousClock max)",
            [](std::chrono::nanoseconds) { sleepUntil(ContinuousClock::time_point::max()); } },
        { "sleepUntil(SuspendingClock max)",
            [](std::chrono::nanoseconds) { sleepUntil(SuspendingClock::time_point::max()); } },
    };
    for (const auto& sleep : endless) {
        SCOPED_TRACE(sleep.name);
        std::promise<void> started;
        Task task([&] {
            started.set_value();
            sleep.run({});
        });
        started.get_future().wait();
        task.cancel();
        EXPECT_THROW(task.value(), CancellationError);
    }
}

} // namespace
} // namespace pexil::platform
