#pragma once

// Time stamps on the host's monotonic clock, the injected clock that supplies them, and the conversion to
// wall-clock dates through one fixed anchor.

#include "PexilPlatform/Date.h"
#include "PexilPlatform/Hash.h"
#include "PexilPlatform/JSON.h"
#include "PexilPlatform/Wait.h"

#include <chrono>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <tuple>

namespace pexil::model {

class EngineClock;

/// A reading of the host's monotonic clock in nanoseconds from an arbitrary origin. Only differences, and
/// conversion through a clock's anchor, carry meaning. Coded as {"nanoseconds": N}.
struct HostTime {
    std::uint64_t nanoseconds = 0;

    /// The host time of 0 nanoseconds.
    static const HostTime zero;

    /// Moved by `duration`, saturating at 0 and at 2^64 - 1 nanoseconds.
    HostTime advanced(std::chrono::nanoseconds duration) const;
    /// The signed duration from `earlier` to this one (negative when `earlier` is later), its magnitude capped at
    /// 2^63 - 1 nanoseconds.
    std::chrono::nanoseconds durationSince(HostTime earlier) const;
    /// The wall-clock date of this host time through `clock`'s anchor.
    platform::Date wallTime(const EngineClock& clock) const;

    static auto codingKeys() { return std::tuple { platform::field("nanoseconds", &HostTime::nanoseconds) }; }
    auto operator<=>(const HostTime&) const = default;
};

inline constexpr HostTime HostTime::zero {};

void to_json(platform::JSON& json, const HostTime& time);
void from_json(const platform::JSON& json, HostTime& time);

/// For one operation on a device: whole milliseconds spent waiting before it could act, and whole milliseconds it
/// then held the device.
struct GateTime {
    std::int64_t waitedMs = 0;
    std::int64_t heldMs = 0;

    static auto codingKeys()
    {
        return std::tuple { platform::field("waitedMs", &GateTime::waitedMs),
            platform::field("heldMs", &GateTime::heldMs) };
    }
    bool operator==(const GateTime&) const = default;
};

void to_json(platform::JSON& json, const GateTime& gate);
void from_json(const platform::JSON& json, GateTime& gate);

/// A host time and the wall-clock date of the same instant.
struct WallClockAnchor {
    HostTime host;
    platform::Date wall;

    bool operator==(const WallClockAnchor&) const = default;
};

/// The clock injected into services, drivers and sessions. Implementations are safe to call from any thread.
///
/// Work that runs at a time of this clock (lease ends, idle yield) waits through waitUntil or sleepUntil, never
/// through a sleep in real time, so a clock that a test moves by hand wakes it when the test moves time.
class EngineClock {
public:
    virtual ~EngineClock() = default;

    /// The current host time.
    virtual HostTime now() const = 0;
    /// The pairing through which host times become wall-clock dates.
    virtual WallClockAnchor wallClockAnchor() const = 0;

    /// Blocks until pred() holds (true) or this clock reads `deadline` or later (false); pred runs with `lock` held.
    /// Whoever changes what pred reads does so under lock's mutex and then notifies `condition`. Throws
    /// CancellationError if the current task is cancelled first; returns, or throws, with `lock` held.
    template <typename Pred>
    bool waitUntil(
        std::unique_lock<std::mutex>& lock, platform::Condition& condition, HostTime deadline, Pred pred) const
    {
        const auto watching = watch(condition);
        for (;;) {
            // Read before the checks, so a move of the clock after them still ends the block below.
            const auto seen = condition.notifications();
            if (pred())
                return true;
            const HostTime at = now();
            if (at >= deadline)
                return false;
            condition.waitOnce(lock, seen, blockLimit(deadline.durationSince(at)));
        }
    }

    /// Sleeps until this clock reads `deadline` or later; a deadline already passed returns at once. Throws
    /// CancellationError if the current task is cancelled first.
    void sleepUntil(HostTime deadline) const;

protected:
    /// How long to block in real time while `remaining` of this clock's time is left; none blocks until notified.
    /// By default this clock runs at the speed of real time.
    virtual std::optional<std::chrono::nanoseconds> blockLimit(std::chrono::nanoseconds remaining) const
    {
        return remaining;
    }
    /// Has `condition` notified whenever this clock moves in a way blockLimit cannot foresee, until the returned
    /// handle is dropped. By default nothing is needed.
    virtual std::shared_ptr<void> watch(platform::Condition& condition) const;
};

/// The running engine's clock: the raw monotonic clock (unaffected by wall-clock changes or slewing), anchored once
/// at creation, so dates derived later do not move when the system's wall clock is changed.
class HostClock final : public EngineClock {
public:
    /// Reads the monotonic clock, then the wall clock, and keeps the pair as the anchor.
    HostClock();

    HostTime now() const override;
    WallClockAnchor wallClockAnchor() const override { return anchor_; }

private:
    WallClockAnchor anchor_;
};

} // namespace pexil::model

template <> struct std::hash<pexil::model::HostTime> {
    std::size_t operator()(const pexil::model::HostTime& time) const noexcept
    {
        return std::hash<std::uint64_t> {}(time.nanoseconds);
    }
};

template <> struct std::hash<pexil::model::GateTime> {
    std::size_t operator()(const pexil::model::GateTime& gate) const noexcept
    {
        return pexil::platform::hashValues(gate.waitedMs, gate.heldMs);
    }
};
