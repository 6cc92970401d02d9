#pragma once

// Pictures of a device screen as they pass from a session to the engine: encoded stills (Screenshot, asked for
// with ScreenshotOptions) and decoded live frames (Frame), whose pixels are shared, never copied.

#include "PexilModel/Geometry.h"
#include "PexilModel/HostTime.h"
#include "PexilPlatform/Bytes.h"
#include "PexilPlatform/Hash.h"
#include "PexilPlatform/JSON.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace pexil::driverkit {

/// The encodings a still picture can have.
enum class ImageFormat { png, jpeg, heic };
PEXIL_RAW_VALUE_ENUM(
    ImageFormat, { ImageFormat::png, "png" }, { ImageFormat::jpeg, "jpeg" }, { ImageFormat::heic, "heic" })

/// What a caller asks of a picture. Every producer applies it alike: a picture whose longer side exceeds
/// `maxLongEdge` is scaled down to it keeping its aspect ratio; a PNG taken unscaled and asked as PNG is returned
/// byte for byte; anything else is encoded in `format`, the lossy formats at `lossyQuality()`.
struct ScreenshotOptions {
    /// The quality of a lossy encoding when the caller names none.
    static constexpr double defaultLossyQuality = 0.8;

    ImageFormat format = ImageFormat::png;
    /// Upper bound in pixels on the longer side of the returned picture; absent means no bound.
    std::optional<std::int64_t> maxLongEdge;
    /// Compression quality, 0 to 1, for jpeg and heic; ignored for png.
    std::optional<double> quality;

    /// The quality a jpeg or heic is written with: `quality`, else 0.8.
    double lossyQuality() const { return quality.value_or(defaultLossyQuality); }

    /// The pixel size a picture of `taken` pixels is scaled down to, or absent when it is kept as taken: no bound,
    /// a bound below 1 (taken as no bound), or a longer side not above the bound. The longer side becomes the
    /// bound; the other is rounded to whole pixels and is at least 1.
    std::optional<model::Size> scaledPixelSize(const model::Size& taken) const;

    bool operator==(const ScreenshotOptions&) const = default;
    static auto codingKeys()
    {
        return std::tuple { platform::field("format", &ScreenshotOptions::format),
            platform::field("maxLongEdge", &ScreenshotOptions::maxLongEdge),
            platform::field("quality", &ScreenshotOptions::quality) };
    }
};

void to_json(platform::JSON& json, const ScreenshotOptions& options);
void from_json(const platform::JSON& json, ScreenshotOptions& options);

/// One encoded picture of the screen. It has no JSON form: wires carry its parts in payloads of their own.
struct Screenshot {
    /// Unique among the pictures a session hands out; sessions begin it with "shot_".
    std::string id;
    /// When the picture was taken.
    model::HostTime capturedAt;
    /// The display as it was when the picture was taken.
    model::DisplayInfo display;
    /// The encoding of `data`.
    ImageFormat format = ImageFormat::png;
    /// Pixel size of the encoded image; smaller than the display's pixel size when scaled down.
    model::Size imageSize;
    /// The complete encoded image file.
    platform::Bytes data;

    bool operator==(const Screenshot&) const = default;
};

/// A decoded picture in memory: 32-bit BGRA pixels (blue, green, red, alpha bytes), rows top to bottom, each row
/// starting `bytesPerRow` bytes after the previous one (rows may be padded).
struct PixelBuffer {
    static constexpr std::size_t bytesPerPixel = 4;

    std::size_t width = 0;
    std::size_t height = 0;
    std::size_t bytesPerRow = 0;
    platform::Bytes data;

    /// Whether a row of `width` pixels fits in `bytesPerRow` and `data` holds `height` whole rows. A consumer checks
    /// this before it reads pixels, so that a malformed buffer is refused rather than read past its end.
    bool hasConsistentLayout() const noexcept;
};

/// One picture of a live stream. Copies share the one pixel buffer, which lives as long as the last copy.
struct Frame {
    /// Position of the frame in the stream it came from.
    std::uint64_t sequence = 0;
    /// Presentation time of the frame.
    model::HostTime presentedAt;
    /// The display the frame was made for.
    model::DisplayInfo display;
    std::shared_ptr<const PixelBuffer> pixelBuffer;
};

} // namespace pexil::driverkit

template <> struct std::hash<pexil::driverkit::ScreenshotOptions> {
    std::size_t operator()(const pexil::driverkit::ScreenshotOptions& options) const noexcept
    {
        return pexil::platform::hashValues(options.format, options.maxLongEdge, options.quality);
    }
};

template <> struct std::hash<pexil::driverkit::Screenshot> {
    std::size_t operator()(const pexil::driverkit::Screenshot& shot) const noexcept
    {
        return pexil::platform::hashValues(
            shot.id, shot.capturedAt, shot.display, shot.format, shot.imageSize, shot.data);
    }
};
