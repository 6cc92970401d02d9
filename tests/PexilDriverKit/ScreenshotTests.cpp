#include "PexilDriverKit/Screenshot.h"
#include "support/JSONTesting.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <string_view>

namespace pexil::driverkit {
namespace {

using testsupport::decodingError;

using platform::decodeJSON;
using platform::DecodingError;
using platform::JSON;
using Kind = DecodingError::Kind;
using model::DisplayInfo;
using model::HostTime;
using model::Orientation;
using model::Size;

const DisplayInfo phone { Size { 1179, 2556 }, Size { 393, 852 }, 3, Orientation::portrait, std::nullopt };

TEST(Screenshot, ImageFormatIsItsExactRawValue)
{
    EXPECT_EQ(JSON(ImageFormat::heic).dump(), R"("heic")");
    EXPECT_EQ(decodeJSON<ImageFormat>(R"("jpeg")"), ImageFormat::jpeg);
    const auto error = decodingError([] { (void)decodeJSON<ImageFormat>(R"("PNG")"); });
    EXPECT_EQ(error.kind(), Kind::dataCorrupted);
    EXPECT_EQ(ImageFormatRawValues.cases().size(), 3u);
    EXPECT_EQ(ImageFormatRawValues.cases()[0].second, "png");
}

TEST(Screenshot, OptionsWriteOnlyWhatIsPresent)
{
    const ScreenshotOptions png { ImageFormat::png, std::nullopt, std::nullopt };
    EXPECT_EQ(JSON(png).dump(), R"({"format":"png"})");
    const ScreenshotOptions jpeg { ImageFormat::jpeg, 1344, 0.5 };
    EXPECT_EQ(JSON(jpeg).dump(), R"({"format":"jpeg","maxLongEdge":1344,"quality":0.5})");
    EXPECT_EQ(decodeJSON<ScreenshotOptions>(JSON(jpeg).dump()), jpeg);
    EXPECT_EQ(std::hash<ScreenshotOptions> {}(decodeJSON<ScreenshotOptions>(JSON(jpeg).dump())),
        std::hash<ScreenshotOptions> {}(jpeg));

    const auto read = decodeJSON<ScreenshotOptions>(R"({"format":"jpeg","quality":0.5,"other":true})");
    EXPECT_EQ(read, (ScreenshotOptions { ImageFormat::jpeg, std::nullopt, 0.5 }));

    const auto missing = decodingError([] { (void)decodeJSON<ScreenshotOptions>(R"({"maxLongEdge":100})"); });
    EXPECT_EQ(missing.kind(), Kind::keyNotFound);
    EXPECT_EQ(missing.pathString(), "format");
    const auto fractional
        = decodingError([] { (void)decodeJSON<ScreenshotOptions>(R"({"format":"png","maxLongEdge":10.5})"); });
    EXPECT_EQ(fractional.pathString(), "maxLongEdge");
}

TEST(Screenshot, LossyQualityDefaultsToPointEight)
{
    EXPECT_EQ((ScreenshotOptions { ImageFormat::jpeg, std::nullopt, std::nullopt }).lossyQuality(), 0.8);
    EXPECT_EQ((ScreenshotOptions { ImageFormat::heic, std::nullopt, 0.3 }).lossyQuality(), 0.3);
}

struct ScalingCase {
    Size taken;
    std::optional<std::int64_t> maxLongEdge;
    std::optional<Size> scaled;
};

const ScalingCase scalingCases[] = {
    { Size { 1179, 2556 }, 1344, Size { 620, 1344 } },
    { Size { 2556, 1179 }, 1344, Size { 1344, 620 } },
    { Size { 1179, 2556 }, 4000, std::nullopt },
    { Size { 1179, 2556 }, 2556, std::nullopt },
    { Size { 1179, 2556 }, std::nullopt, std::nullopt },
    { Size { 1179, 2556 }, 0, std::nullopt },
    { Size { 1179, 2556 }, -5, std::nullopt },
    { Size { 1000, 1000 }, 500, Size { 500, 500 } },
    { Size { 1, 1000 }, 10, Size { 1, 10 } },
};

TEST(Screenshot, ScalingKeepsTheAspectRatioWithTheLongerSideAtTheBound)
{
    for (const auto& c : scalingCases) {
        const ScreenshotOptions options { ImageFormat::png, c.maxLongEdge, std::nullopt };
        EXPECT_EQ(options.scaledPixelSize(c.taken), c.scaled)
            << c.taken.width << "x" << c.taken.height << " bound " << c.maxLongEdge.value_or(-1);
    }
}

TEST(Screenshot, EqualityCoversTheImageBytes)
{
    const Screenshot shot { "shot_abcdefghijkl", HostTime { 42 }, phone, ImageFormat::png, Size { 1179, 2556 },
        platform::bytesFromString("\x89PNG") };
    Screenshot other = shot;
    EXPECT_EQ(other, shot);
    EXPECT_EQ(std::hash<Screenshot> {}(other), std::hash<Screenshot> {}(shot));
    other.data.push_back(0);
    EXPECT_NE(other, shot);
}

TEST(Screenshot, FrameCopiesShareOnePixelBuffer)
{
    auto buffer = std::make_shared<PixelBuffer>(PixelBuffer { 2, 1, 8, platform::Bytes(8, 0xff) });
    const PixelBuffer* pixels = buffer.get();
    std::weak_ptr<const PixelBuffer> watch = buffer;
    auto frame = std::make_unique<Frame>(Frame { 7, HostTime { 100 }, phone, std::move(buffer) });
    Frame copy = *frame;
    EXPECT_EQ(copy.pixelBuffer.get(), pixels);
    frame.reset();
    EXPECT_FALSE(watch.expired()); // the copy still holds it
    copy.pixelBuffer.reset();
    EXPECT_TRUE(watch.expired());
}

struct LayoutCase {
    std::size_t width;
    std::size_t height;
    std::size_t bytesPerRow;
    std::size_t dataSize;
    bool consistent;
};

const LayoutCase layoutCases[] = {
    { 2, 2, 8, 16, true },
    { 2, 2, 12, 24, true }, // padded rows
    { 0, 0, 0, 0, true },
    { 3, 2, 8, 16, false }, // a row is wider than its stride
    { 2, 2, 8, 15, false }, // the last row is cut short
    { 2, 3, 8, 16, false },
    // Products that would wrap around must not pass.
    { 1, std::numeric_limits<std::size_t>::max() / 2 + 2, 4, 8, false },
    { std::numeric_limits<std::size_t>::max() / 2, 1, 8, 8, false },
};

TEST(Screenshot, PixelBufferLayoutMustFitItsData)
{
    for (const auto& c : layoutCases) {
        const PixelBuffer buffer { c.width, c.height, c.bytesPerRow, platform::Bytes(c.dataSize) };
        EXPECT_EQ(buffer.hasConsistentLayout(), c.consistent)
            << c.width << "x" << c.height << " stride " << c.bytesPerRow << " data " << c.dataSize;
    }
}

} // namespace
} // namespace pexil::driverkit
