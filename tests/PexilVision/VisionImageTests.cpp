#include "PexilVision/VisionImage.h"

#include "Pictures.h"

#include "PexilDriverKit/Screenshot.h"
#include "PexilModel/PexilError.h"

#include <gtest/gtest.h>

namespace pexil::vision {
namespace {

using model::PexilError;
using model::PexilErrorCode;
using testing::Colour;

PexilErrorCode decodeFailure(const platform::Bytes& bytes, std::string* message = nullptr)
{
    try {
        VisionImage::decode(bytes, {}, std::nullopt);
    } catch (const PexilError& error) {
        if (message)
            *message = error.message;
        return error.code;
    }
    return PexilErrorCode::internalError;
}

TEST(VisionImageTest, DecodesPNGAndJPEGAtTheirPixelSize)
{
    auto bitmap = testing::filledBitmap(6, 4, Colour { 200, 10, 10 });
    const auto png = VisionImage::decode(testing::encodePNG(*bitmap), model::HostTime { 7 }, std::nullopt);
    EXPECT_EQ(png.pixelWidth(), 6u);
    EXPECT_EQ(png.pixelHeight(), 4u);
    EXPECT_EQ(png.capturedAt, model::HostTime { 7 });
    EXPECT_EQ(png.cgImage->pixel(3, 2)[0], 200);

    const auto jpeg = VisionImage::decode(testing::encodeJPEG(*bitmap), {}, std::nullopt);
    EXPECT_EQ(jpeg.pixelWidth(), 6u);
    EXPECT_NEAR(jpeg.cgImage->pixel(3, 2)[0], 200, 8);
}

TEST(VisionImageTest, RefusesWhatIsNotAWholePictureWithTheByteCount)
{
    auto bitmap = testing::filledBitmap(40, 30, Colour { 1, 2, 3 });
    testing::fillRect(*bitmap, 5, 5, 20, 20, Colour { 250, 250, 0 });
    auto png = testing::encodePNG(*bitmap);
    auto jpeg = testing::encodeJPEG(*bitmap);
    png.resize(png.size() / 2);
    jpeg.resize(jpeg.size() / 2);

    // A PNG header that claims a picture of 100000 x 100000 pixels: refused before any pixel memory is taken.
    auto huge = testing::encodePNG(*testing::filledBitmap(1, 1, Colour {}));
    for (int i = 16; i < 24; i += 4) {
        huge[i] = 0, huge[i + 1] = 0x01, huge[i + 2] = 0x86, huge[i + 3] = 0xA0;
    }

    const std::vector<std::pair<std::string, platform::Bytes>> cases {
        { "empty", {} },
        { "text", { 'h', 'e', 'l', 'l', 'o' } },
        { "cut PNG", png },
        { "cut JPEG", jpeg },
        { "absurd PNG size", huge },
        { "PNG signature only", { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n' } },
        { "JPEG marker only", { 0xFF, 0xD8, 0xFF } },
        { "HEIF brand only", { 0, 0, 0, 12, 'f', 't', 'y', 'p', 'h', 'e', 'i', 'c' } },
    };
    for (const auto& [name, bytes] : cases) {
        std::string message;
        EXPECT_EQ(decodeFailure(bytes, &message), PexilErrorCode::invalidRequest) << name;
        EXPECT_EQ(message, "vision could not decode the image data (" + std::to_string(bytes.size()) + " bytes)")
            << name;
    }
}

TEST(VisionImageTest, FramesBecomePicturesOrNameWhyNot)
{
    auto buffer = std::make_shared<driverkit::PixelBuffer>();
    buffer->width = 2;
    buffer->height = 1;
    buffer->bytesPerRow = 12;
    buffer->data = { 10, 20, 30, 255, 40, 50, 60, 255, 0, 0, 0, 0 };
    driverkit::Frame frame { 9, model::HostTime { 5 }, {}, buffer };
    const auto image = VisionImage::fromFrame(frame);
    EXPECT_EQ(image.capturedAt, model::HostTime { 5 });
    EXPECT_EQ(image.cgImage->pixel(1, 0)[0], 60);
    EXPECT_EQ(image.cgImage->pixel(1, 0)[2], 40);

    buffer->data.resize(4);
    try {
        VisionImage::fromFrame(frame);
        FAIL();
    } catch (const PexilError& error) {
        EXPECT_EQ(error.code, PexilErrorCode::capabilityUnsupported);
        EXPECT_EQ(error.message, "vision could not convert frame 9 (pixel format 1111970369, status -1)");
    }
    frame.pixelBuffer.reset();
    try {
        VisionImage::fromFrame(frame);
        FAIL();
    } catch (const PexilError& error) {
        EXPECT_EQ(error.message, "vision cannot read frame 9: its buffer is not a CVPixelBuffer or CGImage");
    }
}

TEST(VisionImageTest, PixelsPerPointFollowTheDisplayOrTheShorterSide)
{
    auto image = testing::imageOf(testing::filledBitmap(1179, 2556, Colour {}));
    EXPECT_DOUBLE_EQ(image.pixelsPerPoint(), 1179.0 / 393);
    image.display = model::DisplayInfo { {}, { 393, 852 }, 3 };
    EXPECT_DOUBLE_EQ(image.pixelsPerPoint(), 3);
    // A display turned the other way: the picture's width matches the display's height.
    image.display = model::DisplayInfo { {}, { 900, 400 }, 3 };
    EXPECT_DOUBLE_EQ(image.pixelsPerPoint(), 1179.0 / 400);
    EXPECT_DOUBLE_EQ(testing::imageOf(testing::filledBitmap(100, 50, Colour {})).pixelsPerPoint(), 1);
}

} // namespace
} // namespace pexil::vision
