#include "PexilVision/Raster.h"

#include "PexilModel/PexilError.h"
#include "PexilVision/VisionImage.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

namespace pexil::vision {

std::int64_t RGB::distance(const RGB& other) const noexcept
{
    return std::max({ std::abs(int { r } - int { other.r }), std::abs(int { g } - int { other.g }),
        std::abs(int { b } - int { other.b }) });
}

double RGB::luminance() const noexcept
{
    return (0.299 * r + 0.587 * g + 0.114 * b) / 255;
}

double RGB::chroma() const noexcept
{
    return (std::max({ r, g, b }) - std::min({ r, g, b })) / 255.0;
}

double RGB::hue() const noexcept
{
    const double red = r / 255.0, green = g / 255.0, blue = b / 255.0;
    const double maximum = std::max({ red, green, blue });
    const double delta = maximum - std::min({ red, green, blue });
    if (!(delta > 0))
        return 0;
    double h;
    if (red == maximum)
        h = std::fmod((green - blue) / delta, 6.0);
    else if (green == maximum)
        h = (blue - red) / delta + 2;
    else
        h = (red - green) / delta + 4;
    double degrees = 60 * h;
    if (degrees < 0)
        degrees += 360;
    return degrees;
}

std::string RGB::name() const
{
    const int c = std::max({ r, g, b }) - std::min({ r, g, b });
    if (c / 255.0 < 0.16) {
        const double l = luminance();
        return l > 0.85 ? "white" : l < 0.2 ? "black" : "gray";
    }
    const double h = hue();
    if (h < 15 || h >= 345)
        return "red";
    if (h < 45)
        return "orange";
    if (h < 70)
        return "yellow";
    if (h < 165)
        return "green";
    if (h < 195)
        return "teal";
    if (h < 255)
        return "blue";
    if (h < 290)
        return "purple";
    return "pink";
}

std::string RGB::description() const
{
    char text[8];
    std::snprintf(text, sizeof text, "#%02X%02X%02X", r, g, b);
    return text;
}

void to_json(platform::JSON& json, const RGB& colour)
{
    platform::encodeFields(json, colour);
}

void from_json(const platform::JSON& json, RGB& colour)
{
    platform::decodeFields(platform::JSONReader(json), colour);
}

Raster Raster::make(const Bitmap& image, std::int64_t width, std::int64_t height)
{
    const std::int64_t w = std::max<std::int64_t>(1, width);
    const std::int64_t h = std::max<std::int64_t>(1, height);
    const auto W = static_cast<std::int64_t>(image.width);
    const auto H = static_cast<std::int64_t>(image.height);
    // The raster is allocated once; refuse sizes no picture work asks for rather than exhausting memory.
    if (w > static_cast<std::int64_t>(maxDecodedSide) || h > static_cast<std::int64_t>(maxDecodedSide)
        || static_cast<std::size_t>(w * h) > maxDecodedPixels)
        throw model::PexilError(model::PexilErrorCode::internalError,
            "vision could not create a " + std::to_string(w) + "x" + std::to_string(h) + " bitmap", false,
            std::nullopt);
    if (W <= 0 || H <= 0 || image.pixels.size() < image.bytesPerRow() * image.height)
        throw model::PexilError(
            model::PexilErrorCode::internalError, "vision bitmap has no pixel data", false, std::nullopt);

    Raster raster { w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w * h * 3)) };
    // Each raster pixel averages the picture pixels it covers (nearest pixel when enlarging).
    std::vector<std::int64_t> columnBegin(static_cast<std::size_t>(w) + 1);
    for (std::int64_t x = 0; x <= w; ++x)
        columnBegin[static_cast<std::size_t>(x)] = x * W / w;
    for (std::int64_t y = 0; y < h; ++y) {
        const std::int64_t top = y * H / h;
        const std::int64_t bottom = std::max((y + 1) * H / h, top + 1);
        for (std::int64_t x = 0; x < w; ++x) {
            const std::int64_t left = columnBegin[static_cast<std::size_t>(x)];
            const std::int64_t right = std::max(columnBegin[static_cast<std::size_t>(x) + 1], left + 1);
            std::array<std::uint64_t, 3> sums {};
            for (std::int64_t sy = top; sy < bottom; ++sy)
                for (std::int64_t sx = left; sx < right; ++sx) {
                    const auto* p = image.pixel(static_cast<std::size_t>(sx), static_cast<std::size_t>(sy));
                    sums[0] += p[0], sums[1] += p[1], sums[2] += p[2];
                }
            const auto count = static_cast<std::uint64_t>((bottom - top) * (right - left));
            auto* out = raster.pixels.data() + (y * w + x) * 3;
            for (int c = 0; c < 3; ++c)
                out[c] = static_cast<std::uint8_t>((sums[static_cast<std::size_t>(c)] + count / 2) / count);
        }
    }
    return raster;
}

Raster Raster::scaled(const Bitmap& image, std::int64_t toWidth)
{
    const auto W = static_cast<std::int64_t>(image.width);
    const auto H = static_cast<std::int64_t>(image.height);
    const std::int64_t w = std::max<std::int64_t>(std::min(toWidth, W), 1);
    const std::int64_t h = W > 0 ? std::max<std::int64_t>(static_cast<std::int64_t>(std::round(static_cast<double>(H)
                                                              * static_cast<double>(w) / static_cast<double>(W))),
                               1)
                                 : 1;
    return make(image, w, h);
}

