#include "PexilVision/ScreenSignature.h"

#include "PexilDriverKit/Screenshot.h"
#include "PexilModel/PexilError.h"
#include "PexilVision/VisionImage.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>

namespace pexil::vision {

namespace {

using model::PexilError;
using model::PexilErrorCode;

/// BT.601 weights in integers, truncated.
inline unsigned luminance(unsigned red, unsigned green, unsigned blue)
{
    return (299 * red + 587 * green + 114 * blue) / 1000;
}

/// Averages about four samples along each side of a cell; `sample(row, x)` gives the luminance of pixel x of
/// a row pointer from `rowAt(y)`.
template <class RowAt, class Sample>
ScreenSignature buildGrid(
    std::int64_t w, std::int64_t h, std::int64_t requested, model::HostTime at, RowAt rowAt, Sample sample)
{
    const std::int64_t gw = std::max<std::int64_t>(std::min(w, requested), 4);
    const std::int64_t gh = std::max<std::int64_t>(static_cast<std::int64_t>(std::round(static_cast<double>(h)
                                                       * static_cast<double>(gw) / static_cast<double>(w))),
        4);
    const std::int64_t step = std::max<std::int64_t>(w / (4 * gw), 1);
    std::vector<std::uint32_t> sums(static_cast<std::size_t>(gw * gh));
    std::vector<std::uint32_t> counts(sums.size());
    std::vector<std::int64_t> columnOf;
    for (std::int64_t x = 0; x < w; x += step)
        columnOf.push_back(std::min(x * gw / w, gw - 1));
    for (std::int64_t y = 0; y < h; y += step) {
        const std::int64_t row = std::min(y * gh / h, gh - 1);
        auto* rowSums = sums.data() + row * gw;
        auto* rowCounts = counts.data() + row * gw;
        const auto* pixels = rowAt(y);
        std::int64_t x = 0;
        for (const std::int64_t column : columnOf) {
            rowSums[column] += sample(pixels, x);
            ++rowCounts[column];
            x += step;
        }
    }
    ScreenSignature signature { gw, gh, std::vector<std::uint8_t>(sums.size()), at };
    for (std::size_t i = 0; i < sums.size(); ++i)
        signature.cells[i]
            = counts[i] == 0 ? 0 : static_cast<std::uint8_t>(std::min<std::uint32_t>(sums[i] / counts[i], 255));
    return signature;
}

std::optional<ScreenSignature> direct(const driverkit::PixelBuffer* buffer, std::int64_t gridWidth, model::HostTime at)
{
    if (buffer == nullptr || buffer->width == 0 || buffer->height == 0 || !buffer->hasConsistentLayout())
        return std::nullopt;
    const auto* base = buffer->data.data();
    const std::size_t bytesPerRow = buffer->bytesPerRow;
    return buildGrid(
        static_cast<std::int64_t>(buffer->width), static_cast<std::int64_t>(buffer->height), gridWidth, at,
        [&](std::int64_t y) { return base + static_cast<std::size_t>(y) * bytesPerRow; },
        [](const std::uint8_t* row, std::int64_t x) {
            const auto* p = row + x * 4;
            return luminance(p[2], p[1], p[0]);
        });
}

} // namespace

ScreenSignature ScreenSignature::fromImage(const VisionImage& image, std::int64_t gridWidth)
{
    const std::int64_t w = static_cast<std::int64_t>(image.pixelWidth());
    const std::int64_t h = static_cast<std::int64_t>(image.pixelHeight());
    const Bitmap* bitmap = image.cgImage.get();
    if (bitmap == nullptr || w <= 0 || h <= 0)
        throw PexilError(PexilErrorCode::internalError,
            "vision could not create a " + std::to_string(w) + "x" + std::to_string(h) + " signature bitmap", false,
            std::nullopt);
    if (bitmap->pixels.size() < bitmap->bytesPerRow() * bitmap->height)
        throw PexilError(PexilErrorCode::internalError, "signature bitmap has no pixel data", false, std::nullopt);
    const auto* base = bitmap->pixels.data();
    const std::size_t bytesPerRow = bitmap->bytesPerRow();
    return buildGrid(
        w, h, gridWidth, image.capturedAt,
        [&](std::int64_t y) { return base + static_cast<std::size_t>(y) * bytesPerRow; },
        [](const std::uint8_t* row, std::int64_t x) {
            const auto* p = row + x * 4;
            return luminance(p[0], p[1], p[2]);
        });
}

ScreenSignature ScreenSignature::fromFrame(const driverkit::Frame& frame, std::int64_t gridWidth)
{
    if (auto signature = direct(frame.pixelBuffer.get(), gridWidth, frame.presentedAt))
        return std::move(*signature);
    return fromImage(VisionImage::fromFrame(frame), gridWidth);
}

ScreenSignature ScreenSignature::make(
    std::int64_t gridWidth, std::int64_t gridHeight, std::vector<std::uint8_t> cells, model::HostTime capturedAt)
{
    ScreenSignature signature { gridWidth, gridHeight, std::move(cells), capturedAt };
    if (!signature.isWellFormed())
        throw PexilError(PexilErrorCode::invalidRequest,
            "a screen signature needs a positive grid with one value a cell", false, std::nullopt);
    return signature;
}

bool ScreenSignature::isWellFormed() const noexcept
{
    return gridWidth > 0 && gridHeight > 0 && gridWidth <= (1 << 20) && gridHeight <= (1 << 20)
        && static_cast<std::uint64_t>(gridWidth) * static_cast<std::uint64_t>(gridHeight) == cells.size();
}

std::uint64_t ScreenSignature::hash64() const noexcept
{
    if (!isWellFormed())
        return 0;
    double sums[8][9] = {};
    int counts[8][9] = {};
    for (std::int64_t r = 0; r < gridHeight; ++r) {
        const std::int64_t br = 8 * r / gridHeight;
        for (std::int64_t c = 0; c < gridWidth; ++c) {
            const std::int64_t bc = 9 * c / gridWidth;
            sums[br][bc] += cells[static_cast<std::size_t>(r * gridWidth + c)];
            ++counts[br][bc];
        }
    }
    std::uint64_t hash = 0;
    for (int br = 0; br < 8; ++br)
        for (int k = 0; k < 8; ++k) {
            const double left = counts[br][k] ? sums[br][k] / counts[br][k] : 0;
            const double right = counts[br][k + 1] ? sums[br][k + 1] / counts[br][k + 1] : 0;
            if (right < left)
                hash |= std::uint64_t { 1 } << (8 * br + k);
        }
    return hash;
}

std::string ScreenSignature::fingerprint() const
{
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash64()));
    return text;
}

