#include "PexilDriverAndroid/Broadcast.h"
#include "PexilDriverAndroid/WithTimeout.h"
#include "PexilPlatform/Clock.h"

#include <gtest/gtest.h>

namespace pexil::driverandroid {
namespace {

TEST(Broadcast, FansOutKeepsTheNewestAndEndsAfterFinish)
{
    auto hub = Broadcast<int>::make(platform::AsyncStreamBufferingPolicy::bufferingNewest(2));
    auto first = hub->subscribe();
    auto second = hub->subscribe();
    for (int value : { 1, 2, 3 })
        hub->yield(value);
    EXPECT_EQ(first.next(), 2);
    EXPECT_EQ(first.next(), 3);
    EXPECT_EQ(second.next(), 2);
    {
        auto dropped = hub->subscribe();
    }
    hub->finish();
    EXPECT_EQ(second.next(), 3);
    EXPECT_EQ(second.next(), std::nullopt);
    auto late = hub->subscribe();
    EXPECT_EQ(late.next(), std::nullopt);
}

TEST(WithTimeout, PassesResultsAndFailuresOrTimesOut)
{
    EXPECT_EQ(withTimeout(std::chrono::seconds(5), [] { return 7; }), 7);
    EXPECT_THROW(
        withTimeout(std::chrono::seconds(5), []() -> int { throw std::runtime_error("x"); }), std::runtime_error);
    try {
        withTimeout(std::chrono::milliseconds(50), [] {
            platform::sleepFor(std::chrono::seconds(30));
            return 0;
        });
        ADD_FAILURE() << "no time-out";
    } catch (const model::PexilError& error) {
        EXPECT_EQ(error.code, model::PexilErrorCode::timeout);
        EXPECT_TRUE(error.retryable);
        EXPECT_EQ(error.message, "no answer from the device within 50 ms");
    }
    EXPECT_EQ(durationText(std::chrono::seconds(3)), "3 s");
    EXPECT_EQ(durationText(std::chrono::milliseconds(1500)), "1.5 s");
}

} // namespace
} // namespace pexil::driverandroid
