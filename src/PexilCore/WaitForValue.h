#pragma once

// Waits for the value of a task that is already running, for at most a while.

#include "PexilCore/ResumeOnce.h"

#include "PexilPlatform/Cancellation.h"
#include "PexilPlatform/Clock.h"
#include "PexilPlatform/Task.h"

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <utility>

namespace pexil::core {

/// The value of `task`, or nullopt when `timeout` (on ContinuousClock) passes first or the calling task is
/// cancelled. The watched task is never cancelled: it runs on, and a value it gives later is dropped, so other
/// callers may still wait for it. `task` must never throw; should it throw anyway, the wait gives nullopt.
template <typename T>
std::optional<T> waitForValue(
    const std::shared_ptr<platform::Task<T>>& task, std::optional<std::chrono::nanoseconds> timeout)
{
    auto once = std::make_shared<ResumeOnce<std::optional<T>>>();
    std::promise<std::optional<T>> promise;
    std::future<std::optional<T>> resumed = promise.get_future();
    // Registered before arming, so a caller cancelled already stores its nil and is resumed by arm().
    const platform::CancellationRegistration onCancel
        = platform::CancellationToken::current().onCancel([once] { once->resume(std::nullopt); });
    once->arm([promise = std::make_shared<std::promise<std::optional<T>>>(std::move(promise))](
                  std::optional<T> value) { promise->set_value(std::move(value)); });

    std::shared_ptr<platform::Task<void>> timer;
    if (timeout) {
        timer = std::make_shared<platform::Task<void>>([once, timeout = *timeout] {
            try {
                platform::sleepFor(timeout);
            } catch (const platform::CancellationError&) {
                // Interrupted: counts as finished, and the check below tells why.
            }
            if (!platform::Task<>::isCancelled())
                once->resume(std::nullopt);
        });
        timer->detach();
    }
    platform::Task<void> watcher([once, task, timer] {
        std::optional<T> value;
        try {
            value.emplace(task->value());
        } catch (...) {
            // The watched task breaks its promise never to fail; the waiter gets nothing.
        }
        once->resume(std::move(value));
        if (timer)
            timer->cancel();
    });
    watcher.detach();
    return resumed.get();
}

} // namespace pexil::core
