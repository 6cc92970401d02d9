#include "PexilCore/Concurrency/AsyncSemaphore.h"

#include "PexilPlatform/Cancellation.h"
#include "PexilPlatform/Clock.h"

#include <algorithm>

namespace pexil::core {

namespace {

model::PexilError busyNow()
{
    return model::PexilError(
        model::PexilErrorCode::timeout, "the device is busy with another action", true, std::nullopt);
}

model::PexilError cancelledWhileWaiting()
{
    return model::PexilError(
        model::PexilErrorCode::cancelled, "cancelled while waiting for the device", false, std::nullopt);
}

model::PexilError busyUntilDeadline()
{
    return model::PexilError(model::PexilErrorCode::timeout,
        "the device stayed busy with other actions until the deadline", true, std::nullopt);
}

} // namespace

AsyncSemaphore::AsyncSemaphore(std::int64_t capacity)
    : capacity_(std::max<std::int64_t>(capacity, 1))
{
}

std::int64_t AsyncSemaphore::capacity() const
{
    std::lock_guard lock(mutex_);
    return capacity_;
}

std::int64_t AsyncSemaphore::inUse() const
{
    std::lock_guard lock(mutex_);
    return inUse_;
}

std::int64_t AsyncSemaphore::waiting() const
{
    std::lock_guard lock(mutex_);
    return static_cast<std::int64_t>(waiters_.size());
}

std::int64_t AsyncSemaphore::acquire(std::int64_t weight, std::optional<std::chrono::nanoseconds> timeout)
{
    std::unique_lock lock(mutex_);
    const std::int64_t clamped = std::clamp<std::int64_t>(weight, 1, capacity_);
    // Only an empty line may be served at once: nobody overtakes an earlier caller, even one that would fit.
    if (waiters_.empty() && inUse_ + clamped <= capacity_) {
        inUse_ += clamped;
        return clamped;
    }
    if (timeout && timeout->count() <= 0)
        throw busyNow();
    if (platform::CancellationToken::current().isCancelled())
        throw cancelledWhileWaiting();

    // The checks above and the queueing happen under one lock, so no release falls between them.
    auto waiter = std::make_shared<Waiter>(Waiter { ++nextID_, clamped });
    waiters_.push_back(waiter);
    const auto leave = [&](model::PexilError error) {
        // Whichever end comes first wins: a grant that got in before the time-out or cancellation stands.
        if (waiter->granted)
            return;
        waiters_.erase(std::find(waiters_.begin(), waiters_.end(), waiter));
        // The leaver may have been the head that blocked the others.
        grantLocked();
        throw error;
    };
    try {
        if (timeout) {
            const auto deadline = platform::deadlineAfter(*timeout);
            if (!changed_.waitUntil(lock, deadline, [&] { return waiter->granted; }))
                leave(busyUntilDeadline());
        } else {
            changed_.wait(lock, [&] { return waiter->granted; });
        }
    } catch (const platform::CancellationError&) {
        leave(cancelledWhileWaiting());
    }
    return waiter->grantedWeight;
}

std::int64_t AsyncSemaphore::acquireAll(std::optional<std::chrono::nanoseconds> timeout)
{
    return acquire(capacity(), timeout);
}

void AsyncSemaphore::release(std::int64_t weight)
{
    std::lock_guard lock(mutex_);
    inUse_ = std::max<std::int64_t>(inUse_ - std::max<std::int64_t>(weight, 1), 0);
    grantLocked();
}

void AsyncSemaphore::setCapacity(std::int64_t capacity)
{
    std::lock_guard lock(mutex_);
    capacity_ = std::max<std::int64_t>(capacity, 1);
    grantLocked();
}

void AsyncSemaphore::grantLocked()
{
    bool grantedAny = false;
    while (!waiters_.empty()) {
        Waiter& head = *waiters_.front();
        // A heavy head blocks every lighter waiter behind it: the order is arrival order alone.
        const std::int64_t need = std::min(head.weight, capacity_);
        if (inUse_ + need > capacity_)
            break;
        inUse_ += need;
        head.granted = true;
        head.grantedWeight = need;
        waiters_.pop_front();
        grantedAny = true;
    }
    if (grantedAny)
        changed_.notifyAll();
}

} // namespace pexil::core