platform::JSON ScreenSignature::encodeCells(const std::vector<std::uint8_t>& cells)
{
    platform::JSON array = platform::JSON::array();
    for (const std::uint8_t cell : cells)
        array.push_back(cell);
    return array;
}

std::vector<std::uint8_t> ScreenSignature::decodeCells(const platform::JSONReader& reader)
{
    const auto values = reader.as<std::vector<std::int64_t>>();
    std::vector<std::uint8_t> cells;
    cells.reserve(values.size());
    for (const std::int64_t value : values) {
        if (value < 0 || value > 255)
            throw platform::DecodingError(
                platform::DecodingError::Kind::dataCorrupted, reader.codingPath(), "a cell is a number 0 to 255");
        cells.push_back(static_cast<std::uint8_t>(value));
    }
    return cells;
}

void to_json(platform::JSON& json, const ScreenSignature& signature)
{
    platform::encodeFields(json, signature);
}

void from_json(const platform::JSON& json, ScreenSignature& signature)
{
    platform::JSONReader reader(json);
    platform::decodeFields(reader, signature);
    if (!signature.isWellFormed())
        throw platform::DecodingError(platform::DecodingError::Kind::dataCorrupted, reader.codingPath(),
            "cells must hold gridWidth x gridHeight values of a positive grid");
}

} // namespace pexil::vision
