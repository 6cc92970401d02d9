#pragma once

// A screen picture reduced to a coarse grid of luminance values, for cheap comparison of screens.

#include "PexilModel/HostTime.h"
#include "PexilPlatform/Hash.h"
#include "PexilPlatform/JSON.h"

#include <cstdint>
#include <string>
#include <vector>

namespace pexil::driverkit {
struct Frame;
}

namespace pexil::vision {

struct VisionImage;

/// A coarse luminance grid of one screen picture.
struct ScreenSignature {
    static constexpr std::int64_t defaultGridWidth = 72;

    /// Number of cell columns.
    std::int64_t gridWidth = 0;
    /// Number of cell rows.
    std::int64_t gridHeight = 0;
    /// Mean luminance (0 black to 255 white) of each cell, row by row from the top, each row from the left.
    std::vector<std::uint8_t> cells;
    /// When the picture was taken.
    model::HostTime capturedAt;

    /// The signature of a decoded picture, read as 8-bit sRGB.
    static ScreenSignature fromImage(const VisionImage& image, std::int64_t gridWidth = defaultGridWidth);
    /// The signature of a live frame, read in place when its pixels allow it, else through a `VisionImage`.
    static ScreenSignature fromFrame(const driverkit::Frame& frame, std::int64_t gridWidth = defaultGridWidth);
    /// A signature of given cells; throws `PexilError` `invalidRequest` unless the grid is positive and `cells`
    /// holds exactly `gridWidth` x `gridHeight` values.
    static ScreenSignature make(
        std::int64_t gridWidth, std::int64_t gridHeight, std::vector<std::uint8_t> cells, model::HostTime capturedAt);

    /// Whether the grid is positive and holds one value a cell; only such signatures are read by position.
    bool isWellFormed() const noexcept;

    /// A difference hash of a 9 x 8 reduction of the grid; 0 for a malformed signature.
    std::uint64_t hash64() const noexcept;
    /// `hash64` as 16 lowercase hexadecimal digits.
    std::string fingerprint() const;

    /// Cells are an array of numbers in JSON, not base64 text.
    static platform::JSON encodeCells(const std::vector<std::uint8_t>& cells);
    static std::vector<std::uint8_t> decodeCells(const platform::JSONReader& reader);

    static auto codingKeys()
    {
        return std::tuple { platform::field("gridWidth", &ScreenSignature::gridWidth),
            platform::field("gridHeight", &ScreenSignature::gridHeight),
            platform::field("cells", &ScreenSignature::cells, &encodeCells, &decodeCells),
            platform::field("capturedAt", &ScreenSignature::capturedAt) };
    }
    bool operator==(const ScreenSignature&) const = default;
};

void to_json(platform::JSON& json, const ScreenSignature& signature);
/// Refuses a grid that does not match its cells, so that no later reading goes past them.
void from_json(const platform::JSON& json, ScreenSignature& signature);

} // namespace pexil::vision

template <> struct std::hash<pexil::vision::ScreenSignature> {
    std::size_t operator()(const pexil::vision::ScreenSignature& s) const noexcept
    {
        return pexil::platform::hashValues(s.gridWidth, s.gridHeight, s.cells, s.capturedAt);
    }
};
