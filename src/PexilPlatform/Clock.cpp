#include "PexilPlatform/Clock.h"

#include "PexilPlatform/Wait.h"

#include <mutex>
#include <time.h>

namespace pexil::platform {

namespace {

std::chrono::nanoseconds readClock(clockid_t id) noexcept
{
    timespec now {};
    // Cannot fail for these clock ids on Linux.
    ::clock_gettime(id, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

template <typename Clock> void sleepUntilDeadline(typename Clock::time_point deadline)
{
    std::mutex mutex;
    Condition condition;
    std::unique_lock lock(mutex);
    // Nothing ever notifies: only the deadline or cancellation ends the wait.
    condition.waitUntil(lock, deadline, [] { return false; });
}

} // namespace

ContinuousClock::time_point ContinuousClock::now() noexcept
{
    return time_point(readClock(CLOCK_BOOTTIME));
}

SuspendingClock::time_point SuspendingClock::now() noexcept
{
    return time_point(readClock(CLOCK_MONOTONIC));
}

ContinuousClock::time_point deadlineAfter(std::chrono::nanoseconds duration) noexcept
{
    using TimePoint = ContinuousClock::time_point;
    const auto now = ContinuousClock::now();
    if (duration < duration.zero())
        return now + duration; // the clock never reads below zero, so this cannot go past its lower end
    return duration >= TimePoint::max() - now ? TimePoint::max() : now + duration;
}

void sleepFor(std::chrono::nanoseconds duration)
{
    const auto now = ContinuousClock::now();
    const auto latest = ContinuousClock::time_point::max();
    // Saturate instead of overflowing: "sleep for ever" is a legitimate request, ended by cancellation.
    const auto deadline = duration <= duration.zero() ? now : duration >= latest - now ? latest : now + duration;
    sleepUntilDeadline<ContinuousClock>(deadline);
}

void sleepUntil(ContinuousClock::time_point deadline)
{
    sleepUntilDeadline<ContinuousClock>(deadline);
}

void sleepUntil(SuspendingClock::time_point deadline)
{
    sleepUntilDeadline<SuspendingClock>(deadline);
}

} // namespace pexil::platform
