#include "PexilCore/Concurrency/ChangeSignal.h"

#include "PexilPlatform/Cancellation.h"
#include "PexilPlatform/Task.h"
#include "support/Polling.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <thread>

namespace pexil::core {
namespace {

using namespace std::chrono_literals;

using testsupport::waitFor;

class ChangeSignalAtFive : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (int count = 0; count < 5; ++count)
            signal.signal();
        ASSERT_EQ(signal.value(), 5u);
    }

    ChangeSignal signal;
};

TEST_F(ChangeSignalAtFive, ReturnsAtOnceAfterAMissedChangeOrWithoutATimeOut)
{
    struct Case {
        std::uint64_t after;
        std::chrono::nanoseconds timeout;
    };
    // A wait that did not return at once would run into the test's own time limit.
    for (const Case test : { Case { 4, 1h }, Case { 0, 1h }, Case { 5, 0s }, Case { 5, -1s } }) {
        EXPECT_EQ(signal.wait(test.after, test.timeout), 5u) << test.after;
        EXPECT_EQ(signal.waiterCount(), 0u);
    }
}

TEST_F(ChangeSignalAtFive, TimesOutWithTheCounterUnchanged)
{
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(signal.wait(5, 50ms), 5u);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms);
    EXPECT_EQ(signal.waiterCount(), 0u);
}

TEST_F(ChangeSignalAtFive, OneSignalResumesEveryWaiterWithTheSameNewValue)
{
    // One waiter with the longest time-out there is: the deadline must saturate, not overflow.
    platform::Task first([this] { return signal.wait(5, std::chrono::nanoseconds::max()); });
    platform::Task second([this] { return signal.wait(5, 1h); });
    waitFor([&] { return signal.waiterCount() == 2; });
    signal.signal();
    EXPECT_EQ(first.value(), 6u);
    EXPECT_EQ(second.value(), 6u);
    EXPECT_EQ(signal.waiterCount(), 0u);
}

TEST_F(ChangeSignalAtFive, ACancelledWaitReturnsTheCurrentCounter)
{
    platform::Task waiter([this] { return signal.wait(5, 1h); });
    waitFor([&] { return signal.waiterCount() == 1; });
    waiter.cancel();
    EXPECT_EQ(waiter.value(), 5u);
    EXPECT_EQ(signal.waiterCount(), 0u);

    // Cancelled before it starts to wait.
    platform::CancellationToken token;
    token.cancel();
    const platform::CancellationToken::Scope scope(token);
    EXPECT_EQ(signal.wait(5, 1h), 5u);
    EXPECT_EQ(signal.waiterCount(), 0u);
}

TEST(ChangeSignal, AWaitRacingASignalIsResumedOnceWithEitherValue)
{
    // Each round races a signal against the waiter's own time-out (even rounds) or its cancellation (odd
    // rounds). Whichever wins, the waiter gets the counter before or after that one signal, and leaves no entry.
    ChangeSignal signal;
    for (int round = 0; round < 200; ++round) {
        const std::uint64_t before = signal.value();
        const bool cancel = round % 2 == 1;
        platform::Task waiter([&signal, before, cancel] { return signal.wait(before, cancel ? 1h : 1ms); });
        for (int spin = 0; spin < round % 7 * 50; ++spin)
            std::this_thread::yield();
        if (cancel)
            waiter.cancel();
        signal.signal();
        const std::uint64_t result = waiter.value();
        EXPECT_TRUE(result == before || result == before + 1) << "round " << round << ": " << result;
        EXPECT_EQ(signal.waiterCount(), 0u);
    }
    EXPECT_EQ(signal.value(), 200u);
}

} // namespace
} // namespace pexil::core
