#pragma once

// Comparing two screen signatures, and telling when a stream of them has come to rest.

#include "PexilModel/DeviceIdentity.h"
#include "PexilModel/Geometry.h"
#include "PexilModel/HostTime.h"
#include "PexilPlatform/Bytes.h"
#include "PexilPlatform/JSON.h"
#include "PexilVision/ScreenSignature.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

namespace pexil::vision {

/// How two signatures differ.
struct ScreenDifference {
    /// Share of all grid cells inside the changed regions kept.
    double changedFraction = 0;
    /// Boxes of the kept changed regions, the region with most cells first.
    std::vector<model::Rect> regions;
    /// Largest luminance difference of any changed cell, carets included.
    std::int64_t maxDelta = 0;
    /// Changed regions dropped as text carets.
    std::int64_t ignoredCaretRegions = 0;
    /// The grids had different sizes.
    bool shapeChanged = false;
    bool isChanged = false;

    static auto codingKeys()
    {
        return std::tuple { platform::field("changedFraction", &ScreenDifference::changedFraction),
            platform::field("regions", &ScreenDifference::regions),
            platform::field("maxDelta", &ScreenDifference::maxDelta),
            platform::field("ignoredCaretRegions", &ScreenDifference::ignoredCaretRegions),
            platform::field("shapeChanged", &ScreenDifference::shapeChanged),
            platform::field("isChanged", &ScreenDifference::isChanged) };
    }
    bool operator==(const ScreenDifference&) const = default;
};

void to_json(platform::JSON& json, const ScreenDifference& difference);
void from_json(const platform::JSON& json, ScreenDifference& difference);

/// Cell-by-cell comparison of signatures.
struct ScreenDiff {
    struct Options {
        /// A cell changes only when its luminance difference is above this.
        std::int64_t cellThreshold = 0;
        /// Cells whose centre lies in one of these (edges included) never change.
        std::vector<model::Rect> ignoring;
        /// Drop thin upright regions shaped like a text caret.
        bool ignoresCaret = false;
        /// The smallest changed fraction that counts as a change.
        double minimumChangedFraction = 0;

        /// The status-bar strip at the top of a screen of `pointHeight` points.
        static model::Rect statusBar(std::optional<model::Platform> platform, std::optional<double> pointHeight);

        static auto codingKeys()
        {
            return std::tuple { platform::field("cellThreshold", &Options::cellThreshold),
                platform::field("ignoring", &Options::ignoring),
                platform::field("ignoresCaret", &Options::ignoresCaret),
                platform::field("minimumChangedFraction", &Options::minimumChangedFraction) };
        }
        bool operator==(const Options&) const = default;
    };

    Options options;

    /// Signatures of different grid sizes, or a malformed one, compare as a full change.
    ScreenDifference compare(const ScreenSignature& a, const ScreenSignature& b) const;

    /// Whether two encoded pictures differ by at least `share` of the screen outside `ignoring`; absent when
    /// either cannot be decoded.
    static std::optional<bool> clearlyChanged(
        const platform::Bytes& first, const platform::Bytes& second, const model::Rect& ignoring, double share);
};

void to_json(platform::JSON& json, const ScreenDiff::Options& options);
void from_json(const platform::JSON& json, ScreenDiff::Options& options);

/// Whether the screen has come to rest.
struct StabilityState {
    enum class Kind { changing, stable };

    Kind kind = Kind::changing;
    /// The last change for `changing`, the start of the still period for `stable`.
    model::HostTime time;

    static StabilityState changing(model::HostTime lastChange) { return { Kind::changing, lastChange }; }
    static StabilityState stable(model::HostTime since) { return { Kind::stable, since }; }
    bool isStable() const noexcept { return kind == Kind::stable; }
    bool operator==(const StabilityState&) const = default;
};

/// Fed one signature after another; answers whether the screen stayed unchanged for the required time. Each
/// signature is compared with the first of the current still period, so small changes that add up restart it.
class StabilityDetector {
public:
    StabilityDetector(std::chrono::nanoseconds requiredDuration, ScreenDiff diff)
        : requiredDuration_(requiredDuration)
        , diff_(std::move(diff))
    {
    }

    StabilityState add(const ScreenSignature& signature, model::HostTime at);
    StabilityState add(const ScreenSignature& signature) { return add(signature, signature.capturedAt); }
    void reset();

    std::chrono::nanoseconds requiredDuration() const noexcept { return requiredDuration_; }
    const ScreenDiff& diff() const noexcept { return diff_; }
    const std::optional<ScreenSignature>& anchor() const noexcept { return anchor_; }
    std::optional<model::HostTime> lastChange() const noexcept { return lastChange_; }

private:
    std::chrono::nanoseconds requiredDuration_;
    ScreenDiff diff_;
    std::optional<ScreenSignature> anchor_;
    std::optional<model::HostTime> lastChange_;
};

} // namespace pexil::vision

template <> struct std::hash<pexil::vision::StabilityState> {
    std::size_t operator()(const pexil::vision::StabilityState& s) const noexcept
    {
        return pexil::platform::hashValues(static_cast<int>(s.kind), s.time);
    }
};
