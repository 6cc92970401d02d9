#include "PexilVision/ScreenSignature.h"

#include "Pictures.h"

#include "PexilDriverKit/Screenshot.h"
#include "PexilModel/PexilError.h"

#include <gtest/gtest.h>

namespace pexil::vision {
namespace {

using testing::Colour;

TEST(ScreenSignatureTest, GridSizeFollowsThePictureProportions)
{
    struct Case {
        std::size_t width, height;
        std::int64_t requested, gridWidth, gridHeight;
    };
    for (const Case& c :
        std::vector<Case> { { 1179, 2556, 72, 72, 156 }, { 1080, 2400, 72, 72, 160 }, { 30, 10, 72, 30, 10 },
            { 2, 2, 72, 4, 4 }, { 100, 10, 72, 72, 7 }, { 400, 20, 72, 72, 4 }, { 50, 50, 0, 4, 4 } }) {
        const auto signature = ScreenSignature::fromImage(
            testing::imageOf(testing::filledBitmap(c.width, c.height, Colour {})), c.requested);
        EXPECT_EQ(signature.gridWidth, c.gridWidth) << c.width << "x" << c.height;
        EXPECT_EQ(signature.gridHeight, c.gridHeight) << c.width << "x" << c.height;
        EXPECT_EQ(signature.cells.size(), static_cast<std::size_t>(c.gridWidth * c.gridHeight));
    }
}

TEST(ScreenSignatureTest, TinyPictureFillsOnlyTheCellsItsSamplesHit)
{
    const auto signature
        = ScreenSignature::fromImage(testing::imageOf(testing::filledBitmap(2, 2, Colour { 255, 255, 255 })));
    ASSERT_EQ(signature.cells.size(), 16u);
    for (std::int64_t row = 0; row < 4; ++row)
        for (std::int64_t column = 0; column < 4; ++column)
            EXPECT_EQ(signature.cells[static_cast<std::size_t>(row * 4 + column)],
                (row % 2 == 0 && column % 2 == 0) ? 255 : 0)
                << row << "," << column;
}

TEST(ScreenSignatureTest, LuminanceUsesTruncatedBT601Weights)
{
    auto bitmap = testing::filledBitmap(8, 8, Colour { 255, 0, 0 });
    testing::fillRect(*bitmap, 4, 0, 8, 8, Colour { 10, 200, 30 });
    const auto signature = ScreenSignature::fromImage(testing::imageOf(bitmap), 4);
    EXPECT_EQ(signature.cells[0], 76); // 299 * 255 / 1000
    EXPECT_EQ(signature.cells[3], 123); // (2990 + 117400 + 3420) / 1000
}

TEST(ScreenSignatureTest, FramesAreReadInPlaceLikeTheirPicture)
{
    auto bitmap = testing::filledBitmap(90, 160, Colour { 20, 40, 60 });
    testing::fillRect(*bitmap, 10, 30, 70, 90, Colour { 240, 200, 10 });
    auto buffer = std::make_shared<driverkit::PixelBuffer>();
    buffer->width = 90;
    buffer->height = 160;
    buffer->bytesPerRow = 90 * 4 + 8; // padded rows
    buffer->data.resize(buffer->bytesPerRow * 160);
    for (std::size_t y = 0; y < 160; ++y)
        for (std::size_t x = 0; x < 90; ++x) {
            const auto* rgb = bitmap->pixel(x, y);
            auto* bgra = buffer->data.data() + y * buffer->bytesPerRow + x * 4;
            bgra[0] = rgb[2], bgra[1] = rgb[1], bgra[2] = rgb[0], bgra[3] = 255;
        }
    const driverkit::Frame frame { 1, model::HostTime { 42 }, {}, buffer };
    const auto fromFrame = ScreenSignature::fromFrame(frame, 72);
    auto fromImage = ScreenSignature::fromImage(testing::imageOf(bitmap), 72);
    fromImage.capturedAt = model::HostTime { 42 };
    EXPECT_EQ(fromFrame, fromImage);

    driverkit::Frame empty { 3, {}, {}, nullptr };
    EXPECT_THROW(ScreenSignature::fromFrame(empty), model::PexilError);
}

TEST(ScreenSignatureTest, HashOfAUniformPictureIsZeroAndOfAGradientIsSet)
{
    const auto uniform
        = ScreenSignature::fromImage(testing::imageOf(testing::filledBitmap(90, 160, Colour { 90, 90, 90 })));
    EXPECT_EQ(uniform.hash64(), 0u);
    EXPECT_EQ(uniform.fingerprint(), "0000000000000000");

    // Darker to the right in every bucket row: all 64 bits set.
    std::vector<std::uint8_t> cells(18 * 8);
    for (std::size_t i = 0; i < cells.size(); ++i)
        cells[i] = static_cast<std::uint8_t>(250 - (i % 18) * 10);
    const auto gradient = ScreenSignature::make(18, 8, cells, {});
    EXPECT_EQ(gradient.fingerprint(), "ffffffffffffffff");
    // Only the top bucket row darkens to the right: the lowest byte.
    std::vector<std::uint8_t> top(18 * 8, 100);
    for (std::size_t c = 0; c < 18; ++c)
        top[c] = static_cast<std::uint8_t>(250 - c * 10);
    EXPECT_EQ(ScreenSignature::make(18, 8, top, {}).fingerprint(), "00000000000000ff");
}

TEST(ScreenSignatureTest, MismatchedGridsAreRefusedWhenMadeOrDecoded)
{
    EXPECT_THROW(ScreenSignature::make(2, 2, { 1, 2, 3 }, {}), model::PexilError);
    EXPECT_THROW(ScreenSignature::make(0, 0, {}, {}), model::PexilError);
    EXPECT_EQ((ScreenSignature { 3, 3, { 1 }, {} }).hash64(), 0u);

    const auto signature = ScreenSignature::make(2, 1, { 0, 255 }, model::HostTime { 3 });
    const platform::JSON json = signature;
    EXPECT_EQ(json.dump(), R"({"gridWidth":2,"gridHeight":1,"cells":[0,255],"capturedAt":{"nanoseconds":3}})");
    EXPECT_EQ(json.get<ScreenSignature>(), signature);
    auto broken = json;
    broken["gridHeight"] = 5;
    EXPECT_THROW(broken.get<ScreenSignature>(), platform::DecodingError);
    broken = json;
    broken.erase("capturedAt");
    EXPECT_THROW(broken.get<ScreenSignature>(), platform::DecodingError);
}

} // namespace
} // namespace pexil::vision
