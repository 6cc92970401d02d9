#include "PexilModel/HostTime.h"

#include "PexilPlatform/Task.h"

#include "support/JSONTesting.h"
#include "support/ManualClock.h"
#include "support/Polling.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <limits>
#include <thread>
#include <vector>

namespace pexil::model {
namespace {

using testsupport::decodingError;

using namespace std::chrono_literals;
using platform::decodeJSON;
using platform::DecodingError;
using platform::JSON;
using Kind = DecodingError::Kind;

constexpr std::uint64_t uint64Max = std::numeric_limits<std::uint64_t>::max();
constexpr std::int64_t int64Max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t int64Min = std::numeric_limits<std::int64_t>::min();

TEST(HostTime, DurationSinceIsSignedAndCapped)
{
    const HostTime a { 5'000 };
    const HostTime b { 12'000 };
    EXPECT_EQ(a.durationSince(a), 0ns);
    EXPECT_EQ(b.durationSince(a), 7'000ns);
    EXPECT_EQ(a.durationSince(b), -7'000ns);

    const HostTime huge { uint64Max };
    EXPECT_EQ(huge.durationSince(HostTime::zero).count(), int64Max);
    EXPECT_EQ(HostTime::zero.durationSince(huge).count(), -int64Max);
    EXPECT_EQ(HostTime { std::uint64_t(int64Max) }.durationSince(HostTime::zero).count(), int64Max);
}

TEST(HostTime, AdvancedSaturatesAtBothEnds)
{
    struct Case {
        std::uint64_t start;
        std::int64_t by;
        std::uint64_t expected;
    };
    const Case cases[] = {
        { 100, 0, 100 },
        { 100, 50, 150 },
        { 100, -50, 50 },
        { 100, -100, 0 }, // magnitude equal to the host time
        { 100, -101, 0 },
        { 100, int64Min, 0 },
        { uint64Max - 10, 10, uint64Max },
        { uint64Max - 10, int64Max, uint64Max },
        { uint64Max, 1, uint64Max },
        { uint64Max, int64Min, uint64Max - std::uint64_t(int64Max) - 1 },
    };
    for (const auto& c : cases)
        EXPECT_EQ(HostTime { c.start }.advanced(std::chrono::nanoseconds(c.by)).nanoseconds, c.expected)
            << c.start << " by " << c.by;

    EXPECT_EQ(HostTime { 7 }.advanced(1500ms).nanoseconds, 1'500'000'007u);
}

TEST(HostTime, OrderingIsUnsigned)
{
    EXPECT_LT(HostTime { 1 }, HostTime { uint64Max });
    EXPECT_LT(HostTime::zero, HostTime { 1 });
    EXPECT_EQ(HostTime { 3 }, HostTime { 3 });
    EXPECT_EQ(std::hash<HostTime> {}(HostTime { 3 }), std::hash<HostTime> {}(HostTime { 3 }));
}

TEST(HostTime, WallTimeFollowsTheAnchor)
{
    const testsupport::ManualClock clock;
    const WallClockAnchor anchor = clock.wallClockAnchor();
    EXPECT_EQ(anchor.host.wallTime(clock), anchor.wall);
    EXPECT_EQ(anchor.host.advanced(-2500ms).wallTime(clock), anchor.wall.addingTimeInterval(-2.5));
    EXPECT_EQ(anchor.host.advanced(90s).wallTime(clock), anchor.wall.addingTimeInterval(90));
    // Host times too far apart to give a signed nanosecond count are capped, not wrapped.
    const testsupport::ManualClock lateAnchor(HostTime { uint64Max });
    EXPECT_EQ(HostTime::zero.wallTime(lateAnchor),
        testsupport::ManualClock::defaultWall.addingTimeInterval(-static_cast<double>(int64Max) / 1e9));
}

TEST(HostTime, CodesAsAnObjectWithNanoseconds)
{
    EXPECT_EQ(JSON(HostTime { uint64Max }).dump(), R"({"nanoseconds":18446744073709551615})");
    EXPECT_EQ(decodeJSON<HostTime>(R"({"nanoseconds":18446744073709551615})"), HostTime { uint64Max });
    EXPECT_EQ(decodeJSON<HostTime>(R"({"nanoseconds":0,"x":1})"), HostTime::zero);

    struct Case {
        std::string_view json;
        Kind kind;
    };
    const Case cases[] = {
        { R"({"nanoseconds":-1})", Kind::dataCorrupted },
        { R"({})", Kind::keyNotFound },
        { R"(12)", Kind::typeMismatch },
        { R"({"nanoseconds":"12"})", Kind::typeMismatch },
    };
    for (const auto& c : cases)
        EXPECT_EQ(decodingError([&] { (void)decodeJSON<HostTime>(c.json); }).kind(), c.kind) << c.json;
}

TEST(GateTime, CodesBothFieldsAlways)
{
    EXPECT_EQ(JSON(GateTime {}).dump(), R"({"waitedMs":0,"heldMs":0})");
    EXPECT_EQ(decodeJSON<GateTime>(R"({"waitedMs":-3,"heldMs":250})"), (GateTime { -3, 250 }));
    const DecodingError error = decodingError([] { (void)decodeJSON<GateTime>(R"({"waitedMs":1})"); });
    EXPECT_EQ(error.kind(), Kind::keyNotFound);
    EXPECT_EQ(error.pathString(), "heldMs");
    EXPECT_NE((GateTime { 1, 2 }), (GateTime { 2, 1 }));
}

TEST(HostClock, IsMonotonicAndAnchoredAtCreation)
{
    const HostClock clock;
    const WallClockAnchor anchor = clock.wallClockAnchor();
    const HostTime first = clock.now();
    const HostTime second = clock.now();
    EXPECT_LE(anchor.host, first);
    EXPECT_LE(first, second);
    EXPECT_EQ(clock.wallClockAnchor(), anchor) << "the anchor never changes";
    // The anchor's date is the wall clock at creation; generous margin for a loaded machine.
    EXPECT_LT(std::abs(anchor.wall.timeIntervalSince(platform::Date::now())), 60.0);
    EXPECT_GE(first.wallTime(clock), anchor.wall);
}

TEST(ManualClock, MovesOnlyWhenTold)
{
    testsupport::ManualClock clock;
    const HostTime start = clock.now();
    EXPECT_EQ(start, testsupport::ManualClock::defaultStart);
    EXPECT_EQ(clock.wallNow(), testsupport::ManualClock::defaultWall);

    clock.advance(1500ms);
    EXPECT_EQ(clock.now().durationSince(start), 1500ms);
    EXPECT_EQ(clock.wallNow(), testsupport::ManualClock::defaultWall.addingTimeInterval(1.5));
    EXPECT_EQ(clock.wallClockAnchor().host, start) << "advancing does not move the anchor";

    clock.set(HostTime { 5 });
    clock.advance(-10ns);
    EXPECT_EQ(clock.now(), HostTime::zero);
}

TEST(ManualClock, AdvancesFromSeveralThreadsWithoutLosingSteps)
{
    testsupport::ManualClock clock(HostTime::zero);
    std::vector<std::thread> threads;
    for (int thread = 0; thread < 4; ++thread)
        threads.emplace_back([&] {
            for (int step = 0; step < 1000; ++step)
                clock.advance(1ns);
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(clock.now().nanoseconds, 4000u);
}

// MARK: - Sleeping on engine time

TEST(HostClock, SleepsUntilADeadlineOfItsOwnTime)
{
    const HostClock clock;
    const HostTime deadline = clock.now().advanced(2ms);
    clock.sleepUntil(deadline);
    EXPECT_GE(clock.now(), deadline);
    clock.sleepUntil(HostTime::zero); // long past: returns at once
}

TEST(ManualClock, WakesASleeperOnlyWhenMovedToItsDeadline)
{
    testsupport::ManualClock clock;
    const HostTime deadline = clock.now().advanced(10s);
    std::mutex mutex;
    platform::Condition condition;
    std::atomic<int> checks = 0;
    platform::Task<bool> sleeper([&] {
        std::unique_lock lock(mutex);
        return clock.waitUntil(lock, condition, deadline, [&] {
            ++checks;
            return false;
        });
    });
    testsupport::waitFor([&] { return clock.sleepers() == 1 && checks.load() == 1; });

    clock.advance(5s);
    // The move woke it; it checked again and went back to sleep, since its deadline is still ahead.
    testsupport::waitFor([&] { return checks.load() == 2; });
    {
        const std::lock_guard lock(mutex); // held by the sleeper until it blocks again
    }
    EXPECT_FALSE(sleeper.isFinished());

    clock.advance(5s);
    EXPECT_FALSE(sleeper.value()) << "the deadline passed without the condition";
    EXPECT_EQ(clock.sleepers(), 0u);
}

TEST(ManualClock, WaitEndsWhenTheConditionHoldsBeforeTheDeadline)
{
    testsupport::ManualClock clock;
    std::mutex mutex;
    platform::Condition condition;
    bool ready = false;
    platform::Task<bool> waiter([&] {
        std::unique_lock lock(mutex);
        return clock.waitUntil(lock, condition, clock.now().advanced(1h), [&] { return ready; });
    });
    testsupport::waitFor([&] { return clock.sleepers() == 1; });
    {
        const std::lock_guard lock(mutex);
        ready = true;
    }
    condition.notifyAll();
    EXPECT_TRUE(waiter.value());
}

TEST(ManualClock, CancellationEndsASleep)
{
    testsupport::ManualClock clock;
    platform::Task<void> sleeper([&] { clock.sleepUntil(clock.now().advanced(1h)); });
    testsupport::waitFor([&] { return clock.sleepers() == 1; });
    sleeper.cancel();
    EXPECT_THROW(sleeper.value(), platform::CancellationError);
}

TEST(ManualClock, AMoveRightAfterTheSleeperLooksIsNotMissed)
{
    // No wait for the sleeper to block: the move races its check of the time, and must still wake it.
    for (int round = 0; round < 100; ++round) {
        testsupport::ManualClock clock;
        const HostTime deadline = clock.now().advanced(1ns);
        platform::Task<void> sleeper([&] { clock.sleepUntil(deadline); });
        clock.advance(1ns);
        sleeper.value();
    }
}

} // namespace
} // namespace pexil::model
