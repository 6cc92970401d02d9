#pragma once

#include "PexilModel/PexilError.h"
#include "PexilPlatform/Wait.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>

namespace pexil::core {

/// Weighted units of a capacity, handed out strictly in arrival order: a device's action slot. A queued caller waits
/// until its units fit, its time-out elapses or its task is cancelled; the last two fail with the device's busy or
/// cancelled errors. Held units are never taken back, so `inUse` may exceed a lowered capacity; a holder gives back
/// exactly what it was granted, whatever the capacity has become since.
class AsyncSemaphore {
public:
    explicit AsyncSemaphore(std::int64_t capacity);
    AsyncSemaphore(const AsyncSemaphore&) = delete;
    AsyncSemaphore& operator=(const AsyncSemaphore&) = delete;

    std::int64_t capacity() const;
    std::int64_t inUse() const;
    /// The number of queued callers.
    std::int64_t waiting() const;

    /// Takes `weight` units (clamped to 1...capacity), waiting in line behind earlier callers, and answers the units
    /// granted, which the caller hands back to release. No time-out waits for as long as it takes; a zero or
    /// negative one only takes units that are free now.
    std::int64_t acquire(std::int64_t weight, std::optional<std::chrono::nanoseconds> timeout);
    /// Takes the whole capacity read at the start and answers the units granted, for the caller to release later.
    std::int64_t acquireAll(std::optional<std::chrono::nanoseconds> timeout);
    /// Gives back `weight` units (at least 1, never taking `inUse` below 0). Not cut to the capacity: units granted
    /// before the capacity was lowered come back whole.
    void release(std::int64_t weight);
    void setCapacity(std::int64_t capacity);

    /// Runs `body` holding `weight` units, releasing them whether it returns or throws.
    template <typename F>
    std::invoke_result_t<F> withPermit(std::int64_t weight, std::optional<std::chrono::nanoseconds> timeout, F&& body)
    {
        struct Releaser {
            AsyncSemaphore& semaphore;
            std::int64_t weight;
            ~Releaser() { semaphore.release(weight); }
        } releaser { *this, acquire(weight, timeout) };
        return std::forward<F>(body)();
    }

private:
    struct Waiter {
        std::uint64_t id;
        std::int64_t weight;
        bool granted = false;
        /// What the grant took, which may be less than `weight` when the capacity fell while it waited.
        std::int64_t grantedWeight = 0;
    };

    // Serves queued callers from the head while they fit; called with mutex_ held.
    void grantLocked();

    mutable std::mutex mutex_;
    platform::Condition changed_;
    std::int64_t capacity_;
    std::int64_t inUse_ = 0;
    std::deque<std::shared_ptr<Waiter>> waiters_;
    std::uint64_t nextID_ = 0;
};

} // namespace pexil::core
