#include "PexilCore/ResumeOnce.h"

#include <gtest/gtest.h>

#include <latch>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace pexil::core {
namespace {

/// A waiter's handle that records every value it is resumed with.
struct Recorder {
    std::mutex mutex;
    std::vector<int> values;

    ResumeOnce<int>::Handle handle()
    {
        return [this](int value) {
            std::lock_guard lock(mutex);
            values.push_back(value);
        };
    }

    std::vector<int> taken()
    {
        std::lock_guard lock(mutex);
        return values;
    }
};

TEST(ResumeOnceTest, ValueBeforeArmResumesTheWaiterAtArm)
{
    ResumeOnce<int> once;
    Recorder waiter;
    once.resume(1);
    once.resume(2);
    EXPECT_TRUE(waiter.taken().empty());

    once.arm(waiter.handle());
    EXPECT_EQ(waiter.taken(), std::vector<int> { 1 });
}

TEST(ResumeOnceTest, ArmedWaiterGetsOnlyTheFirstValue)
{
    ResumeOnce<int> once;
    Recorder waiter;
    once.arm(waiter.handle());
    EXPECT_TRUE(waiter.taken().empty());

    once.resume(1);
    once.resume(2);
    EXPECT_EQ(waiter.taken(), std::vector<int> { 1 });
}

TEST(ResumeOnceTest, MoveOnlyValuesAreHandedOverWhole)
{
    ResumeOnce<std::unique_ptr<int>> once;
    once.resume(std::make_unique<int>(7));
    std::unique_ptr<int> got;
    once.arm([&](std::unique_ptr<int> value) { got = std::move(value); });
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(*got, 7);
}

TEST(ResumeOnceTest, HandleRunsOutsideTheLockAndMayResumeAgain)
{
    // A handle that hands another value over would deadlock if it ran under the lock; its value is dropped.
    for (const bool valueFirst : { false, true }) {
        ResumeOnce<int> once;
        std::vector<int> values;
        const auto handle = [&](int value) {
            values.push_back(value);
            once.resume(value + 1);
        };
        if (valueFirst) {
            once.resume(1);
            once.arm(handle);
        } else {
            once.arm(handle);
            once.resume(1);
        }
        EXPECT_EQ(values, std::vector<int> { 1 }) << "value first: " << valueFirst;
    }
}

TEST(ResumeOnceTest, ArmingTwiceIsRefused)
{
    for (const bool valueFirst : { false, true }) {
        ResumeOnce<int> once;
        Recorder first;
        Recorder second;
        if (valueFirst)
            once.resume(1);
        once.arm(first.handle());
        EXPECT_THROW(once.arm(second.handle()), std::logic_error) << "value first: " << valueFirst;
        once.resume(1);
        EXPECT_EQ(first.taken(), std::vector<int> { 1 }) << "value first: " << valueFirst;
        EXPECT_TRUE(second.taken().empty());
    }
}

TEST(ResumeOnceTest, RacingProducersAndWaiterResumeExactlyOnce)
{
    // The waiter arms while two producers hand values over, all released together; whichever order the three take,
    // the waiter gets exactly one of the two values.
    for (int round = 0; round < 200; ++round) {
        ResumeOnce<int> once;
        Recorder waiter;
        std::latch start(3);
        std::thread armer([&] {
            start.arrive_and_wait();
            once.arm(waiter.handle());
        });
        std::thread producerA([&] {
            start.arrive_and_wait();
            once.resume(1);
        });
        std::thread producerB([&] {
            start.arrive_and_wait();
            once.resume(2);
        });
        armer.join();
        producerA.join();
        producerB.join();

        const auto values = waiter.taken();
        ASSERT_EQ(values.size(), 1u) << "round " << round;
        EXPECT_TRUE(values[0] == 1 || values[0] == 2) << "round " << round;
    }
}

} // namespace
} // namespace pexil::core
