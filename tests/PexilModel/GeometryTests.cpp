#include "PexilModel/Geometry.h"
#include "support/JSONTesting.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace pexil::model {
namespace {

using testsupport::decodingError;

using platform::decodeJSON;
using platform::DecodingError;
using platform::JSON;
using Kind = DecodingError::Kind;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

TEST(Rect, MidpointsAndCenter)
{
    const Rect rect { { 10, 20 }, { 100, 50 } };
    EXPECT_EQ(rect.midX(), 60);
    EXPECT_EQ(rect.midY(), 45);
    EXPECT_EQ(rect.center(), (Point { 60, 45 }));
}

TEST(Rect, ContainsIncludesEdgesAndRejectsNaNAndNegativeSizes)
{
    struct Case {
        Rect rect;
        Point point;
        bool contained;
    };
    const Rect rect { { 10, 20 }, { 100, 50 } };
    const Case cases[] = {
        { rect, { 10, 20 }, true },
        { rect, { 110, 70 }, true },
        { rect, { 60, 45 }, true },
        { rect, { 110.0001, 70 }, false },
        { rect, { 9.9999, 45 }, false },
        { rect, { 60, 70.0001 }, false },
        { rect, { nan, 45 }, false },
        { rect, { 60, nan }, false },
        { { { 10, 20 }, { nan, 50 } }, { 10, 20 }, false },
        { { { 5, 5 }, { 0, 0 } }, { 5, 5 }, true },
        { { { 5, 5 }, { 0, 0 } }, { 5, 5.0001 }, false },
        { { { 5, 5 }, { -1, 1 } }, { 5, 5 }, false },
        { { { 5, 5 }, { -1, 1 } }, { 4.5, 5 }, false },
        { Rect::unit, { 0, 0 }, true },
        { Rect::unit, { 1, 1 }, true },
        { Rect::unit, { 0.5, 0.5 }, true },
        { Rect::unit, { 1.0001, 0.5 }, false },
        { Rect::unit, { -0.0, 0 }, true },
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.rect.contains(c.point), c.contained)
            << "rect (" << c.rect.origin.x << ", " << c.rect.origin.y << ", " << c.rect.size.width << ", "
            << c.rect.size.height << ") point (" << c.point.x << ", " << c.point.y << ")";
}

TEST(Geometry, EqualityIsNumericAndHashAgrees)
{
    EXPECT_EQ((Point { 0.0, 1 }), (Point { -0.0, 1 }));
    EXPECT_EQ(std::hash<Point> {}(Point { 0.0, 1 }), std::hash<Point> {}(Point { -0.0, 1 }));
    EXPECT_NE((Point { nan, 1 }), (Point { nan, 1 }));
    EXPECT_EQ(std::hash<Rect> {}(Rect { { -0.0, 0 }, { 1, 1 } }), std::hash<Rect> {}(Rect::unit));
}

TEST(Geometry, PointSizeRectCodeAsObjects)
{
    const Rect rect { { 0.25, 1 }, { 100, 50.5 } };
    EXPECT_EQ(JSON(rect).dump(), R"({"origin":{"x":0.25,"y":1.0},"size":{"width":100.0,"height":50.5}})");
    EXPECT_EQ(decodeJSON<Rect>(R"({"size":{"height":50.5,"width":100},"origin":{"y":1,"x":0.25}})"), rect);

    struct Case {
        std::string_view json;
        Kind kind;
        std::string_view path;
    };
    const Case cases[] = {
        { R"({"origin":{"x":0},"size":{"width":1,"height":1}})", Kind::keyNotFound, "origin.y" },
        { R"({"origin":{"x":0,"y":0}})", Kind::keyNotFound, "size" },
        { R"({"origin":{"x":"0","y":0},"size":{"width":1,"height":1}})", Kind::typeMismatch, "origin.x" },
        { R"({"origin":{"x":0,"y":0},"size":{"width":1,"height":null}})", Kind::valueNotFound, "size.height" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.json));
        const DecodingError error = decodingError([&] { (void)decodeJSON<Rect>(c.json); });
        EXPECT_EQ(error.kind(), c.kind);
        EXPECT_EQ(error.pathString(), c.path);
    }
}

TEST(CoordinateSpace, CodesAsOneCaseKey)
{
    const std::pair<CoordinateSpace, std::string_view> cases[] = {
        { CoordinateSpace::pixels(), R"({"pixels":{}})" },
        { CoordinateSpace::points(), R"({"points":{}})" },
        { CoordinateSpace::normalized(), R"({"normalized":{}})" },
        { CoordinateSpace::image("shot_abc"), R"({"image":{"screenshotID":"shot_abc"}})" },
        { CoordinateSpace::image(""), R"({"image":{"screenshotID":""}})" },
    };
    for (const auto& [space, text] : cases) {
        EXPECT_EQ(JSON(space).dump(), text);
        EXPECT_EQ(decodeJSON<CoordinateSpace>(text), space) << text;
    }
    // The payload of a case without values is not read; keys that name no case are not counted.
    EXPECT_EQ(decodeJSON<CoordinateSpace>(R"({"normalized":{"x":1},"other":2})"), CoordinateSpace::normalized());
}

