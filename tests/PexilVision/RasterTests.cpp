#include "PexilVision/Raster.h"

#include "Pictures.h"

#include "PexilModel/PexilError.h"

#include <gtest/gtest.h>

#include <cmath>

namespace pexil::vision {
namespace {

using model::Rect;

Raster rasterOf(std::int64_t width, std::int64_t height, std::vector<RGB> colours)
{
    Raster raster { width, height, {} };
    for (const RGB& c : colours)
        raster.pixels.insert(raster.pixels.end(), { c.r, c.g, c.b });
    return raster;
}

TEST(RGBTest, MeasuresAndNamesColours)
{
    struct Case {
        RGB colour;
        double hue;
        const char* name;
    };
    for (const Case& c : std::vector<Case> { { { 0, 122, 255 }, 211.29, "blue" }, { { 255, 59, 48 }, 3.19, "red" },
             { { 255, 149, 0 }, 35.06, "orange" }, { { 255, 204, 0 }, 48, "yellow" },
             { { 52, 199, 89 }, 135.10, "green" }, { { 48, 176, 199 }, 189.14, "teal" },
             { { 175, 82, 222 }, 279.86, "purple" }, { { 255, 0, 128 }, 329.88, "pink" },
             { { 142, 142, 147 }, 240, "gray" }, { { 255, 255, 255 }, 0, "white" }, { { 0, 0, 0 }, 0, "black" },
             { { 128, 128, 128 }, 0, "gray" }, { { 217, 217, 217 }, 0, "white" }, { { 40, 40, 40 }, 0, "black" },
             { { 255, 0, 64 }, 344.94, "pink" } }) {
        EXPECT_NEAR(c.colour.hue(), c.hue, 0.01) << c.colour.description();
        EXPECT_EQ(c.colour.name(), c.name) << c.colour.description();
    }
    EXPECT_EQ((RGB { 0, 122, 255 }).description(), "#007AFF");
    EXPECT_NEAR((RGB { 142, 142, 147 }).chroma(), 0.0196, 1e-4);
    EXPECT_NEAR((RGB { 142, 142, 147 }).luminance(), 0.5591, 1e-4);
    EXPECT_EQ((RGB { 10, 20, 30 }).distance(RGB { 40, 10, 30 }), 30);
    EXPECT_EQ((RGB { 77, 77, 77 }).chroma(), 0);
    // Hue boundaries: exactly 15 degrees is orange, exactly 345 is red (60 * 0.25 and 60 * -0.25 + 360).
    EXPECT_DOUBLE_EQ((RGB { 255, 51, 0 }).hue(), 12); // below 15 stays red
    EXPECT_EQ((RGB { 255, 51, 0 }).name(), "red");
    EXPECT_DOUBLE_EQ((RGB { 204, 51, 0 }).hue(), 15);
    EXPECT_EQ((RGB { 204, 51, 0 }).name(), "orange");
    EXPECT_DOUBLE_EQ((RGB { 204, 0, 51 }).hue(), 345);
    EXPECT_EQ((RGB { 204, 0, 51 }).name(), "red");

    const platform::JSON json = RGB { 1, 2, 3 };
    EXPECT_EQ(json.dump(), R"({"r":1,"g":2,"b":3})");
    EXPECT_EQ(json.get<RGB>(), (RGB { 1, 2, 3 }));
    EXPECT_THROW(platform::JSON::parse(R"({"r":1,"g":2,"b":300})").get<RGB>(), platform::DecodingError);
}

TEST(RasterTest, ScalesPicturesNeverWiderThanThemselves)
{
    const auto picture = testing::filledBitmap(1170, 2532, { 10, 200, 30 });
    struct Case {
        std::int64_t toWidth, width, height;
    };
    for (const Case& c : std::vector<Case> { { 390, 390, 844 }, { 2000, 1170, 2532 }, { 0, 1, 2 } }) {
        const Raster raster = Raster::scaled(*picture, c.toWidth);
        EXPECT_EQ(raster.width, c.width);
        EXPECT_EQ(raster.height, c.height);
        EXPECT_EQ(raster.pixels.size(), static_cast<std::size_t>(c.width * c.height * 3));
        EXPECT_EQ(raster.pixel(0, 0), (RGB { 10, 200, 30 }));
    }
    // Drawn to any size: a half-black, half-white picture keeps its halves.
    auto halves = testing::filledBitmap(40, 10, { 0, 0, 0 });
    testing::fillRect(*halves, 20, 0, 40, 10, { 255, 255, 255 });
    const Raster small = Raster::make(*halves, 4, 3);
    EXPECT_EQ(small.pixel(0, 1), (RGB { 0, 0, 0 }));
    EXPECT_EQ(small.pixel(3, 2), (RGB { 255, 255, 255 }));
    const Raster large = Raster::make(*halves, 80, 20);
    EXPECT_EQ(large.pixel(39, 0), (RGB { 0, 0, 0 }));
    EXPECT_EQ(large.pixel(40, 19), (RGB { 255, 255, 255 }));

    EXPECT_THROW(Raster::make(Bitmap {}, 4, 4), model::PexilError);
    EXPECT_THROW(Raster::make(*halves, 1 << 20, 1 << 20), model::PexilError);
}

TEST(RasterTest, PixelRectsCoverAtLeastOnePixelInside)
{
    const Raster raster = rasterOf(10, 10, std::vector<RGB>(100));
    EXPECT_EQ(raster.pixelRect(Rect::unit), (PixelRect { 0, 0, 9, 9 }));
    EXPECT_EQ(raster.pixelRect(Rect { { 0.5, 0.5 }, { 0, 0 } }), (PixelRect { 5, 5, 5, 5 }));
    EXPECT_EQ(raster.pixelRect(Rect { { -0.5, 0.2 }, { 0.2, 0.3 } }), (PixelRect { 0, 2, 0, 4 }));
    EXPECT_EQ(raster.pixelRect(Rect { { 3, 3 }, { 1, 1 } }), (PixelRect { 9, 9, 9, 9 }));
    EXPECT_EQ(raster.pixelRect(Rect { { NAN, 0.5 }, { INFINITY, 0.1 } }), (PixelRect { 0, 5, 0, 5 }));
}

TEST(RasterTest, MediansPickUpperOrLowerMiddle)
{
    EXPECT_FALSE(Raster::median({}));
    EXPECT_EQ(Raster::median({ { 10, 0, 0 }, { 20, 0, 0 } })->r, 20);
    const Raster two = rasterOf(2, 1, { { 10, 0, 0 }, { 20, 0, 0 } });
    EXPECT_EQ(two.medianColor(Rect::unit)->r, 10);
    EXPECT_FALSE(two.medianColor(Rect::unit, 1, [](std::int64_t, std::int64_t) { return false; }));

    // Step 2 reads columns and rows 0 and 2 only.
    std::vector<RGB> grid(9, RGB { 0, 0, 0 });
    for (int i : { 0, 2, 6, 8 })
        grid[static_cast<std::size_t>(i)] = RGB { 200, 200, 200 };
    EXPECT_EQ(rasterOf(3, 3, grid).medianColor(Rect::unit, 2), (RGB { 200, 200, 200 }));
    EXPECT_EQ(rasterOf(3, 3, grid).medianColor(Rect::unit, 1), (RGB { 0, 0, 0 }));
}

TEST(RasterTest, SurroundAndInkColoursReadTextOnBackground)
{
    // A 10 x 10 white raster with a black-and-grey "glyph" at columns 4-5, rows 4-5.
    std::vector<RGB> pixels(100, RGB { 255, 255, 255 });
    pixels[44] = pixels[45] = pixels[54] = RGB { 0, 0, 0 };
    pixels[55] = RGB { 180, 180, 180 }; // soft edge, under 70% of the strongest contrast
    const Raster raster = rasterOf(10, 10, pixels);
    const Rect glyph { { 0.4, 0.4 }, { 0.2, 0.2 } };
    EXPECT_EQ(raster.surroundColor(glyph, 2), (RGB { 255, 255, 255 }));
    EXPECT_EQ(raster.inkColor(glyph, RGB { 255, 255, 255 }), (RGB { 0, 0, 0 }));
    EXPECT_FALSE(raster.inkColor(Rect { { 0, 0 }, { 0.2, 0.2 } }, RGB { 255, 255, 255 }));

    // A rectangle in the top-left corner: the ring runs along row 0 and column 0 and beyond the box.
    std::vector<RGB> corner(100, RGB { 0, 0, 255 });
    for (int i = 0; i < 10; ++i)
        corner[static_cast<std::size_t>(i)] = corner[static_cast<std::size_t>(i * 10)] = RGB { 255, 0, 0 };
    EXPECT_EQ(rasterOf(10, 10, corner).surroundColor(Rect { { 0, 0 }, { 0.1, 0.1 } }, 2), (RGB { 255, 0, 0 }));
}

} // namespace
} // namespace pexil::vision
