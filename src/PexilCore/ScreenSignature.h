#pragma once

// A screen picture reduced to a coarse grid of luminance values, for cheap comparison of screens.

#include <cstdint>
#include <vector>

namespace pexil::core {

/// A coarse luminance grid of one screen picture.
struct ScreenSignature {
    /// Number of cell columns.
    std::int64_t gridWidth = 0;
    /// Number of cell rows.
    std::int64_t gridHeight = 0;
    /// Mean luminance (0 black to 255 white) of each cell, row by row from the top, each row from the left.
    std::vector<std::uint8_t> cells;

    bool operator==(const ScreenSignature&) const = default;
};

} // namespace pexil::core
