#include "PexilCore/SharedValues/WaitList.h"

#include "PexilPlatform/Cancellation.h"
#include "PexilPlatform/Task.h"

#include <algorithm>
#include <chrono>

namespace pexil::core {

namespace {

// Paused time is noticed at this granularity; it is also how long a finished waiter's timer may linger.
constexpr std::int64_t sliceMs = 250;

} // namespace

void countDown(std::int64_t milliseconds, const WaitCheck& paused, const WaitCheck& waiting)
{
    std::int64_t remaining = std::max<std::int64_t>(milliseconds, 0);
    if (!paused) {
        try {
            // Saturates rather than overflowing when converted to nanoseconds; a cancellation ends the sleep.
            platform::sleepFor(std::chrono::milliseconds(std::min<std::int64_t>(remaining,
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::nanoseconds::max()).count())));
        } catch (const platform::CancellationError&) {
        }
        return;
    }
    while (remaining > 0 && !platform::TaskBase::isCancelled()) {
        if (!waiting())
            return;
        const std::int64_t slice = std::min(sliceMs, remaining);
        try {
            platform::sleepUntil(platform::ContinuousClock::now() + std::chrono::milliseconds(slice));
        } catch (const platform::CancellationError&) {
            // A cancelled timer's board is gone: its paused check is no longer asked.
            return;
        }
        if (!paused())
            remaining -= slice;
    }
}

model::PexilError runCancelledError()
{
    return model::PexilError(model::PexilErrorCode::cancelled, "the run was cancelled", false, std::nullopt);
}

model::PexilError asPexilError(const std::exception_ptr& error)
{
    if (!error)
        return runCancelledError();
    try {
        std::rethrow_exception(error);
    } catch (const model::PexilError& pexilError) {
        return pexilError;
    } catch (...) {
        return runCancelledError();
    }
}

} // namespace pexil::core