TEST(CoordinateSpace, DecodingFailures)
{
    struct Case {
        std::string_view json;
        Kind kind;
        std::string_view path;
    };
    const Case cases[] = {
        { R"({"points":{},"pixels":{}})", Kind::typeMismatch, "" },
        { R"({})", Kind::typeMismatch, "" },
        { R"({"screen":{}})", Kind::typeMismatch, "" },
        { R"({"points":1})", Kind::typeMismatch, "points" },
        { R"({"points":null})", Kind::valueNotFound, "points" },
        { R"({"image":{}})", Kind::keyNotFound, "image.screenshotID" },
        { R"("normalized")", Kind::typeMismatch, "" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.json));
        const DecodingError error = decodingError([&] { (void)decodeJSON<CoordinateSpace>(c.json); });
        EXPECT_EQ(error.kind(), c.kind);
        EXPECT_EQ(error.pathString(), c.path);
    }
    EXPECT_EQ(
        decodingError([] { (void)decodeJSON<CoordinateSpace>(R"({"points":{},"pixels":{}})"); }).debugDescription(),
        "Invalid number of keys found, expected one.");
}

TEST(CoordinateSpace, EqualityFollowsCaseAndScreenshotID)
{
    EXPECT_NE(CoordinateSpace::image("a"), CoordinateSpace::image("b"));
    EXPECT_EQ(CoordinateSpace::image("a"), CoordinateSpace::image("a"));
    EXPECT_NE(CoordinateSpace::pixels(), CoordinateSpace::points());
    EXPECT_NE(CoordinateSpace::normalized(), CoordinateSpace::image(""));
    EXPECT_EQ(std::hash<CoordinateSpace> {}(CoordinateSpace::image("a")),
        std::hash<CoordinateSpace> {}(CoordinateSpace::image("a")));
    EXPECT_EQ(CoordinateSpace::image("a").screenshotID(), "a");
    EXPECT_EQ(CoordinateSpace::pixels().screenshotID(), std::nullopt);
    EXPECT_TRUE(CoordinateSpace::points().is<CoordinateSpace::Points>());
}

TEST(DisplayInfo, CodesCornerRadiusOnlyWhenKnown)
{
    // A 1170 x 2532 portrait screen at scale 3, turned to landscape.
    DisplayInfo display { { 2532, 1170 }, { 844, 390 }, 3, Orientation::landscapeLeft, std::nullopt };
    EXPECT_EQ(JSON(display).dump(),
        R"({"pixelSize":{"width":2532.0,"height":1170.0},"pointSize":{"width":844.0,"height":390.0},)"
        R"("scale":3.0,"orientation":"landscapeLeft"})");
    EXPECT_EQ(decodeJSON<DisplayInfo>(JSON(display).dump()), display);

    display.cornerRadius = 0;
    EXPECT_EQ(JSON(display)["cornerRadius"].dump(), "0.0");
    EXPECT_EQ(decodeJSON<DisplayInfo>(JSON(display).dump()), display);

    JSON withNull = JSON(display);
    withNull["cornerRadius"] = nullptr;
    EXPECT_EQ(platform::JSONReader(withNull).as<DisplayInfo>().cornerRadius, std::nullopt);

    JSON badOrientation = JSON(display);
    badOrientation["orientation"] = "landscape";
    const DecodingError error = decodingError([&] { (void)platform::JSONReader(badOrientation).as<DisplayInfo>(); });
    EXPECT_EQ(error.kind(), Kind::dataCorrupted);
    EXPECT_EQ(error.pathString(), "orientation");

    JSON noScale = JSON(display);
    noScale.erase("scale");
    EXPECT_EQ(decodingError([&] { (void)platform::JSONReader(noScale).as<DisplayInfo>(); }).kind(), Kind::keyNotFound);
}

TEST(Orientation, RawValuesAreExactAndInOrder)
{
    const auto& cases = OrientationRawValues.cases();
    ASSERT_EQ(cases.size(), 4u);
    EXPECT_EQ(cases[1], (std::pair { Orientation::portraitUpsideDown, std::string_view("portraitUpsideDown") }));
    EXPECT_EQ(OrientationRawValues.fromRaw("landscapeRight"), Orientation::landscapeRight);
    EXPECT_EQ(OrientationRawValues.fromRaw("LandscapeRight"), std::nullopt);
}

} // namespace
} // namespace pexil::model
