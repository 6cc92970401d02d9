#pragma once

// Waits for the value of a task that is already running, for at most a while.

#include "PexilPlatform/Cancellation.h"
#include "PexilPlatform/Clock.h"
#include "PexilPlatform/Task.h"

#include <chrono>
#include <memory>
#include <optional>

namespace pexil::core {

/// The value of `task`, or nullopt when `timeout` (on ContinuousClock) passes first or the calling task is
/// cancelled. The watched task is never cancelled: it runs on, and a value it gives later is dropped, so other
/// callers may still wait for it. `task` must never throw; should it throw anyway, the wait gives nullopt.
///
/// The wait happens on the caller's own thread: a caller that gives up leaves nothing behind, however long the
/// watched task keeps running.
template <typename T>
std::optional<T> waitForValue(
    const std::shared_ptr<platform::Task<T>>& task, std::optional<std::chrono::nanoseconds> timeout)
{
    if (platform::Task<>::isCancelled())
        return std::nullopt;
    std::optional<platform::ContinuousClock::time_point> deadline;
    if (timeout)
        deadline = platform::deadlineAfter(*timeout);
    if (!task->waitUntilFinished(deadline))
        return std::nullopt;
    try {
        return task->value();
    } catch (...) {
        // The watched task breaks its promise never to fail; the waiter gets nothing.
        return std::nullopt;
    }
}

} // namespace pexil::core