PixelRect Raster::pixelRect(const model::Rect& rect) const noexcept
{
    // Non-finite coordinates are read as 0, so that no conversion overflows.
    const auto finite = [](double v) { return std::isfinite(v) ? v : 0.0; };
    const auto toPixel = [](double v, std::int64_t limit) {
        return static_cast<std::int64_t>(std::clamp(v, -1.0, static_cast<double>(limit) + 1));
    };
    const double x = finite(rect.origin.x), y = finite(rect.origin.y);
    const double w = finite(rect.size.width), h = finite(rect.size.height);
    PixelRect p;
    p.x0 = std::clamp<std::int64_t>(toPixel(std::floor(x * width), width), 0, width - 1);
    p.y0 = std::clamp<std::int64_t>(toPixel(std::floor(y * height), height), 0, height - 1);
    p.x1 = std::max(std::min<std::int64_t>(toPixel(std::ceil((x + w) * width), width) - 1, width - 1), p.x0);
    p.y1 = std::max(std::min<std::int64_t>(toPixel(std::ceil((y + h) * height), height) - 1, height - 1), p.y0);
    return p;
}

std::optional<RGB> Raster::median(std::vector<RGB> colours)
{
    if (colours.empty())
        return std::nullopt;
    const std::size_t middle = colours.size() / 2;
    RGB result;
    for (std::uint8_t RGB::*channel : { &RGB::r, &RGB::g, &RGB::b }) {
        std::vector<std::uint8_t> values;
        values.reserve(colours.size());
        for (const RGB& colour : colours)
            values.push_back(colour.*channel);
        std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(middle), values.end());
        result.*channel = values[middle];
    }
    return result;
}

std::optional<RGB> Raster::medianColor(
    const model::Rect& rect, std::int64_t step, const std::function<bool(std::int64_t, std::int64_t)>& accept) const
{
    if (width <= 0 || height <= 0)
        return std::nullopt;
    step = std::max<std::int64_t>(step, 1);
    const PixelRect p = pixelRect(rect);
    std::array<std::array<std::uint32_t, 256>, 3> histograms {};
    std::uint64_t n = 0;
    for (std::int64_t y = p.y0; y <= p.y1; y += step)
        for (std::int64_t x = p.x0; x <= p.x1; x += step) {
            if (accept && !accept(x, y))
                continue;
            const auto* px = pixels.data() + (y * width + x) * 3;
            ++histograms[0][px[0]], ++histograms[1][px[1]], ++histograms[2][px[2]];
            ++n;
        }
    if (n == 0)
        return std::nullopt;
    std::array<std::uint8_t, 3> medians {};
    for (std::size_t c = 0; c < 3; ++c) {
        std::uint64_t seen = 0;
        for (std::size_t v = 0; v < 256; ++v) {
            seen += histograms[c][v];
            if (2 * seen >= n) {
                medians[c] = static_cast<std::uint8_t>(v);
                break;
            }
        }
    }
    return RGB { medians[0], medians[1], medians[2] };
}

std::optional<RGB> Raster::surroundColor(const model::Rect& rect, std::int64_t margin) const
{
    if (width <= 0 || height <= 0)
        return std::nullopt;
    margin = std::max<std::int64_t>(margin, 0);
    const PixelRect p = pixelRect(rect);
    const std::int64_t left = std::max<std::int64_t>(0, p.x0 - margin);
    const std::int64_t top = std::max<std::int64_t>(0, p.y0 - margin);
    const std::int64_t right = std::min(width - 1, p.x1 + margin);
    const std::int64_t bottom = std::min(height - 1, p.y1 + margin);
    std::vector<RGB> ring;
    ring.reserve(static_cast<std::size_t>(2 * (right - left + 1) + 2 * (bottom - top + 1)));
    for (std::int64_t x = left; x <= right; ++x) {
        ring.push_back(pixel(x, top));
        ring.push_back(pixel(x, bottom));
    }
    for (std::int64_t y = top; y <= bottom; ++y) {
        ring.push_back(pixel(left, y));
        ring.push_back(pixel(right, y));
    }
    return median(std::move(ring));
}

std::optional<RGB> Raster::inkColor(const model::Rect& rect, const RGB& background) const
{
    if (width <= 0 || height <= 0)
        return std::nullopt;
    const PixelRect p = pixelRect(rect);
    std::int64_t strongest = 0;
    for (std::int64_t y = p.y0; y <= p.y1; ++y)
        for (std::int64_t x = p.x0; x <= p.x1; ++x)
            strongest = std::max(strongest, pixel(x, y).distance(background));
    if (strongest <= 0)
        return std::nullopt;
    std::vector<RGB> kept;
    for (std::int64_t y = p.y0; y <= p.y1; ++y)
        for (std::int64_t x = p.x0; x <= p.x1; ++x)
            if (const RGB colour = pixel(x, y); colour.distance(background) * 10 >= strongest * 7)
                kept.push_back(colour);
    return median(std::move(kept));
}

} // namespace pexil::vision
