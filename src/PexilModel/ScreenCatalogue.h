#pragma once

#include "PexilModel/Geometry.h"
#include "PexilPlatform/Hash.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pexil::model {

/// The facts about one model's screen that drivers cannot read from the device itself.
struct DeviceScreen {
    /// The marketing name, e.g. "iPhone 15 Pro".
    std::string name;
    /// The hardware model identifiers, e.g. "iPhone16,1".
    std::vector<std::string> modelIDs;
    /// Screen size in pixels, portrait (width < height).
    Size pixels;
    /// Screen size in points, portrait.
    Size points;
    /// Radius of the display's rounded corners in points; 0 for square corners.
    double cornerRadius = 0;
    bool homeButton = false;

    /// The corner radius as a fraction of the shorter side in points; 0 when the point width is not positive.
    double cornerFraction() const;

    bool operator==(const DeviceScreen&) const = default;
};

/// The built-in catalogue of screens, looked up by model identifier, name or screenshot size.
namespace DeviceScreens {

/// Every screen, in catalogue order; the order decides ties in `screen`.
const std::vector<DeviceScreen>& all();

/// The screen of `model` (a hardware model identifier, matched exactly, else a marketing name or simulator
/// device type identifier, matched by its letters and digits regardless of case), else of the screen whose
/// pixel size is `pixelSize` in either orientation (the smallest corner fraction wins, then catalogue
/// order); no screen when neither finds one.
std::optional<DeviceScreen> screen(std::optional<std::string_view> model, std::optional<Size> pixelSize);

} // namespace DeviceScreens

} // namespace pexil::model

template <> struct std::hash<pexil::model::DeviceScreen> {
    std::size_t operator()(const pexil::model::DeviceScreen& value) const noexcept
    {
        return pexil::platform::hashValues(
            value.name, value.modelIDs, value.pixels, value.points, value.cornerRadius, value.homeButton);
    }
};
