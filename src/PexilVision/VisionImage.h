#pragma once

// One decoded picture for vision work, with when it was taken and the display it shows.

#include "PexilModel/Geometry.h"
#include "PexilModel/HostTime.h"
#include "PexilPlatform/Bytes.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace pexil::driverkit {
struct Frame;
}

namespace pexil::vision {

/// A decoded picture in 8-bit sRGB: four bytes a pixel (red, green, blue, then one unused byte), rows top to
/// bottom without padding.
struct Bitmap {
    static constexpr std::size_t bytesPerPixel = 4;

    std::size_t width = 0;
    std::size_t height = 0;
    std::vector<std::uint8_t> pixels;

    std::size_t bytesPerRow() const noexcept { return width * bytesPerPixel; }
    const std::uint8_t* pixel(std::size_t x, std::size_t y) const noexcept
    {
        return pixels.data() + y * bytesPerRow() + x * bytesPerPixel;
    }
};

/// The largest picture decoded: larger ones are refused before any pixel memory is taken.
inline constexpr std::size_t maxDecodedSide = 16'384;
inline constexpr std::size_t maxDecodedPixels = 64ULL * 1024 * 1024;

/// One picture for vision work. Copies share the decoded pixels.
struct VisionImage {
    std::shared_ptr<const Bitmap> cgImage;
    model::HostTime capturedAt;
    std::optional<model::DisplayInfo> display;

    /// Decodes PNG, JPEG or HEIC bytes (the first image). Throws `PexilError` `invalidRequest` when the bytes are not
    /// a picture, are cut short or describe a picture of zero or too large a size.
    static VisionImage decode(
        const platform::Bytes& data, model::HostTime capturedAt, std::optional<model::DisplayInfo> display);
    /// A picture of a live frame's pixels. Throws `PexilError` `capabilityUnsupported` when the frame has no pixel
    /// buffer or its buffer cannot be read.
    static VisionImage fromFrame(const driverkit::Frame& frame);

    std::size_t pixelWidth() const noexcept { return cgImage ? cgImage->width : 0; }
    std::size_t pixelHeight() const noexcept { return cgImage ? cgImage->height : 0; }

    /// Pixels per point: from the display when it has a positive point size, else the shorter pixel side over 393,
    /// at least 1.
    double pixelsPerPoint() const noexcept;
};

} // namespace pexil::vision
