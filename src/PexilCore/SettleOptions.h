#pragma once

#include <chrono>
#include <cstdint>

namespace pexil::core {

/// How the screen is left to settle after an action before the engine looks at it again.
struct SettleOptions {
    /// The longest the engine waits for the screen to settle after an action that may animate.
    std::chrono::nanoseconds longWindow;
    /// The wait after an action that rarely animates.
    std::chrono::nanoseconds shortWindow;
    /// How long the screen must stay unchanged to count as settled.
    std::chrono::nanoseconds still;
    /// The longest wait for a still screen.
    std::chrono::nanoseconds stillLimit;
    /// The pause between two small captures.
    std::chrono::nanoseconds pollGap;
    /// The time limit of one small capture; it also bounds the captures that compare screens.
    std::chrono::nanoseconds captureLimit;
    /// The long edge, in pixels, of a small capture.
    std::int64_t captureLongEdge = 0;
    /// How long a region must keep changing to count as moving content.
    std::chrono::nanoseconds movingSpan;
    /// The share of the screen above which moving content stops counting as a settled screen.
    double movingShare = 0;
    /// How long a region found moving is remembered.
    std::chrono::nanoseconds movingAreaLife;

    bool operator==(const SettleOptions&) const = default;
};

} // namespace pexil::core
