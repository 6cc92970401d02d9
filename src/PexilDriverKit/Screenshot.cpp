#include "PexilDriverKit/Screenshot.h"

#include <algorithm>
#include <cmath>

namespace pexil::driverkit {

std::optional<model::Size> ScreenshotOptions::scaledPixelSize(const model::Size& taken) const
{
    if (!maxLongEdge || *maxLongEdge < 1)
        return std::nullopt;
    const double bound = static_cast<double>(*maxLongEdge);
    const double longer = std::max(taken.width, taken.height);
    if (!(longer > bound))
        return std::nullopt;
    const double shorterScaled = std::max(1.0, std::round(std::min(taken.width, taken.height) * bound / longer));
    if (taken.width >= taken.height)
        return model::Size { bound, shorterScaled };
    return model::Size { shorterScaled, bound };
}

void to_json(platform::JSON& json, const ScreenshotOptions& options)
{
    platform::encodeFields(json, options);
}

void from_json(const platform::JSON& json, ScreenshotOptions& options)
{
    platform::decodeFields(json, options);
}

bool PixelBuffer::hasConsistentLayout() const noexcept
{
    // Divisions rather than products, so that huge dimensions cannot overflow into a pass.
    if (width > bytesPerRow / bytesPerPixel)
        return false;
    return height == 0 || bytesPerRow <= data.size() / height;
}

} // namespace pexil::driverkit
