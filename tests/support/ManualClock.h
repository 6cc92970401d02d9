#pragma once

#include "PexilModel/HostTime.h"

#include "PexilPlatform/Date.h"

#include <atomic>
#include <chrono>
#include <cstdint>

namespace pexil::testsupport {

/// An EngineClock that moves only when a test moves it. Its anchor is fixed at construction: the starting host
/// time paired with the given wall date, so wall times derived from it are exact and predictable. Safe to read
/// from other threads while the test sets or advances it. Header-only, so any test program that links
/// PexilModel can use it.
class ManualClock final : public model::EngineClock {
public:
    /// Host time 1,000 s at construction.
    static constexpr model::HostTime defaultStart { 1'000'000'000'000 };
    /// 2024-01-01T00:00:00Z.
    static constexpr platform::Date defaultWall = platform::Date::fromTimeIntervalSince1970(1'704'067'200);

    explicit ManualClock(model::HostTime start = defaultStart, platform::Date wall = defaultWall)
        : anchor_ { start, wall }
        , now_(start.nanoseconds)
    {
    }

    model::HostTime now() const override { return model::HostTime { now_.load() }; }
    model::WallClockAnchor wallClockAnchor() const override { return anchor_; }

    /// Sets the current host time; it may go backwards.
    void set(model::HostTime time) { now_.store(time.nanoseconds); }

    /// Moves the current host time by `duration` (negative moves back), saturating like HostTime::advanced.
    void advance(std::chrono::nanoseconds duration)
    {
        std::uint64_t current = now_.load();
        while (!now_.compare_exchange_weak(current, model::HostTime { current }.advanced(duration).nanoseconds)) { }
    }

    /// The wall date the clock's anchor gives for the current host time.
    platform::Date wallNow() const { return now().wallTime(*this); }

private:
    model::WallClockAnchor anchor_;
    std::atomic<std::uint64_t> now_;
};

} // namespace pexil::testsupport
