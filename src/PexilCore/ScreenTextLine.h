#pragma once

#include "PexilModel/Geometry.h"
#include "PexilPlatform/Hash.h"
#include "PexilPlatform/JSON.h"

#include <string>

namespace pexil::core {

/// One line of text read from a picture of the screen.
struct ScreenTextLine {
    std::string text;
    /// Centre of the line's frame, in the coordinates of the tree read from the picture.
    model::Point center;

    bool operator==(const ScreenTextLine&) const = default;

    static auto codingKeys()
    {
        return std::tuple { platform::field("text", &ScreenTextLine::text),
            platform::field("center", &ScreenTextLine::center) };
    }
};

void to_json(platform::JSON& json, const ScreenTextLine& line);
void from_json(const platform::JSON& json, ScreenTextLine& line);

} // namespace pexil::core

template <> struct std::hash<pexil::core::ScreenTextLine> {
    std::size_t operator()(const pexil::core::ScreenTextLine& v) const noexcept
    {
        return pexil::platform::hashValues(v.text, v.center);
    }
};
