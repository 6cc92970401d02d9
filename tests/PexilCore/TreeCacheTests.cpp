#include "PexilCore/TreeCache.h"

#include <gtest/gtest.h>

#include <optional>

namespace pexil::core {
namespace {

TEST(TreeCacheTest, NewCacheKeepsDeadlineAndPlatformAndHasReadNothing)
{
    for (const auto platform : { std::optional(model::Platform::android), std::optional<model::Platform>() }) {
        const TreeCache cache(model::HostTime { 5'000 }, platform);
        EXPECT_EQ(cache.deadline, model::HostTime { 5'000 });
        EXPECT_EQ(cache.platform, platform);
        EXPECT_EQ(cache.snapshot, std::nullopt);
        EXPECT_FALSE(cache.isSeen);
        EXPECT_FALSE(cache.readAgain);
        EXPECT_FALSE(cache.capture.has_value());
    }
}

} // namespace
} // namespace pexil::core
