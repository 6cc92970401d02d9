#include "PexilVision/ScreenDiff.h"

#include "PexilModel/PexilError.h"
#include "PexilVision/VisionImage.h"

#include <algorithm>
#include <cstdlib>

namespace pexil::vision {

namespace {

struct Region {
    std::int64_t minColumn, maxColumn, minRow, maxRow, cells;
};

ScreenDifference fullChange()
{
    return ScreenDifference { 1, { model::Rect::unit }, 255, 0, true, true };
}

} // namespace

model::Rect ScreenDiff::Options::statusBar(std::optional<model::Platform> platform, std::optional<double> pointHeight)
{
    double fraction = 0.06;
    if (pointHeight) {
        double points = 50;
        if (platform == model::Platform::android)
            points = 40;
        else if (platform == model::Platform::ios)
            points = *pointHeight / 393 >= 1.9 ? 59 : 20;
        fraction = points / std::max(*pointHeight, 1.0);
    }
    // A NaN height would make a NaN strip: cap it like any other.
    if (!(fraction <= 0.1))
        fraction = 0.1;
    return model::Rect { { 0, 0 }, { 1, fraction } };
}

ScreenDifference ScreenDiff::compare(const ScreenSignature& a, const ScreenSignature& b) const
{
    if (a.gridWidth != b.gridWidth || a.gridHeight != b.gridHeight || !a.isWellFormed() || !b.isWellFormed())
        return fullChange();
    const std::int64_t width = a.gridWidth;
    const std::int64_t height = a.gridHeight;
    const std::size_t count = a.cells.size();

    ScreenDifference result;
    std::vector<std::uint8_t> changed(count, 0);
    for (std::size_t i = 0; i < count; ++i) {
        const std::int64_t delta = std::abs(int { a.cells[i] } - int { b.cells[i] });
        if (delta <= options.cellThreshold)
            continue;
        if (!options.ignoring.empty()) {
            const model::Point centre { (static_cast<double>(static_cast<std::int64_t>(i) % width) + 0.5) / width,
                (static_cast<double>(static_cast<std::int64_t>(i) / width) + 0.5) / height };
            if (std::any_of(options.ignoring.begin(), options.ignoring.end(),
                    [&](const model::Rect& rect) { return rect.contains(centre); }))
                continue;
        }
        changed[i] = 1;
        result.maxDelta = std::max(result.maxDelta, delta);
    }

    std::vector<Region> regions;
    std::vector<std::int64_t> stack;
    for (std::size_t start = 0; start < count; ++start) {
        if (changed[start] != 1)
            continue;
        changed[start] = 2;
        stack.assign(1, static_cast<std::int64_t>(start));
        Region region { width, -1, height, -1, 0 };
        while (!stack.empty()) {
            const std::int64_t cell = stack.back();
            stack.pop_back();
            const std::int64_t column = cell % width;
            const std::int64_t row = cell / width;
            region.minColumn = std::min(region.minColumn, column);
            region.maxColumn = std::max(region.maxColumn, column);
            region.minRow = std::min(region.minRow, row);
            region.maxRow = std::max(region.maxRow, row);
            ++region.cells;
            for (std::int64_t dy = -1; dy <= 1; ++dy)
                for (std::int64_t dx = -1; dx <= 1; ++dx) {
                    const std::int64_t x = column + dx;
                    const std::int64_t y = row + dy;
                    if ((dx == 0 && dy == 0) || x < 0 || y < 0 || x >= width || y >= height)
                        continue;
                    const std::int64_t neighbour = y * width + x;
                    if (changed[static_cast<std::size_t>(neighbour)] == 1) {
                        changed[static_cast<std::size_t>(neighbour)] = 2;
                        stack.push_back(neighbour);
                    }
                }
        }
        const std::int64_t boxWidth = region.maxColumn - region.minColumn + 1;
        const std::int64_t boxHeight = region.maxRow - region.minRow + 1;
        if (options.ignoresCaret && boxWidth <= 2 && boxHeight >= 2 && boxHeight >= 2 * boxWidth
            && static_cast<double>(boxHeight) <= 0.06 * static_cast<double>(height)) {
            ++result.ignoredCaretRegions;
            continue;
        }
        regions.push_back(region);
    }

    std::stable_sort(
        regions.begin(), regions.end(), [](const Region& l, const Region& r) { return l.cells > r.cells; });
    std::int64_t total = 0;
    for (const Region& region : regions) {
        result.regions.push_back(model::Rect {
            { static_cast<double>(region.minColumn) / width, static_cast<double>(region.minRow) / height },
            { static_cast<double>(region.maxColumn - region.minColumn + 1) / width,
                static_cast<double>(region.maxRow - region.minRow + 1) / height } });
        total += region.cells;
    }
    result.changedFraction = static_cast<double>(total) / static_cast<double>(count);
    result.isChanged = total > 0 && result.changedFraction >= options.minimumChangedFraction;
    return result;
}

std::optional<bool> ScreenDiff::clearlyChanged(
    const platform::Bytes& first, const platform::Bytes& second, const model::Rect& ignoring, double share)
{
    std::optional<ScreenSignature> signatures[2];
    const platform::Bytes* pictures[2] = { &first, &second };
    for (int i = 0; i < 2; ++i) {
        try {
            signatures[i] = ScreenSignature::fromImage(
                VisionImage::decode(*pictures[i], model::HostTime::zero, std::nullopt), 72);
        } catch (const model::PexilError&) {
            return std::nullopt;
        }
    }
    const ScreenDiff diff { Options { 10, { ignoring }, true, 0.0004 } };
    const ScreenDifference difference = diff.compare(*signatures[0], *signatures[1]);
    return difference.shapeChanged || difference.changedFraction >= share;
}

StabilityState StabilityDetector::add(const ScreenSignature& signature, model::HostTime at)
{
    if (anchor_ && lastChange_ && !diff_.compare(*anchor_, signature).isChanged) {
        const auto elapsed = at.durationSince(*lastChange_);
        return elapsed >= requiredDuration_ ? StabilityState::stable(*lastChange_)
                                            : StabilityState::changing(*lastChange_);
    }
    anchor_ = signature;
    lastChange_ = at;
    return requiredDuration_ <= std::chrono::nanoseconds::zero() ? StabilityState::stable(at)
                                                                 : StabilityState::changing(at);
}

void StabilityDetector::reset()
{
    anchor_.reset();
    lastChange_.reset();
}

void to_json(platform::JSON& json, const ScreenDifference& difference)
{
    platform::encodeFields(json, difference);
}

void from_json(const platform::JSON& json, ScreenDifference& difference)
{
    platform::decodeFields(platform::JSONReader(json), difference);
}

void to_json(platform::JSON& json, const ScreenDiff::Options& options)
{
    platform::encodeFields(json, options);
}

void from_json(const platform::JSON& json, ScreenDiff::Options& options)
{
    platform::decodeFields(platform::JSONReader(json), options);
}

} // namespace pexil::vision
