#pragma once

#include "PexilModel/PexilError.h"
#include "PexilPlatform/Task.h"
#include "PexilPlatform/Wait.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace pexil::driverandroid {

/// "1.5 s", "250 ms", "3 s": a limit as people read it.
std::string durationText(std::chrono::nanoseconds duration);

/// Runs `operation` against a timer: the first to finish wins and the other is cancelled. When the timer wins it
/// fails with TIMEOUT, retryable, "no answer from the device within " and the limit.
template <typename F> auto withTimeout(std::chrono::nanoseconds limit, F&& operation)
{
    using R = std::invoke_result_t<F>;
    struct Race {
        std::mutex mutex;
        platform::Condition done;
        bool finished = false;
    };
    auto race = std::make_shared<Race>();
    platform::Task<R> task([op = std::forward<F>(operation), race]() mutable -> R {
        struct Signal {
            std::shared_ptr<Race> race;
            ~Signal()
            {
                {
                    std::lock_guard lock(race->mutex);
                    race->finished = true;
                }
                race->done.notifyAll();
            }
        } signal { race };
        return op();
    });
    bool inTime = false;
    {
        std::unique_lock lock(race->mutex);
        inTime = race->done.waitUntil(lock, std::chrono::steady_clock::now() + limit, [&] { return race->finished; });
    }
    if (!inTime) {
        task.cancel();
        task.detach();
        throw model::PexilError(model::PexilErrorCode::timeout,
            "no answer from the device within " + durationText(limit), true, std::nullopt);
    }
    return task.value();
}

} // namespace pexil::driverandroid
