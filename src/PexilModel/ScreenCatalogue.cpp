#include "PexilModel/ScreenCatalogue.h"

#include "PexilPlatform/Regex.h"
#include "PexilPlatform/Text.h"

#include <algorithm>
#include <stdexcept>
#include <unordered_map>

namespace pexil::model {

double DeviceScreen::cornerFraction() const
{
    if (!(points.width > 0))
        return 0;
    return cornerRadius / std::min(points.width, points.height);
}

namespace DeviceScreens {

namespace {

DeviceScreen entry(
    std::string name, std::vector<std::string> modelIDs, Size pixels, Size points, double cornerRadius, bool homeButton)
{
    return { std::move(name), std::move(modelIDs), pixels, points, cornerRadius, homeButton };
}

/// Marketing name, simulator device type identifier and hand-typed name all reduce to the same key:
/// "iPhone 15 Pro", "iphone-15-pro" and "...SimDeviceType.iPhone-15-Pro" become "iphone15pro".
std::string normalizedName(std::string_view text)
{
    constexpr std::string_view simulatorPrefix = "SimDeviceType.";
    if (const auto found = text.find(simulatorPrefix); found != std::string_view::npos)
        text.remove_prefix(found + simulatorPrefix.size());
    // The class is one scalar wide, so the search is linear and needs no time limit.
    // Never destroyed (as the tables below): background work may still read the catalogue while the process exits.
    static const platform::Regex& notLetterOrNumber = *[] {
        auto compiled = platform::Regex::compile("[^\\p{L}\\p{N}]", { .timeLimitSteps = 0 });
        if (!compiled.ok())
            throw std::logic_error("screen name pattern does not compile: " + compiled.error().message);
        return new platform::Regex(compiled.value());
    }();
    auto kept = notLetterOrNumber.replaceAll(platform::lowercased(text), "");
    if (!kept.ok())
        throw std::runtime_error("cannot normalize a screen name: " + kept.error().message);
    return std::move(kept).value();
}

struct Indexes {
    std::unordered_map<std::string, const DeviceScreen*> byModelID;
    std::unordered_map<std::string, const DeviceScreen*> byName;
};

/// Built once, on first use (a function-local static is initialized thread-safely).
const Indexes& indexes()
{
    static const Indexes& built = *[] {
        auto* result = new Indexes;
        // emplace keeps the first entry for a key, so the earlier screen in catalogue order wins.
        for (const DeviceScreen& screen : all()) {
            for (const std::string& modelID : screen.modelIDs)
                result->byModelID.emplace(modelID, &screen);
            result->byName.emplace(normalizedName(screen.name), &screen);
        }
        return result;
    }();
    return built;
}

} // namespace

const std::vector<DeviceScreen>& all()
{
    static const std::vector<DeviceScreen>& screens = *new const std::vector<DeviceScreen> {
        entry("iPad (10th generation)", { "iPad13,18", "iPad13,19" }, { 1640, 2360 }, { 820, 1180 }, 25, false),
        entry("iPad (5th generation)", { "iPad6,11", "iPad6,12" }, { 1536, 2048 }, { 768, 1024 }, 0, true),
        entry("iPad (6th generation)", { "iPad7,5", "iPad7,6" }, { 1536, 2048 }, { 768, 1024 }, 0, true),
        entry("iPad (7th generation)", { "iPad7,11", "iPad7,12" }, { 1620, 2160 }, { 810, 1080 }, 0, true),
        entry("iPad (8th generation)", { "iPad11,6", "iPad11,7" }, { 1620, 2160 }, { 810, 1080 }, 0, true),
        entry("iPad (9th generation)", { "iPad12,1", "iPad12,2" }, { 1620, 2160 }, { 810, 1080 }, 0, true),
        entry("iPad (A16)", { "iPad15,7", "iPad15,8" }, { 1640, 2360 }, { 820, 1180 }, 25, false),
        entry("iPad Air (3rd generation)", { "iPad11,3", "iPad11,4" }, { 1668, 2224 }, { 834, 1112 }, 18, true),
        entry("iPad Air (4th generation)", { "iPad13,1", "iPad13,2" }, { 1640, 2360 }, { 820, 1180 }, 18, false),
        entry("iPad Air (5th generation)", { "iPad13,16", "iPad13,17" }, { 1640, 2360 }, { 820, 1180 }, 18, false),
        entry("iPad Air 11-inch (M2)", { "iPad14,8", "iPad14,9" }, { 1640, 2360 }, { 820, 1180 }, 18, false),
        entry("iPad Air 11-inch (M3)", { "iPad15,3", "iPad15,4" }, { 1640, 2360 }, { 820, 1180 }, 18, false),
        entry("iPad Air 11-inch (M4)", { "iPad16,8", "iPad16,9" }, { 1640, 2360 }, { 820, 1180 }, 18, false),
        entry("iPad Air 13-inch (M2)", { "iPad14,10", "iPad14,11" }, { 2048, 2732 }, { 1024, 1366 }, 18, false),
        entry("iPad Air 13-inch (M3)", { "iPad15,5", "iPad15,6" }, { 2048, 2732 }, { 1024, 1366 }, 18, false),
        entry("iPad Air 13-inch (M4)", { "iPad16,10", "iPad16,11" }, { 2048, 2732 }, { 1024, 1366 }, 18, false),
        entry("iPad Air 2", { "iPad5,3", "iPad5,4" }, { 1536, 2048 }, { 768, 1024 }, 0, true),
        entry("iPad Pro (10.5-inch)", { "iPad7,3", "iPad7,4" }, { 1668, 2224 }, { 834, 1112 }, 0, true),
        entry("iPad Pro (11-inch) (1st generation)", { "iPad8,1", "iPad8,2", "iPad8,3", "iPad8,4" }, { 1668, 2388 },
            { 834, 1194 }, 18, false),
        entry(
            "iPad Pro (11-inch) (2nd generation)", { "iPad8,9", "iPad8,10" }, { 1668, 2388 }, { 834, 1194 }, 18, false),
        entry("iPad Pro (11-inch) (3rd generation)", { "iPad13,4", "iPad13,5", "iPad13,6", "iPad13,7" }, { 1668, 2388 },
            { 834, 1194 }, 18, false),
        entry("iPad Pro (11-inch) (4th generation)", { "iPad14,3", "iPad14,4" }, { 1668, 2388 }, { 834, 1194 }, 18,
            false),
        entry(
            "iPad Pro (12.9-inch) (1st generation)", { "iPad6,7", "iPad6,8" }, { 2048, 2732 }, { 1024, 1366 }, 0, true),
        entry(
            "iPad Pro (12.9-inch) (2nd generation)", { "iPad7,1", "iPad7,2" }, { 2048, 2732 }, { 1024, 1366 }, 0, true),
        entry("iPad Pro (12.9-inch) (3rd generation)", { "iPad8,5", "iPad8,6", "iPad8,7", "iPad8,8" }, { 2048, 2732 },
            { 1024, 1366 }, 18, false),
        entry("iPad Pro (12.9-inch) (4th generation)", { "iPad8,11", "iPad8,12" }, { 2048, 2732 }, { 1024, 1366 }, 18,
            false),
        entry("iPad Pro (12.9-inch) (5th generation)", { "iPad13,8", "iPad13,9", "iPad13,10", "iPad13,11" },
            { 2048, 2732 }, { 1024, 1366 }, 18, false),
        entry("iPad Pro (12.9-inch) (6th generation)", { "iPad14,5", "iPad14,6" }, { 2048, 2732 }, { 1024, 1366 }, 18,
            false),
        entry("iPad Pro (9.7-inch)", { "iPad6,3", "iPad6,4" }, { 1536, 2048 }, { 768, 1024 }, 0, true),
        entry("iPad Pro 11-inch (M4)", { "iPad16,3", "iPad16,4" }, { 1668, 2420 }, { 834, 1210 }, 30, false),
        entry("iPad Pro 11-inch (M5)", { "iPad17,1", "iPad17,2" }, { 1668, 2420 }, { 834, 1210 }, 30, false),
        entry("iPad Pro 13-inch (M4)", { "iPad16,5", "iPad16,6" }, { 2064, 2752 }, { 1032, 1376 }, 30, false),
        entry("iPad Pro 13-inch (M5)", { "iPad17,3", "iPad17,4" }, { 2064, 2752 }, { 1032, 1376 }, 30, false),
        entry("iPad mini (5th generation)", { "iPad11,1", "iPad11,2" }, { 1536, 2048 }, { 768, 1024 }, 0, true),
        entry("iPad mini (6th generation)", { "iPad14,1", "iPad14,2" }, { 1488, 2266 }, { 744, 1133 }, 21.5, false),
        entry("iPad mini (A17 Pro)", { "iPad16,1", "iPad16,2" }, { 1488, 2266 }, { 744, 1133 }, 21.5, false),
        entry("iPad mini 4", { "iPad5,1", "iPad5,2" }, { 1536, 2048 }, { 768, 1024 }, 0, true),
        entry("iPhone 11 Pro Max", { "iPhone12,5" }, { 1242, 2688 }, { 414, 896 }, 39, false),
        entry("iPhone 11 Pro", { "iPhone12,3" }, { 1125, 2436 }, { 375, 812 }, 39, false),
        entry("iPhone 11", { "iPhone12,1" }, { 828, 1792 }, { 414, 896 }, 41.5, false),
        entry("iPhone 12 Pro Max", { "iPhone13,4" }, { 1284, 2778 }, { 428, 926 }, 53, false),
        entry("iPhone 12 Pro", { "iPhone13,3" }, { 1170, 2532 }, { 390, 844 }, 47, false),
        entry("iPhone 12 mini", { "iPhone13,1" }, { 1080, 2340 }, { 375, 812 }, 44, false),
        entry("iPhone 12", { "iPhone13,2" }, { 1170, 2532 }, { 390, 844 }, 47, false),
        entry("iPhone 13 Pro Max", { "iPhone14,3" }, { 1284, 2778 }, { 428, 926 }, 53.33, false),
        entry("iPhone 13 Pro", { "iPhone14,2" }, { 1170, 2532 }, { 390, 844 }, 47.33, false),
        entry("iPhone 13 mini", { "iPhone14,4" }, { 1080, 2340 }, { 375, 812 }, 44, false),
        entry("iPhone 13", { "iPhone14,5" }, { 1170, 2532 }, { 390, 844 }, 47.33, false),
        entry("iPhone 14 Plus", { "iPhone14,8" }, { 1284, 2778 }, { 428, 926 }, 53.33, false),
        entry("iPhone 14 Pro Max", { "iPhone15,3" }, { 1290, 2796 }, { 430, 932 }, 55, false),
        entry("iPhone 14 Pro", { "iPhone15,2" }, { 1179, 2556 }, { 393, 852 }, 55, false),
        entry("iPhone 14", { "iPhone14,7" }, { 1170, 2532 }, { 390, 844 }, 47.33, false),
        entry("iPhone 15 Plus", { "iPhone15,5" }, { 1290, 2796 }, { 430, 932 }, 55, false),
        entry("iPhone 15 Pro Max", { "iPhone16,2" }, { 1290, 2796 }, { 430, 932 }, 55, false),
        entry("iPhone 15 Pro", { "iPhone16,1" }, { 1179, 2556 }, { 393, 852 }, 55, false),
        entry("iPhone 15", { "iPhone15,4" }, { 1179, 2556 }, { 393, 852 }, 55, false),
        entry("iPhone 16 Plus", { "iPhone17,4" }, { 1290, 2796 }, { 430, 932 }, 55, false),
        entry("iPhone 16 Pro Max", { "iPhone17,2" }, { 1320, 2868 }, { 440, 956 }, 62, false),
        entry("iPhone 16 Pro", { "iPhone17,1" }, { 1206, 2622 }, { 402, 874 }, 62, false),
        entry("iPhone 16", { "iPhone17,3" }, { 1179, 2556 }, { 393, 852 }, 55, false),
        entry("iPhone 16e", { "iPhone17,5" }, { 1170, 2532 }, { 390, 844 }, 47.33, false),
        entry("iPhone 17 Pro Max", { "iPhone18,2" }, { 1320, 2868 }, { 440, 956 }, 62, false),
        entry("iPhone 17 Pro", { "iPhone18,1" }, { 1206, 2622 }, { 402, 874 }, 62, false),
        entry("iPhone 17", { "iPhone18,3" }, { 1206, 2622 }, { 402, 874 }, 62, false),
        entry("iPhone 17e", { "iPhone18,5" }, { 1170, 2532 }, { 390, 844 }, 47.33, false),
        entry("iPhone 18 Pro Max", { "iPhone19,3", "iPhone19,7" }, { 1320, 2868 }, { 440, 956 }, 62, false),
        entry("iPhone 18 Pro", { "iPhone19,2" }, { 1206, 2622 }, { 402, 874 }, 62, false),
        entry("iPhone 6s Plus", { "iPhone8,2" }, { 1080, 1920 }, { 414, 736 }, 0, true),
        entry("iPhone 6s", { "iPhone8,1" }, { 750, 1334 }, { 375, 667 }, 0, true),
        entry("iPhone 7 Plus", { "iPhone9,2", "iPhone9,4" }, { 1080, 1920 }, { 414, 736 }, 0, true),
        entry("iPhone 7", { "iPhone9,1", "iPhone9,3" }, { 750, 1334 }, { 375, 667 }, 0, true),
        entry("iPhone 8 Plus", { "iPhone10,2", "iPhone10,5" }, { 1080, 1920 }, { 414, 736 }, 0, true),
        entry("iPhone 8", { "iPhone10,1", "iPhone10,4" }, { 750, 1334 }, { 375, 667 }, 0, true),
        entry("iPhone Air", { "iPhone18,4" }, { 1260, 2736 }, { 420, 912 }, 62, false),
        entry("iPhone SE (1st generation)", { "iPhone8,4" }, { 640, 1136 }, { 320, 568 }, 0, true),
        entry("iPhone SE (2nd generation)", { "iPhone12,8" }, { 750, 1334 }, { 375, 667 }, 0, true),
        entry("iPhone SE (3rd generation)", { "iPhone14,6" }, { 750, 1334 }, { 375, 667 }, 0, true),
        entry("iPhone X", { "iPhone10,3", "iPhone10,6" }, { 1125, 2436 }, { 375, 812 }, 39, false),
        entry("iPhone XS Max", { "iPhone11,4", "iPhone11,6" }, { 1242, 2688 }, { 414, 896 }, 39, false),
        entry("iPhone XS", { "iPhone11,2" }, { 1125, 2436 }, { 375, 812 }, 39, false),
        entry("iPhone XR", { "iPhone11,8" }, { 828, 1792 }, { 414, 896 }, 41.5, false),
    };
    return screens;
}

std::optional<DeviceScreen> screen(std::optional<std::string_view> model, std::optional<Size> pixelSize)
{
    if (model) {
        const std::string trimmed = platform::trimmingWhitespace(*model);
        if (!trimmed.empty()) {
            const Indexes& index = indexes();
            if (const auto found = index.byModelID.find(trimmed); found != index.byModelID.end())
                return *found->second;
            if (const auto found = index.byName.find(normalizedName(trimmed)); found != index.byName.end())
                return *found->second;
        }
    }
    if (pixelSize) {
        const double shortSide = std::min(pixelSize->width, pixelSize->height);
        const double longSide = std::max(pixelSize->width, pixelSize->height);
        const DeviceScreen* best = nullptr;
        for (const DeviceScreen& candidate : all()) {
            if (candidate.pixels.width != shortSide || candidate.pixels.height != longSide)
                continue;
            // Strictly smaller only, so the first in catalogue order keeps a tie.
            if (best == nullptr || candidate.cornerFraction() < best->cornerFraction())
                best = &candidate;
        }
        if (best != nullptr)
            return *best;
    }
    return std::nullopt;
}

} // namespace DeviceScreens

} // namespace pexil::model
