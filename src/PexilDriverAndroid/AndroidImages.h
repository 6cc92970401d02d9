#pragma once

#include "PexilDriverKit/Screenshot.h"
#include "PexilPlatform/Bytes.h"

#include <memory>
#include <optional>

namespace pexil::driverandroid {

/// Device pictures into what callers asked for.
namespace AndroidImages {

struct Encoded {
    platform::Bytes data;
    double width = 0;
    double height = 0;
};

/// A decoded picture: BGRA, premultiplied alpha, rows packed.
struct Image {
    std::size_t width = 0;
    std::size_t height = 0;
    platform::Bytes bgra;
};

/// The largest picture decoded, in pixels; a header claiming more is refused rather than allocated.
inline constexpr std::size_t maxPixels = 64 * 1024 * 1024;

/// PNG, JPEG or HEIC bytes decoded; nothing when they are none of these or too large.
std::optional<Image> decode(const platform::Bytes& data);
/// PexilError CAPABILITY_UNSUPPORTED "this Mac cannot encode <format>" or INTERNAL "could not encode <format>".
platform::Bytes encode(const Image& image, const driverkit::ScreenshotOptions& options);
/// Decodes, scales to the longest-edge limit and encodes; a full-size PNG asked for as PNG comes back unchanged.
Encoded transcode(const platform::Bytes& data, driverkit::ImageFormat from, const driverkit::ScreenshotOptions& to);
std::shared_ptr<const driverkit::PixelBuffer> pixelBuffer(const platform::Bytes& data);
/// Area-averaged down (or nearest up) to the target size.
Image scaled(const Image& image, std::size_t width, std::size_t height);

} // namespace AndroidImages

} // namespace pexil::driverandroid
