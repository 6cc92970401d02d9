#pragma once

#include "PexilModel/HostTime.h"

#include "PexilPlatform/Date.h"
#include "PexilPlatform/Wait.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>

namespace pexil::testsupport {

/// An EngineClock that moves only when a test moves it. Its anchor is fixed at construction: the starting host
/// time paired with the given wall date, so wall times derived from it are exact and predictable. Safe to read
/// from other threads while the test sets or advances it. Work sleeping until one of its times (EngineClock's
/// waitUntil and sleepUntil) never wakes by itself: it wakes when a move of the clock reaches its deadline.
/// Header-only, so any test program that links PexilModel can use it.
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
    void set(model::HostTime time)
    {
        now_.store(time.nanoseconds);
        moved();
    }

    /// Moves the current host time by `duration` (negative moves back), saturating like HostTime::advanced.
    void advance(std::chrono::nanoseconds duration)
    {
        std::uint64_t current = now_.load();
        while (!now_.compare_exchange_weak(current, model::HostTime { current }.advanced(duration).nanoseconds)) { }
        moved();
    }

    /// How many waits on this clock's time are blocked or about to block now.
    std::size_t sleepers() const
    {
        const std::lock_guard lock(watchersMutex_);
        return watchers_.size();
    }

    /// The wall date the clock's anchor gives for the current host time.
    platform::Date wallNow() const { return now().wallTime(*this); }

protected:
    std::optional<std::chrono::nanoseconds> blockLimit(std::chrono::nanoseconds) const override { return std::nullopt; }

    std::shared_ptr<void> watch(platform::Condition& condition) const override
    {
        const std::lock_guard lock(watchersMutex_);
        const auto entry = watchers_.insert(&condition);
        return std::shared_ptr<void>(&condition, [this, entry](void*) {
            const std::lock_guard lock(watchersMutex_);
            watchers_.erase(entry);
        });
    }

private:
    void moved()
    {
        const std::lock_guard lock(watchersMutex_);
        for (platform::Condition* condition : watchers_)
            condition->notifyAll();
    }

    model::WallClockAnchor anchor_;
    std::atomic<std::uint64_t> now_;
    mutable std::mutex watchersMutex_;
    mutable std::multiset<platform::Condition*> watchers_;
};

} // namespace pexil::testsupport
