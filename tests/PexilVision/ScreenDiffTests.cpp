#include "PexilVision/ScreenDiff.h"

#include "Pictures.h"

#include <gtest/gtest.h>

namespace pexil::vision {
namespace {

using namespace std::chrono_literals;
using model::HostTime;
using model::Rect;

constexpr std::int64_t W = 72;
constexpr std::int64_t H = 156;

ScreenSignature blank(std::uint8_t value = 100, HostTime at = {})
{
    return ScreenSignature::make(W, H, std::vector<std::uint8_t>(W * H, value), at);
}

/// `base` with the cells of columns [c0, c1) and rows [r0, r1) moved by `delta`.
ScreenSignature changed(
    ScreenSignature base, std::int64_t c0, std::int64_t r0, std::int64_t c1, std::int64_t r1, int delta = 50)
{
    for (std::int64_t r = r0; r < r1; ++r)
        for (std::int64_t c = c0; c < c1; ++c)
            base.cells[static_cast<std::size_t>(r * W + c)] += static_cast<std::uint8_t>(delta);
    return base;
}

ScreenDiff engineDiff(std::vector<Rect> ignoring = {})
{
    return ScreenDiff { ScreenDiff::Options { 10, std::move(ignoring), true, 0.0004 } };
}

TEST(ScreenDiffTest, EqualSignaturesAreUnchanged)
{
    const auto difference = engineDiff().compare(blank(), blank());
    EXPECT_EQ(difference, (ScreenDifference { 0, {}, 0, 0, false, false }));
}

TEST(ScreenDiffTest, CellThresholdIsExclusive)
{
    const ScreenDiff diff { ScreenDiff::Options { 10, {}, false, 0 } };
    EXPECT_FALSE(diff.compare(blank(), changed(blank(), 5, 5, 6, 6, 10)).isChanged);
    const auto above = diff.compare(blank(), changed(blank(), 5, 5, 6, 6, 11));
    EXPECT_TRUE(above.isChanged);
    EXPECT_EQ(above.maxDelta, 11);
    EXPECT_EQ(above.regions, (std::vector<Rect> { Rect { { 5.0 / W, 5.0 / H }, { 1.0 / W, 1.0 / H } } }));
}

TEST(ScreenDiffTest, DifferentGridsAreAFullChange)
{
    const auto other = ScreenSignature::make(72, 160, std::vector<std::uint8_t>(72 * 160, 100), {});
    EXPECT_EQ(engineDiff().compare(blank(), other), (ScreenDifference { 1, { Rect::unit }, 255, 0, true, true }));
    // A signature whose cells do not match its grid is never read by position.
    const ScreenSignature malformed { W, H, { 1, 2 }, {} };
    EXPECT_TRUE(engineDiff().compare(malformed, malformed).shapeChanged);
}

TEST(ScreenDiffTest, StatusBarClockAloneIsNoChange)
{
    const Rect strip = ScreenDiff::Options::statusBar(model::Platform::ios, 852);
    // The clock's digits flip in the first rows.
    const auto difference = engineDiff({ strip }).compare(blank(), changed(blank(), 30, 1, 40, 5, 120));
    EXPECT_FALSE(difference.isChanged);
    EXPECT_EQ(difference.maxDelta, 0);
    EXPECT_TRUE(difference.regions.empty());
    // A cell whose centre lies on the strip's lower edge counts as inside.
    const ScreenDiff edge { ScreenDiff::Options { 10, { Rect { { 0, 0 }, { 1, 1.5 / H } } }, false, 0 } };
    EXPECT_FALSE(edge.compare(blank(), changed(blank(), 3, 1, 4, 2)).isChanged);
    EXPECT_TRUE(edge.compare(blank(), changed(blank(), 3, 2, 4, 3)).isChanged);
}

TEST(ScreenDiffTest, CaretsAreDroppedButStillCountInMaxDelta)
{
    struct Case {
        const char* name;
        std::int64_t width, height;
        bool dropped;
    };
    for (const Case& c :
        std::vector<Case> { { "1x5 caret", 1, 5, true }, { "2x9 caret", 2, 9, true }, { "1x10 too tall", 1, 10, false },
            { "single cell", 1, 1, false }, { "3x9 too wide", 3, 9, false }, { "2x3 too squat", 2, 3, false } }) {
        const auto difference
            = engineDiff().compare(blank(), changed(blank(), 20, 40, 20 + c.width, 40 + c.height, 70));
        EXPECT_EQ(difference.ignoredCaretRegions, c.dropped ? 1 : 0) << c.name;
        EXPECT_EQ(difference.regions.size(), c.dropped ? 0u : 1u) << c.name;
        EXPECT_EQ(difference.maxDelta, 70) << c.name;
    }
    const ScreenDiff keepCarets { ScreenDiff::Options { 10, {}, false, 0.0004 } };
    EXPECT_TRUE(keepCarets.compare(blank(), changed(blank(), 20, 40, 21, 45)).isChanged);
}

TEST(ScreenDiffTest, RegionsGrowThroughCornersAndListLargestFirst)
{
    auto other = changed(blank(), 10, 10, 11, 11); // touches the next one at a corner
    other = changed(other, 11, 11, 12, 12);
    other = changed(other, 0, 100, 6, 104); // larger, found later
    other = changed(other, 60, 60, 61, 61); // single, found before the larger one
    const auto difference = ScreenDiff { ScreenDiff::Options { 10, {}, false, 0 } }.compare(blank(), other);
    ASSERT_EQ(difference.regions.size(), 3u);
    EXPECT_EQ(difference.regions[0], (Rect { { 0, 100.0 / H }, { 6.0 / W, 4.0 / H } }));
    EXPECT_EQ(difference.regions[1], (Rect { { 10.0 / W, 10.0 / H }, { 2.0 / W, 2.0 / H } }));
    EXPECT_EQ(difference.regions[2], (Rect { { 60.0 / W, 60.0 / H }, { 1.0 / W, 1.0 / H } }));
    EXPECT_DOUBLE_EQ(difference.changedFraction, 27.0 / (W * H));
}

TEST(ScreenDiffTest, SmallChangesBelowTheMinimumAreListedButNotChanged)
{
    const auto other = changed(blank(), 5, 50, 9, 51); // 4 of 11232 cells, 0.00036
    auto difference = engineDiff().compare(blank(), other);
    EXPECT_EQ(difference.regions.size(), 1u);
    EXPECT_FALSE(difference.isChanged);
    const ScreenDiff anyChange { ScreenDiff::Options { 10, {}, true, 0 } };
    EXPECT_TRUE(anyChange.compare(blank(), other).isChanged);
    EXPECT_FALSE(anyChange.compare(blank(), blank()).isChanged);
}

TEST(ScreenDiffTest, StatusBarStripFollowsPlatformAndHeight)
{
    struct Case {
        std::optional<model::Platform> platform;
        std::optional<double> height;
        double expected;
    };
    for (const Case& c :
        std::vector<Case> { { model::Platform::ios, 852, 59.0 / 852 }, { model::Platform::ios, 667, 20.0 / 667 },
            { model::Platform::android, 800, 0.05 }, { std::nullopt, 800, 0.0625 },
            { model::Platform::android, 100, 0.1 }, { model::Platform::ios, std::nullopt, 0.06 },
            { std::nullopt, std::nullopt, 0.06 }, { model::Platform::android, 0.5, 0.1 } }) {
        const Rect strip = ScreenDiff::Options::statusBar(c.platform, c.height);
        EXPECT_DOUBLE_EQ(strip.size.height, c.expected);
        EXPECT_EQ(strip.origin, (model::Point { 0, 0 }));
        EXPECT_EQ(strip.size.width, 1);
    }
}

TEST(ScreenDiffTest, ClearlyChangedDecodesBothPictures)
{
    using testing::Colour;
    auto first = testing::filledBitmap(90, 180, Colour { 240, 240, 240 });
    auto second = testing::filledBitmap(90, 180, Colour { 240, 240, 240 });
    testing::fillRect(*second, 0, 60, 90, 120, Colour { 0, 0, 0 });
    const auto a = testing::encodePNG(*first);
    const auto b = testing::encodePNG(*second);
    const Rect strip = ScreenDiff::Options::statusBar(std::nullopt, std::nullopt);
    EXPECT_EQ(ScreenDiff::clearlyChanged(a, a, strip, 0.01), false);
    EXPECT_EQ(ScreenDiff::clearlyChanged(a, b, strip, 0.01), true);
    EXPECT_EQ(ScreenDiff::clearlyChanged(a, b, strip, 0.5), false);
    EXPECT_EQ(ScreenDiff::clearlyChanged(a, { 1, 2, 3 }, strip, 0.01), std::nullopt);
    const auto wide = testing::encodePNG(*testing::filledBitmap(90, 100, Colour { 240, 240, 240 }));
    EXPECT_EQ(ScreenDiff::clearlyChanged(a, wide, strip, 0.99), true);
}

TEST(ScreenDiffTest, OptionsAndDifferencesCodeAsJSON)
{
    const ScreenDiff::Options options { 10, { Rect::unit }, true, 0.0004 };
    const platform::JSON json = options;
    EXPECT_EQ(json.get<ScreenDiff::Options>(), options);
    const ScreenDifference difference { 0.5, { Rect::unit }, 30, 1, false, true };
    EXPECT_EQ(platform::JSON(difference).get<ScreenDifference>(), difference);
}

TEST(StabilityDetectorTest, StableOnceUnchangedForTheRequiredTime)
{
    StabilityDetector detector(300ms, engineDiff());
    const HostTime t0 { 1'000'000'000 };
    EXPECT_EQ(detector.add(blank(100, t0)), StabilityState::changing(t0));
    EXPECT_EQ(detector.add(blank(100), t0.advanced(100ms)), StabilityState::changing(t0));
    EXPECT_EQ(detector.add(blank(100), t0.advanced(300ms)), StabilityState::stable(t0));
    // Earlier than the last change: still changing, the old time kept.
    EXPECT_EQ(detector.add(blank(100), HostTime { 1 }), StabilityState::changing(t0));
    // A real change restarts the period at its own time.
    const auto moved = changed(blank(), 0, 60, 72, 90);
    EXPECT_EQ(detector.add(moved, t0.advanced(400ms)), StabilityState::changing(t0.advanced(400ms)));
    EXPECT_EQ(detector.anchor(), moved);
    detector.reset();
    EXPECT_FALSE(detector.anchor().has_value());
    EXPECT_FALSE(detector.lastChange().has_value());
}

TEST(StabilityDetectorTest, ComparesWithTheAnchorSoCreepingChangesAddUp)
{
    StabilityDetector detector(1s, ScreenDiff { ScreenDiff::Options { 10, {}, false, 0 } });
    const HostTime t0 { 5 };
    detector.add(blank(100), t0);
    // Each step moves 6 luminance levels: below the threshold against the previous one, above it by the second.
    EXPECT_EQ(detector.add(blank(106), t0.advanced(2s)), StabilityState::stable(t0));
    EXPECT_EQ(detector.add(blank(112), t0.advanced(3s)), StabilityState::changing(t0.advanced(3s)));
}

TEST(StabilityDetectorTest, ZeroDurationIsStableFromTheFirstSignature)
{
    StabilityDetector detector(0s, engineDiff());
    EXPECT_EQ(detector.add(blank(100, HostTime { 9 })), StabilityState::stable(HostTime { 9 }));
    EXPECT_TRUE(detector.add(blank(100), HostTime { 2 }).isStable() == false);
}

} // namespace
} // namespace pexil::vision
