#include "PexilCore/ScreenshotCache.h"

#include "support/ManualClock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace pexil::core {
namespace {

using namespace std::chrono_literals;

constexpr std::chrono::nanoseconds lifetime = 600s;

const model::DeviceID phone { "ios:PHONE-1" };

/// A picture of `bytes` bytes of data, with every other field set away from its default so that a field lost in
/// the copy shows.
driverkit::Screenshot picture(std::size_t bytes, std::string id = "shot_fromsession")
{
    driverkit::Screenshot shot;
    shot.id = std::move(id);
    shot.capturedAt = model::HostTime { 123'456 };
    shot.display.pixelSize = { 1170, 2532 };
    shot.display.pointSize = { 390, 844 };
    shot.display.scale = 3;
    shot.display.orientation = model::Orientation::landscapeLeft;
    shot.format = driverkit::ImageFormat::jpeg;
    shot.imageSize = { 2532, 1170 };
    shot.data = platform::Bytes(bytes, std::uint8_t { 0xAB });
    return shot;
}

class ScreenshotCacheTest : public ::testing::Test {
protected:
    std::shared_ptr<testsupport::ManualClock> clock = std::make_shared<testsupport::ManualClock>();
    ScreenshotCache cache { clock, lifetime, 1'000'000 };
};

TEST_F(ScreenshotCacheTest, AKeptPictureIsOneSharedBufferThePictureWasMovedInto)
{
    driverkit::Screenshot input = picture(4096);
    const auto* bytes = input.data.data();
    const auto stored = cache.store(std::move(input), phone);

    const auto first = cache.kept(stored.id);
    const auto second = cache.kept(stored.id);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, second) << "every fetch shares the one kept buffer";
    EXPECT_EQ(first->screenshot.data.data(), bytes) << "the image was moved in, not copied";
    EXPECT_EQ(first->screenshot, stored);
    EXPECT_EQ(first->deviceID, phone);

    // A buffer handed out stays whole after the cache lets go of the picture.
    cache.discard({ stored.id });
    EXPECT_EQ(cache.kept(stored.id), nullptr);
    EXPECT_EQ(first->screenshot.data.size(), 4096u);
}

TEST_F(ScreenshotCacheTest, StoresACopyUnderANewIdAndGivesItBack)
{
    const driverkit::Screenshot input = picture(10);
    const driverkit::Screenshot stored = cache.store(input, phone);

    EXPECT_TRUE(stored.id.starts_with("shot_")) << stored.id;
    EXPECT_EQ(stored.id.size(), 17u);
    EXPECT_NE(stored.id, input.id);
    driverkit::Screenshot withOldId = stored;
    withOldId.id = input.id;
    EXPECT_EQ(withOldId, input) << "only the id may change";

    EXPECT_EQ(cache.screenshot(stored.id), (ScreenshotCache::Kept { stored, phone }));
    EXPECT_EQ(cache.imageInfo(stored.id),
        (ScreenshotCache::ImageInfo { model::Size { 2532, 1170 }, model::Orientation::landscapeLeft }));
    EXPECT_EQ(cache.screenshot(input.id), std::nullopt) << "the session's id is not a key";

    const driverkit::Screenshot again = cache.store(input, model::DeviceID { "android:emulator-5554" });
    EXPECT_NE(again.id, stored.id);
    EXPECT_EQ(cache.screenshot(again.id)->deviceID, (model::DeviceID { "android:emulator-5554" }));
    EXPECT_EQ(cache.count(), 2u);
    EXPECT_EQ(cache.totalBytes(), 20);
}

TEST_F(ScreenshotCacheTest, APictureExpiresWhenItsAgeReachesTheLifetime)
{
    const std::string id = cache.store(picture(10), phone).id;

    clock->advance(lifetime - 1ns);
    EXPECT_TRUE(cache.screenshot(id).has_value());
    EXPECT_TRUE(cache.imageInfo(id).has_value());

    clock->advance(1ns);
    EXPECT_EQ(cache.imageInfo(id), std::nullopt);
    EXPECT_EQ(cache.screenshot(id), std::nullopt);
    EXPECT_EQ(cache.count(), 0u);
    EXPECT_EQ(cache.totalBytes(), 0);
}

TEST_F(ScreenshotCacheTest, ExpiredPicturesCountUntilTheNextSweep)
{
    cache.store(picture(10), phone);
    clock->advance(lifetime);

    // count, totalBytes and discard do not sweep.
    cache.discard({});
    EXPECT_EQ(cache.count(), 1u);
    EXPECT_EQ(cache.totalBytes(), 10);

    // Any lookup sweeps, even of an id that was never stored.
    EXPECT_EQ(cache.screenshot("shot_neverstored"), std::nullopt);
    EXPECT_EQ(cache.count(), 0u);
    EXPECT_EQ(cache.totalBytes(), 0);
}

TEST_F(ScreenshotCacheTest, SweepKeepsPicturesYoungerThanTheLifetime)
{
    const std::string older = cache.store(picture(10), phone).id;
    clock->advance(lifetime / 2);
    const std::string younger = cache.store(picture(20), phone).id;

    clock->advance(lifetime / 2);
    EXPECT_EQ(cache.screenshot(older), std::nullopt);
    EXPECT_TRUE(cache.screenshot(younger).has_value());
    EXPECT_EQ(cache.count(), 1u);
    EXPECT_EQ(cache.totalBytes(), 20);

    // A store sweeps too.
    clock->advance(lifetime / 2);
    const std::string newest = cache.store(picture(30), phone).id;
    EXPECT_EQ(cache.count(), 1u);
    EXPECT_EQ(cache.totalBytes(), 30);
    EXPECT_TRUE(cache.screenshot(newest).has_value());
}

TEST_F(ScreenshotCacheTest, TheClockGoingBackExpiresNothing)
{
    const std::string id = cache.store(picture(10), phone).id;
    clock->advance(-lifetime * 2);
    EXPECT_TRUE(cache.screenshot(id).has_value());
}

TEST(ScreenshotCacheByteLimit, EvictsTheOldestPicturesUntilTheTotalFits)
{
    struct Case {
        std::vector<std::size_t> sizes;
        std::size_t keptNewest;
        std::int64_t totalBytes;
    };
    const std::vector<Case> cases {
        { { 50, 50, 50 }, 2, 100 },
        { { 51, 51, 51 }, 1, 51 },
        { { 100 }, 1, 100 },
        { { 30, 30, 80 }, 1, 80 },
        // A picture larger than the limit evicts everything older and then itself.
        { { 40, 101 }, 0, 0 },
        { { 0, 0, 100 }, 3, 100 },
    };
    for (const Case& test : cases) {
        ScreenshotCache cache(std::make_shared<testsupport::ManualClock>(), lifetime, 100);
        std::vector<std::string> ids;
        for (const std::size_t size : test.sizes)
            ids.push_back(cache.store(picture(size), phone).id);

        const std::string label = ::testing::PrintToString(test.sizes);
        EXPECT_EQ(cache.count(), test.keptNewest) << label;
        EXPECT_EQ(cache.totalBytes(), test.totalBytes) << label;
        for (std::size_t index = 0; index < ids.size(); ++index) {
            const bool kept = index + test.keptNewest >= ids.size();
            EXPECT_EQ(cache.screenshot(ids[index]).has_value(), kept) << label << " picture " << index;
        }
    }
}

TEST(ScreenshotCacheByteLimit, APictureOverTheLimitIsReturnedButNotKept)
{
    ScreenshotCache cache(std::make_shared<testsupport::ManualClock>(), lifetime, 100);
    const driverkit::Screenshot stored = cache.store(picture(101), phone);

    EXPECT_TRUE(stored.id.starts_with("shot_"));
    EXPECT_EQ(stored.data.size(), 101u);
    EXPECT_EQ(cache.count(), 0u);
    EXPECT_EQ(cache.totalBytes(), 0);
    EXPECT_EQ(cache.screenshot(stored.id), std::nullopt);
    EXPECT_EQ(cache.imageInfo(stored.id), std::nullopt);
}

TEST_F(ScreenshotCacheTest, DiscardForgetsKeptPicturesAndPassesOverOthers)
{
    const std::string first = cache.store(picture(10), phone).id;
    const std::string second = cache.store(picture(25), phone).id;

    cache.discard({});
    cache.discard({ "shot_notkept0000", "" });
    EXPECT_EQ(cache.count(), 2u);
    EXPECT_EQ(cache.totalBytes(), 35);

    // The same id twice subtracts its bytes once.
    cache.discard({ second, second });
    EXPECT_EQ(cache.count(), 1u);
    EXPECT_EQ(cache.totalBytes(), 10);
    EXPECT_EQ(cache.screenshot(second), std::nullopt);
    EXPECT_EQ(cache.imageInfo(second), std::nullopt);
    EXPECT_TRUE(cache.screenshot(first).has_value());

    // A discarded id leaves the storage order too, so eviction and expiry go on from the right picture.
    const std::string third = cache.store(picture(10), phone).id;
    clock->advance(lifetime);
    EXPECT_EQ(cache.screenshot(third), std::nullopt);
    EXPECT_EQ(cache.count(), 0u);
    EXPECT_EQ(cache.totalBytes(), 0);
}

TEST(ScreenshotCacheConcurrency, StoresFromManyThreadsKeepTheTotalInStep)
{
    constexpr int threads = 4;
    constexpr int perThread = 200;
    // Room for 50 pictures of 10 bytes: most stores evict, so eviction races with other stores and lookups.
    ScreenshotCache cache(std::make_shared<testsupport::ManualClock>(), lifetime, 500);
    std::vector<std::thread> workers;
    for (int thread = 0; thread < threads; ++thread)
        workers.emplace_back([&cache] {
            for (int index = 0; index < perThread; ++index) {
                const std::string id = cache.store(picture(10), phone).id;
                (void)cache.imageInfo(id);
                (void)cache.totalBytes();
            }
        });
    for (std::thread& worker : workers)
        worker.join();

    EXPECT_EQ(cache.count(), 50u);
    EXPECT_EQ(cache.totalBytes(), 500);
}

} // namespace
} // namespace pexil::core
