#pragma once

#include <chrono>
#include <cstdint>
#include <ratio>

namespace pexil::platform {

/// Time since boot that keeps counting while the machine sleeps (CLOCK_BOOTTIME).
struct ContinuousClock {
    using rep = std::int64_t;
    using period = std::nano;
    using duration = std::chrono::duration<rep, period>;
    using time_point = std::chrono::time_point<ContinuousClock>;
    static constexpr bool is_steady = true;

    static time_point now() noexcept;
};

/// Time since boot that stands still while the machine sleeps (CLOCK_MONOTONIC).
struct SuspendingClock {
    using rep = std::int64_t;
    using period = std::nano;
    using duration = std::chrono::duration<rep, period>;
    using time_point = std::chrono::time_point<SuspendingClock>;
    static constexpr bool is_steady = true;

    static time_point now() noexcept;
};

/// Now on ContinuousClock plus `duration`, saturating at the clock's end instead of overflowing: a wait "for ever"
/// is a legitimate request.
ContinuousClock::time_point deadlineAfter(std::chrono::nanoseconds duration) noexcept;

/// Blocks the calling thread for a duration measured on ContinuousClock.
/// Throws CancellationError if the current task is cancelled on entry or while sleeping; a non-positive duration
/// returns at once, after that check.
void sleepFor(std::chrono::nanoseconds duration);

/// Blocks until the deadline; cancellation as for sleepFor. A deadline already passed returns at once.
void sleepUntil(ContinuousClock::time_point deadline);
void sleepUntil(SuspendingClock::time_point deadline);

} // namespace pexil::platform
