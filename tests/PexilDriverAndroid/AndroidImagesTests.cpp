#include "PexilADB/ADBClient.h"
#include "PexilADB/TCPConnector.h"
#include "PexilDriverAndroid/AndroidImages.h"
#include "PexilModel/PexilError.h"
#include "support/FakePhone.h"
#include "support/Polling.h"

#include <gtest/gtest.h>

namespace pexil::driverandroid {
namespace {

using AndroidImages::Image;
using driverkit::ImageFormat;
using driverkit::ScreenshotOptions;

Image gradient(std::size_t width, std::size_t height)
{
    Image image { width, height, platform::Bytes(width * height * 4) };
    for (std::size_t y = 0; y < height; ++y)
        for (std::size_t x = 0; x < width; ++x) {
            std::uint8_t* px = image.bgra.data() + (y * width + x) * 4;
            px[0] = static_cast<std::uint8_t>(x);
            px[1] = static_cast<std::uint8_t>(y);
            px[2] = 200;
            px[3] = 255;
        }
    return image;
}

template <typename F> model::PexilError refusal(F&& call)
{
    try {
        call();
    } catch (const model::PexilError& error) {
        return error;
    }
    ADD_FAILURE() << "no refusal";
    return {};
}

TEST(AndroidImages, ScalesToTheLongestEdgeAndKeepsFullSizePNGsUnchanged)
{
    const platform::Bytes png = AndroidImages::encode(gradient(1080, 2400), { ImageFormat::png });
    const auto half = AndroidImages::transcode(png, ImageFormat::png, { ImageFormat::png, 1200 });
    EXPECT_EQ(half.width, 540);
    EXPECT_EQ(half.height, 1200);
    const auto decoded = AndroidImages::decode(half.data);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->width, 540u);
    EXPECT_EQ(decoded->height, 1200u);
    for (const std::optional<std::int64_t> edge : { std::optional<std::int64_t>(), std::optional<std::int64_t>(0),
             std::optional<std::int64_t>(2400), std::optional<std::int64_t>(5000) }) {
        const auto same = AndroidImages::transcode(png, ImageFormat::png, { ImageFormat::png, edge });
        EXPECT_EQ(same.data, png);
        EXPECT_EQ(same.height, 2400);
    }
    const auto thin = AndroidImages::transcode(
        AndroidImages::encode(gradient(4000, 3), { ImageFormat::png }), ImageFormat::png, { ImageFormat::png, 100 });
    EXPECT_EQ(thin.width, 100);
    EXPECT_EQ(thin.height, 1);
}

TEST(AndroidImages, ReencodesLossyFormats)
{
    const platform::Bytes png = AndroidImages::encode(gradient(64, 48), { ImageFormat::png });
    const auto jpeg = AndroidImages::transcode(png, ImageFormat::png, { ImageFormat::jpeg });
    EXPECT_EQ(jpeg.data[0], 0xFF);
    EXPECT_EQ(jpeg.data[1], 0xD8);
    const auto again = AndroidImages::transcode(jpeg.data, ImageFormat::jpeg, { ImageFormat::jpeg, std::nullopt, 0.3 });
    EXPECT_NE(again.data, jpeg.data);
    const auto pixels = AndroidImages::decode(jpeg.data);
    ASSERT_TRUE(pixels);
    EXPECT_NEAR(pixels->bgra[(10 * 64 + 20) * 4 + 2], 200, 12);
    try {
        const auto heic = AndroidImages::transcode(png, ImageFormat::png, { ImageFormat::heic });
        EXPECT_EQ(heic.width, 64);
    } catch (const model::PexilError& error) {
        EXPECT_EQ(error.code, model::PexilErrorCode::capabilityUnsupported);
        EXPECT_EQ(error.message, "this Mac cannot encode heic");
    }
}

TEST(AndroidImages, RefusesWhatIsNoPicture)
{
    for (const platform::Bytes& junk : { platform::Bytes {}, platform::bytesFromString("not an image at all"),
             platform::Bytes { 0x89, 'P', 'N', 'G', 0, 0, 0, 0 }, platform::Bytes { 0xFF, 0xD8, 0xFF, 0 } }) {
        const auto error = refusal([&] { AndroidImages::transcode(junk, ImageFormat::png, { ImageFormat::png }); });
        EXPECT_EQ(error.code, model::PexilErrorCode::actionFailed);
        EXPECT_EQ(error.message, "the device sent a screenshot this Mac cannot decode");
        EXPECT_EQ(AndroidImages::pixelBuffer(junk), nullptr);
    }
    // A damaged PNG header is refused.
    platform::Bytes huge = AndroidImages::encode(gradient(2, 2), { ImageFormat::png });
    const std::uint8_t dimensions[] = { 0, 0x01, 0, 0, 0, 0x01, 0, 0 };
    std::copy(std::begin(dimensions), std::end(dimensions), huge.begin() + 16);
    EXPECT_EQ(AndroidImages::decode(huge), std::nullopt);
    const auto buffer = AndroidImages::pixelBuffer(AndroidImages::encode(gradient(3, 2), { ImageFormat::png }));
    ASSERT_NE(buffer, nullptr);
    EXPECT_TRUE(buffer->hasConsistentLayout());
    EXPECT_EQ(buffer->data[(1 * 3 + 2) * 4 + 0], 2);
}

TEST(AndroidImages, AScreencapFromThePhoneComesBackAsAPNGOfTheAskedSize)
{
    if (!testsupport::AdbServer::available())
        GTEST_SKIP() << "adb is not installed";
    testsupport::FakePhone phone;
    const platform::Bytes screen = AndroidImages::encode(gradient(1080, 2400), { ImageFormat::png });
    phone.respond("screencap -p", { std::string(screen.begin(), screen.end()), "", 0 });
    testsupport::AdbServer server;
    const adb::ADBClient client(
        std::make_shared<adb::TCPConnector>("127.0.0.1", server.port(), std::chrono::seconds(5)));
    server.attach(phone);
    testsupport::waitFor([&] {
        for (const adb::ADBDevice& device : client.devices())
            if (device.serial == phone.serial() && device.state == adb::ADBDevice::State("device"))
                return true;
        return false;
    });
    const platform::Bytes captured = client.exec(phone.serial(), "screencap -p");
    EXPECT_EQ(captured, screen);
    const auto shot = AndroidImages::transcode(captured, ImageFormat::png, { ImageFormat::png, 1200 });
    const auto decoded = AndroidImages::decode(shot.data);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->width, 540u);
    EXPECT_EQ(decoded->height, 1200u);
    EXPECT_EQ(platform::Bytes(shot.data.begin(), shot.data.begin() + 4), (platform::Bytes { 0x89, 'P', 'N', 'G' }));
}

} // namespace
} // namespace pexil::driverandroid

// The HEVC encoder behind HEIC keeps two allocations of its own for the life of the process.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libx265.so\n";
}
