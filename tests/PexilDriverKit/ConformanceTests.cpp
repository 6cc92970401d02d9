#include "PexilDriverKit/Conformance.h"

#include <gtest/gtest.h>

#include <chrono>

namespace pexil::driverkit {
namespace {

using namespace std::chrono_literals;

TEST(ConformanceTimeout, NamesTheLimitInSecondsAsSwiftWritesThem)
{
    const struct {
        std::chrono::nanoseconds limit;
        const char* text;
    } cases[] = {
        { 5s, "no answer within 5.0 seconds" },
        { 1500ms, "no answer within 1.5 seconds" },
        { 250ms, "no answer within 0.25 seconds" },
        { 90s, "no answer within 90.0 seconds" },
        { 0s, "no answer within 0.0 seconds" },
        { 100us, "no answer within 0.0001 seconds" },
        { 1ns, "no answer within 1e-09 seconds" },
    };
    for (const auto& c : cases) {
        const ConformanceTimeout timeout(c.limit);
        EXPECT_EQ(timeout.description(), c.text);
        EXPECT_EQ(timeout.limit(), c.limit);
    }
}

} // namespace
} // namespace pexil::driverkit
