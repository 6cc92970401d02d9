#include "PexilModel/ScreenCatalogue.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace pexil::model {
namespace {

std::optional<std::string> screenName(std::optional<std::string_view> model, std::optional<Size> pixelSize)
{
    const auto screen = DeviceScreens::screen(model, pixelSize);
    return screen ? std::optional(screen->name) : std::nullopt;
}

TEST(ScreenCatalogue, HoldsEveryModelWithConsistentSizes)
{
    const auto& all = DeviceScreens::all();
    ASSERT_EQ(all.size(), 81u);
    EXPECT_EQ(all.front().name, "iPad (10th generation)");
    EXPECT_EQ(all.back().name, "iPhone XR");

    std::set<std::string> names;
    std::set<std::string> modelIDs;
    for (const DeviceScreen& screen : all) {
        EXPECT_TRUE(names.insert(screen.name).second) << screen.name;
        EXPECT_FALSE(screen.modelIDs.empty()) << screen.name;
        for (const std::string& id : screen.modelIDs)
            EXPECT_TRUE(modelIDs.insert(id).second) << id;
        EXPECT_LT(screen.pixels.width, screen.pixels.height) << screen.name;
        EXPECT_LT(screen.points.width, screen.points.height) << screen.name;
        EXPECT_GE(screen.pixels.width, screen.points.width) << screen.name;
    }
    EXPECT_EQ(all[41], (DeviceScreen { "iPhone 12 Pro", { "iPhone13,3" }, { 1170, 2532 }, { 390, 844 }, 47, false }));
    EXPECT_EQ(all[34],
        (DeviceScreen {
            "iPad mini (6th generation)", { "iPad14,1", "iPad14,2" }, { 1488, 2266 }, { 744, 1133 }, 21.5, false }));
}

TEST(ScreenCatalogue, EveryScreenIsFoundByEachIdentifierAndByItsName)
{
    for (const DeviceScreen& screen : DeviceScreens::all()) {
        for (const std::string& id : screen.modelIDs)
            EXPECT_EQ(DeviceScreens::screen(id, std::nullopt), screen) << id;
        EXPECT_EQ(DeviceScreens::screen(screen.name, std::nullopt), screen) << screen.name;
    }
}

struct LookupCase {
    std::optional<std::string> model;
    std::optional<Size> pixelSize;
    std::optional<std::string> expected;
};

TEST(ScreenCatalogue, LooksUpByModelThenByPixelSize)
{
    const std::vector<LookupCase> cases {
        { "iPhone16,1", std::nullopt, "iPhone 15 Pro" },
        { "  iPhone 15 Pro\t", std::nullopt, "iPhone 15 Pro" },
        { "iphone-15-pro", std::nullopt, "iPhone 15 Pro" },
        { "com.apple.CoreSimulator.SimDeviceType.iPhone-15-Pro", std::nullopt, "iPhone 15 Pro" },
        { "com.apple.CoreSimulator.SimDeviceType.iPad-Pro-11-inch-M4", std::nullopt, "iPad Pro 11-inch (M4)" },
        { "ipad pro 11 inch (m4)", std::nullopt, "iPad Pro 11-inch (M4)" },
        { "iPad Pro (12.9-inch) (3rd generation)", std::nullopt, "iPad Pro (12.9-inch) (3rd generation)" },
        // A model that is found wins over the pixel size.
        { "iPhone16,1", Size { 750, 1334 }, "iPhone 15 Pro" },
        // An unknown model falls through to the pixel size.
        { "Pixel 8", Size { 750, 1334 }, "iPhone 6s" },
        { "Pixel 8", std::nullopt, std::nullopt },
        // Identifiers are case-sensitive, and "iphone161" names no screen.
        { "iphone16,1", std::nullopt, std::nullopt },
        { "iphone16,1", Size { 1290, 2796 }, "iPhone 14 Pro Max" },
        // Only spaces and tabs are trimmed: a line break spoils an identifier but not a name.
        { "iPhone16,1\n", std::nullopt, std::nullopt },
        { "iPhone 15 Pro\n", std::nullopt, "iPhone 15 Pro" },
        // A blank model counts as no model.
        { "", std::nullopt, std::nullopt },
        { " \t ", std::nullopt, std::nullopt },
        { " \t ", Size { 1179, 2556 }, "iPhone 14 Pro" },
        { std::nullopt, std::nullopt, std::nullopt },
        // Pixel sizes: smallest corner fraction, then catalogue order; landscape matches too.
        { std::nullopt, Size { 2532, 1170 }, "iPhone 12 Pro" },
        { std::nullopt, Size { 1170, 2532 }, "iPhone 12 Pro" },
        { std::nullopt, Size { 2224, 1668 }, "iPad Pro (10.5-inch)" },
        { std::nullopt, Size { 1179, 2556 }, "iPhone 14 Pro" },
        { std::nullopt, Size { 2048, 2732 }, "iPad Pro (12.9-inch) (1st generation)" },
        { std::nullopt, Size { 1000, 1000 }, std::nullopt },
        { std::nullopt, Size { 1179.5, 2556 }, std::nullopt },
    };
    for (const LookupCase& test : cases) {
        const std::optional<std::string_view> model
            = test.model ? std::optional<std::string_view>(*test.model) : std::nullopt;
        EXPECT_EQ(screenName(model, test.pixelSize), test.expected)
            << "model " << test.model.value_or("(none)") << ", pixels "
            << (test.pixelSize ? std::to_string(test.pixelSize->width) + "x" + std::to_string(test.pixelSize->height)
                               : "(none)");
    }
}

TEST(ScreenCatalogue, CornerFraction)
{
    const DeviceScreen iPhone12Pro { "iPhone 12 Pro", {}, { 1170, 2532 }, { 390, 844 }, 47, false };
    EXPECT_DOUBLE_EQ(iPhone12Pro.cornerFraction(), 47.0 / 390.0);
    const DeviceScreen landscapePoints { "x", {}, {}, { 844, 390 }, 47, false };
    EXPECT_DOUBLE_EQ(landscapePoints.cornerFraction(), 47.0 / 390.0);
    const DeviceScreen square { "x", {}, {}, { 390, 844 }, 0, true };
    EXPECT_EQ(square.cornerFraction(), 0);
    const DeviceScreen noPoints { "x", {}, {}, { 0, 844 }, 47, false };
    EXPECT_EQ(noPoints.cornerFraction(), 0);
    const DeviceScreen negativePoints { "x", {}, {}, { -390, 844 }, 47, false };
    EXPECT_EQ(negativePoints.cornerFraction(), 0);
}

TEST(ScreenCatalogue, EqualityAndHashingCoverEveryField)
{
    const DeviceScreen base { "iPhone X", { "iPhone10,3", "iPhone10,6" }, { 1125, 2436 }, { 375, 812 }, 39, false };
    std::vector<DeviceScreen> variants(6, base);
    variants[0].name = "iPhone XS";
    variants[1].modelIDs = { "iPhone10,6", "iPhone10,3" };
    variants[2].pixels.width = 1126;
    variants[3].points.height = 813;
    variants[4].cornerRadius = 40;
    variants[5].homeButton = true;
    const std::hash<DeviceScreen> hash;
    for (const DeviceScreen& variant : variants) {
        EXPECT_NE(variant, base);
        EXPECT_NE(hash(variant), hash(base)) << variant.name;
    }
    DeviceScreen copy = base;
    EXPECT_EQ(copy, base);
    EXPECT_EQ(hash(copy), hash(base));
}

} // namespace
} // namespace pexil::model
