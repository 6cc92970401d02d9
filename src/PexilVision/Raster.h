#pragma once

// Small pixel rasters of pictures, their colour statistics, and the colour value of picture work.

#include "PexilModel/Geometry.h"
#include "PexilPlatform/Hash.h"
#include "PexilPlatform/JSON.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace pexil::vision {

struct Bitmap;

/// An 8-bit sRGB colour.
struct RGB {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;

    /// The largest channel difference, 0 to 255.
    std::int64_t distance(const RGB& other) const noexcept;
    /// BT.601 luminance, 0 to 1.
    double luminance() const noexcept;
    /// Largest minus smallest channel, 0 to 1.
    double chroma() const noexcept;
    /// Hue in degrees, 0 up to 360; 0 for greys.
    double hue() const noexcept;
    /// "white", "black", "gray", "red", "orange", "yellow", "green", "teal", "blue", "purple" or "pink".
    std::string name() const;
    /// "#RRGGBB" in upper-case hexadecimal.
    std::string description() const;

    static auto codingKeys()
    {
        return std::tuple { platform::field("r", &RGB::r), platform::field("g", &RGB::g),
            platform::field("b", &RGB::b) };
    }
    bool operator==(const RGB&) const = default;
};

void to_json(platform::JSON& json, const RGB& colour);
void from_json(const platform::JSON& json, RGB& colour);

/// Inclusive pixel bounds of a rectangle on a raster.
struct PixelRect {
    std::int64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool operator==(const PixelRect&) const = default;
};

/// A picture drawn at a chosen size into red, green, blue triplets, rows top to bottom.
struct Raster {
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::vector<std::uint8_t> pixels;

    /// The picture scaled to exactly max(1, width) x max(1, height) pixels. Throws `PexilError` `internalError` for a
    /// picture without pixels.
    static Raster make(const Bitmap& image, std::int64_t width, std::int64_t height);
    /// The picture at `toWidth` pixels wide, never wider than the picture, keeping its proportions.
    static Raster scaled(const Bitmap& image, std::int64_t toWidth);

    RGB pixel(std::int64_t x, std::int64_t y) const noexcept
    {
        const auto* p = pixels.data() + (y * width + x) * 3;
        return RGB { p[0], p[1], p[2] };
    }

    /// The pixels a normalized rectangle covers, at least one, pressed inside the raster.
    PixelRect pixelRect(const model::Rect& rect) const noexcept;

    /// Per-channel medians, the upper middle value for even counts; none for an empty list.
    static std::optional<RGB> median(std::vector<RGB> colours);
    /// Per-channel medians (the lower middle value) of every `step`-th pixel of every `step`-th row that `accept`
    /// admits.
    std::optional<RGB> medianColor(const model::Rect& rect, std::int64_t step = 1,
        const std::function<bool(std::int64_t x, std::int64_t y)>& accept = {}) const;
    /// The median colour of the ring `margin` pixels outside the rectangle.
    std::optional<RGB> surroundColor(const model::Rect& rect, std::int64_t margin) const;
    /// The median colour of the pixels at least 70% as far from `background` as the farthest one.
    std::optional<RGB> inkColor(const model::Rect& rect, const RGB& background) const;

    bool operator==(const Raster&) const = default;
};

} // namespace pexil::vision

template <> struct std::hash<pexil::vision::RGB> {
    std::size_t operator()(const pexil::vision::RGB& c) const noexcept
    {
        return pexil::platform::hashValues(c.r, c.g, c.b);
    }
};
