#pragma once

// Positions, sizes and rectangles on a phone screen, the spaces a caller's point is measured in, and the
// description of a device's display.

#include "PexilPlatform/Hash.h"
#include "PexilPlatform/JSON.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>

namespace pexil::model {

/// Origin at the top-left corner; x grows to the right and y downwards.
struct Point {
    double x = 0;
    double y = 0;

    static auto codingKeys() { return std::tuple { platform::field("x", &Point::x), platform::field("y", &Point::y) }; }
    bool operator==(const Point&) const = default;
};

struct Size {
    double width = 0;
    double height = 0;

    static auto codingKeys()
    {
        return std::tuple { platform::field("width", &Size::width), platform::field("height", &Size::height) };
    }
    bool operator==(const Size&) const = default;
};

/// Nothing keeps width and height non-negative.
struct Rect {
    Point origin;
    Size size;

    /// The whole screen in normalized coordinates: origin (0, 0), size (1, 1).
    static const Rect unit;

    constexpr double midX() const { return origin.x + size.width * 0.5; }
    constexpr double midY() const { return origin.y + size.height * 0.5; }
    constexpr Point center() const { return Point { midX(), midY() }; }
    /// Edges included. A NaN anywhere, or a negative width or height, contains nothing.
    constexpr bool contains(Point point) const
    {
        return origin.x <= point.x && point.x <= origin.x + size.width && origin.y <= point.y
            && point.y <= origin.y + size.height;
    }

    static auto codingKeys()
    {
        return std::tuple { platform::field("origin", &Rect::origin), platform::field("size", &Rect::size) };
    }
    bool operator==(const Rect&) const = default;
};

inline constexpr Rect Rect::unit { Point { 0, 0 }, Size { 1, 1 } };

void to_json(platform::JSON& json, const Point& point);
void from_json(const platform::JSON& json, Point& point);
void to_json(platform::JSON& json, const Size& size);
void from_json(const platform::JSON& json, Size& size);
void to_json(platform::JSON& json, const Rect& rect);
void from_json(const platform::JSON& json, Rect& rect);

/// How a screen is turned.
enum class Orientation { portrait, portraitUpsideDown, landscapeLeft, landscapeRight };
PEXIL_RAW_VALUE_ENUM(Orientation, { Orientation::portrait, "portrait" },
    { Orientation::portraitUpsideDown, "portraitUpsideDown" }, { Orientation::landscapeLeft, "landscapeLeft" },
    { Orientation::landscapeRight, "landscapeRight" })

/// The space a caller's point is measured in. Whether a point lies on the screen is decided where it is used.
struct CoordinateSpace {
    /// Device pixels of the screen as turned now.
    struct Pixels {
        static constexpr std::string_view caseName = "pixels";
        bool operator==(const Pixels&) const = default;
    };
    /// Device points.
    struct Points {
        static constexpr std::string_view caseName = "points";
        bool operator==(const Points&) const = default;
    };
    /// Fractions 0...1 of the screen.
    struct Normalized {
        static constexpr std::string_view caseName = "normalized";
        bool operator==(const Normalized&) const = default;
    };
    /// Pixels of the image of the screenshot with this id.
    struct Image {
        static constexpr std::string_view caseName = "image";
        std::string screenshotID;
        static auto codingKeys() { return std::tuple { platform::field("screenshotID", &Image::screenshotID) }; }
        bool operator==(const Image&) const = default;
    };

    std::variant<Pixels, Points, Normalized, Image> value;

    static CoordinateSpace pixels() { return CoordinateSpace { Pixels {} }; }
    static CoordinateSpace points() { return CoordinateSpace { Points {} }; }
    static CoordinateSpace normalized() { return CoordinateSpace { Normalized {} }; }
    static CoordinateSpace image(std::string screenshotID)
    {
        return CoordinateSpace { Image { std::move(screenshotID) } };
    }

    template <class Case> bool is() const { return std::holds_alternative<Case>(value); }
    /// The screenshot id of an `image` space; nullopt for the other cases.
    std::optional<std::string> screenshotID() const;

    bool operator==(const CoordinateSpace&) const = default;
};

void to_json(platform::JSON& json, const CoordinateSpace& space);
void from_json(const platform::JSON& json, CoordinateSpace& space);

/// A device's screen at the time it was read.
struct DisplayInfo {
    /// Device pixels as currently turned: in landscape the width is the long side.
    Size pixelSize;
    /// Device points, turned the same way.
    Size pointSize;
    /// Device pixels per point.
    double scale = 1;
    Orientation orientation = Orientation::portrait;
    /// Radius of the rounded corners in points, when known.
    std::optional<double> cornerRadius;

    static auto codingKeys()
    {
        return std::tuple { platform::field("pixelSize", &DisplayInfo::pixelSize),
            platform::field("pointSize", &DisplayInfo::pointSize), platform::field("scale", &DisplayInfo::scale),
            platform::field("orientation", &DisplayInfo::orientation),
            platform::field("cornerRadius", &DisplayInfo::cornerRadius) };
    }
    bool operator==(const DisplayInfo&) const = default;
};

void to_json(platform::JSON& json, const DisplayInfo& display);
void from_json(const platform::JSON& json, DisplayInfo& display);

} // namespace pexil::model

template <> struct std::hash<pexil::model::Point> {
    std::size_t operator()(const pexil::model::Point& p) const noexcept
    {
        return pexil::platform::hashValues(p.x, p.y);
    }
};

template <> struct std::hash<pexil::model::Size> {
    std::size_t operator()(const pexil::model::Size& s) const noexcept
    {
        return pexil::platform::hashValues(s.width, s.height);
    }
};

template <> struct std::hash<pexil::model::Rect> {
    std::size_t operator()(const pexil::model::Rect& r) const noexcept
    {
        return pexil::platform::hashValues(r.origin, r.size);
    }
};

template <> struct std::hash<pexil::model::CoordinateSpace> {
    std::size_t operator()(const pexil::model::CoordinateSpace& space) const noexcept
    {
        return pexil::platform::hashValues(space.value.index(), space.screenshotID());
    }
};

template <> struct std::hash<pexil::model::DisplayInfo> {
    std::size_t operator()(const pexil::model::DisplayInfo& d) const noexcept
    {
        return pexil::platform::hashValues(d.pixelSize, d.pointSize, d.scale, rawValue(d.orientation), d.cornerRadius);
    }
};
