#include "PexilModel/HostTime.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <limits>
#include <stdexcept>
#include <string>

namespace pexil::model {

namespace {

constexpr std::uint64_t maxSignedMagnitude = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

/// The raw monotonic clock: not stepped or slewed when the wall clock changes.
HostTime readMonotonicRaw()
{
    timespec now {};
    if (clock_gettime(CLOCK_MONOTONIC_RAW, &now) != 0)
        throw std::runtime_error(std::string("clock_gettime(CLOCK_MONOTONIC_RAW) failed: ") + std::strerror(errno));
    return HostTime { static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000ULL
        + static_cast<std::uint64_t>(now.tv_nsec) };
}

} // namespace

HostTime HostTime::advanced(std::chrono::nanoseconds duration) const
{
    const std::int64_t count = duration.count();
    if (count == 0)
        return *this;
    if (count > 0) {
        const auto step = static_cast<std::uint64_t>(count);
        if (nanoseconds > std::numeric_limits<std::uint64_t>::max() - step)
            return HostTime { std::numeric_limits<std::uint64_t>::max() };
        return HostTime { nanoseconds + step };
    }
    // The magnitude of -2^63 does not fit in int64: negate in unsigned arithmetic.
    const std::uint64_t magnitude = 0 - static_cast<std::uint64_t>(count);
    if (nanoseconds > magnitude)
        return HostTime { nanoseconds - magnitude };
    return zero;
}

std::chrono::nanoseconds HostTime::durationSince(HostTime earlier) const
{
    if (nanoseconds < earlier.nanoseconds) {
        const std::uint64_t difference = std::min(earlier.nanoseconds - nanoseconds, maxSignedMagnitude);
        return std::chrono::nanoseconds(-static_cast<std::int64_t>(difference));
    }
    const std::uint64_t difference = std::min(nanoseconds - earlier.nanoseconds, maxSignedMagnitude);
    return std::chrono::nanoseconds(static_cast<std::int64_t>(difference));
}

platform::Date HostTime::wallTime(const EngineClock& clock) const
{
    const WallClockAnchor anchor = clock.wallClockAnchor();
    const std::chrono::nanoseconds delta = durationSince(anchor.host);
    return anchor.wall.addingTimeInterval(static_cast<double>(delta.count()) / 1e9);
}

void to_json(platform::JSON& json, const HostTime& time)
{
    platform::encodeFields(json, time);
}

void from_json(const platform::JSON& json, HostTime& time)
{
    platform::decodeFields(platform::JSONReader(json), time);
}

void to_json(platform::JSON& json, const GateTime& gate)
{
    platform::encodeFields(json, gate);
}

void from_json(const platform::JSON& json, GateTime& gate)
{
    platform::decodeFields(platform::JSONReader(json), gate);
}

void EngineClock::sleepUntil(HostTime deadline) const
{
    std::mutex mutex;
    platform::Condition condition;
    std::unique_lock lock(mutex);
    // Nothing else notifies: only the deadline or cancellation ends the sleep.
    waitUntil(lock, condition, deadline, [] { return false; });
}

std::shared_ptr<void> EngineClock::watch(platform::Condition&) const
{
    return nullptr;
}

HostClock::HostClock()
{
    anchor_.host = now();
    anchor_.wall = platform::Date::now();
}

HostTime HostClock::now() const
{
    return readMonotonicRaw();
}

} // namespace pexil::model
