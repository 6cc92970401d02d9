#include "PexilModel/Geometry.h"

namespace pexil::model {

void to_json(platform::JSON& json, const Point& point)
{
    platform::encodeFields(json, point);
}

void from_json(const platform::JSON& json, Point& point)
{
    platform::decodeFields(platform::JSONReader(json), point);
}

void to_json(platform::JSON& json, const Size& size)
{
    platform::encodeFields(json, size);
}

void from_json(const platform::JSON& json, Size& size)
{
    platform::decodeFields(platform::JSONReader(json), size);
}

void to_json(platform::JSON& json, const Rect& rect)
{
    platform::encodeFields(json, rect);
}

void from_json(const platform::JSON& json, Rect& rect)
{
    platform::decodeFields(platform::JSONReader(json), rect);
}

std::optional<std::string> CoordinateSpace::screenshotID() const
{
    if (const auto* image = std::get_if<Image>(&value))
        return image->screenshotID;
    return std::nullopt;
}

void to_json(platform::JSON& json, const CoordinateSpace& space)
{
    json = platform::encodeCases(space.value);
}

void from_json(const platform::JSON& json, CoordinateSpace& space)
{
    space.value = platform::decodeCases<decltype(space.value)>(platform::JSONReader(json));
}

void to_json(platform::JSON& json, const DisplayInfo& display)
{
    platform::encodeFields(json, display);
}

void from_json(const platform::JSON& json, DisplayInfo& display)
{
    platform::decodeFields(platform::JSONReader(json), display);
}

} // namespace pexil::model
