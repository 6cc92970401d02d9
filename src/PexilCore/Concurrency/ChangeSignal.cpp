#include "PexilCore/Concurrency/ChangeSignal.h"

#include "PexilPlatform/Cancellation.h"
#include "PexilPlatform/Clock.h"

#include <utility>

namespace pexil::core {

std::uint64_t ChangeSignal::value() const
{
    std::lock_guard lock(mutex_);
    return counter_;
}

void ChangeSignal::signal()
{
    {
        std::lock_guard lock(mutex_);
        ++counter_;
        for (const auto& entry : waiters_)
            entry.second->result = counter_;
        waiters_.clear();
    }
    resumed_.notifyAll();
}

std::uint64_t ChangeSignal::wait(std::uint64_t after, std::chrono::nanoseconds timeout)
{
    std::unique_lock lock(mutex_);
    // A change came between the caller's read of the counter and this wait.
    if (after < counter_)
        return counter_;
    if (timeout <= std::chrono::nanoseconds::zero())
        return counter_;

    const std::uint64_t id = ++nextID_;
    const auto waiter = std::make_shared<Waiter>();
    waiters_.emplace(id, waiter);

    const auto now = platform::ContinuousClock::now();
    // A time-out too long to add to now waits as long as the clock can count, rather than overflowing.
    const auto deadline = timeout < platform::ContinuousClock::time_point::max() - now
        ? now + timeout
        : platform::ContinuousClock::time_point::max();
    try {
        if (resumed_.waitUntil(lock, deadline, [&] { return waiter->result.has_value(); }))
            return *waiter->result;
    } catch (const platform::CancellationError&) {
        // Cancellation ends the wait like the time-out does, with the counter as it stands.
    }
    // A signal that filled `result` took the entry out of the table; only a waiter that is still there is resumed
    // here.
    if (waiter->result)
        return *waiter->result;
    waiters_.erase(id);
    return counter_;
}

std::size_t ChangeSignal::waiterCount() const
{
    std::lock_guard lock(mutex_);
    return waiters_.size();
}

} // namespace pexil::core
