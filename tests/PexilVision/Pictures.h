#pragma once

// Small pictures drawn and encoded by the tests themselves.

#include "PexilPlatform/Bytes.h"
#include "PexilVision/VisionImage.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace pexil::vision::testing {

struct Colour {
    std::uint8_t red = 0, green = 0, blue = 0;
};

/// A bitmap of one colour.
inline std::shared_ptr<Bitmap> filledBitmap(std::size_t width, std::size_t height, Colour colour)
{
    auto bitmap = std::make_shared<Bitmap>();
    bitmap->width = width;
    bitmap->height = height;
    bitmap->pixels.resize(width * height * 4);
    for (std::size_t i = 0; i < bitmap->pixels.size(); i += 4) {
        bitmap->pixels[i] = colour.red;
        bitmap->pixels[i + 1] = colour.green;
        bitmap->pixels[i + 2] = colour.blue;
        bitmap->pixels[i + 3] = 255;
    }
    return bitmap;
}

/// Paints the pixels of [x0, x1) x [y0, y1).
inline void fillRect(Bitmap& bitmap, std::size_t x0, std::size_t y0, std::size_t x1, std::size_t y1, Colour colour)
{
    for (std::size_t y = y0; y < y1 && y < bitmap.height; ++y)
        for (std::size_t x = x0; x < x1 && x < bitmap.width; ++x) {
            auto* p = bitmap.pixels.data() + (y * bitmap.width + x) * 4;
            p[0] = colour.red;
            p[1] = colour.green;
            p[2] = colour.blue;
        }
}

inline VisionImage imageOf(std::shared_ptr<Bitmap> bitmap)
{
    return VisionImage { std::move(bitmap), model::HostTime {}, std::nullopt };
}

platform::Bytes encodePNG(const Bitmap& bitmap);
platform::Bytes encodeJPEG(const Bitmap& bitmap);

} // namespace pexil::vision::testing
