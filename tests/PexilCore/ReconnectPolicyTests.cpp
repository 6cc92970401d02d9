#include "PexilCore/ManagedDevice/ReconnectPolicy.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

namespace pexil::core {
namespace {

using namespace std::chrono_literals;

TEST(ReconnectPolicyTest, DelaysGrowByTheMultiplierUpToTheMaximum)
{
    struct Case {
        const char* name;
        ReconnectPolicy policy;
        int attempt;
        std::chrono::milliseconds delay;
    };
    const ReconnectPolicy engine { 500ms, 2.0, 30s };
    const Case cases[] = {
        { "first", engine, 0, 500ms },
        { "second", engine, 1, 1000ms },
        { "third", engine, 2, 2000ms },
        { "fourth", engine, 3, 4000ms },
        { "fifth", engine, 4, 8000ms },
        { "sixth", engine, 5, 16000ms },
        { "capped", engine, 6, 30000ms },
        { "still capped", engine, 100, 30000ms },
        { "a multiplier below one counts as one", ReconnectPolicy { 500ms, 0.5, 30s }, 4, 500ms },
        { "the maximum wins over a larger start", ReconnectPolicy { 5s, 2.0, 1s }, 0, 1000ms },
        { "the start is cut to whole milliseconds before growing", ReconnectPolicy { 1500us, 3.0, 1h }, 1, 3ms },
        { "a fractional product is cut toward zero", ReconnectPolicy { 1ms, 1.5, 1h }, 1, 1ms },
        { "the exponent stops at 30", ReconnectPolicy { 1ms, 2.0, std::chrono::hours(24 * 365) }, 40,
            std::chrono::milliseconds(1LL << 30) },
        { "a zero start never waits", ReconnectPolicy { 0ms, 2.0, 30s }, 3, 0ms },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        EXPECT_EQ(test.policy.delay(test.attempt), test.delay);
    }
}

TEST(ReconnectPolicyTest, EqualityAndHashCoverEveryField)
{
    const ReconnectPolicy base { 500ms, 2.0, 30s };
    EXPECT_EQ(base, (ReconnectPolicy { 500ms, 2.0, 30s }));
    EXPECT_EQ(std::hash<ReconnectPolicy> {}(base), std::hash<ReconnectPolicy> {}(ReconnectPolicy { 500ms, 2.0, 30s }));
    EXPECT_NE(base, (ReconnectPolicy { 400ms, 2.0, 30s }));
    EXPECT_NE(base, (ReconnectPolicy { 500ms, 3.0, 30s }));
    EXPECT_NE(base, (ReconnectPolicy { 500ms, 2.0, 20s }));
}

} // namespace
} // namespace pexil::core
