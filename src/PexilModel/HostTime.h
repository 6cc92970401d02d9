#pragma once

// Time stamps on the host's monotonic clock, the injected clock that supplies them, and the conversion to
// wall-clock dates through one fixed anchor.

#include "PexilPlatform/Date.h"
#include "PexilPlatform/Hash.h"
#include "PexilPlatform/JSON.h"

#include <chrono>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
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
class EngineClock {
public:
    virtual ~EngineClock() = default;

    /// The current host time.
    virtual HostTime now() const = 0;
    /// The pairing through which host times become wall-clock dates.
    virtual WallClockAnchor wallClockAnchor() const = 0;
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
