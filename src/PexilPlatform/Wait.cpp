#include "PexilPlatform/Wait.h"

#include <algorithm>

namespace pexil::platform {

namespace {

// Locks the caller's mutex again when a block ends, however it ends.
struct Relock {
    std::unique_lock<std::mutex>& lock;
    ~Relock() { lock.lock(); }
};

} // namespace

void Condition::notifyOne()
{
    std::lock_guard guard(mutex_);
    ++notifications_;
    changed_.notify_one();
}

void Condition::notifyAll()
{
    std::lock_guard guard(mutex_);
    ++notifications_;
    changed_.notify_all();
}

std::uint64_t Condition::notifications()
{
    std::lock_guard guard(mutex_);
    return notifications_;
}

void Condition::waitOnce(
    std::unique_lock<std::mutex>& lock, std::uint64_t seen, std::optional<std::chrono::nanoseconds> timeout)
{
    const CancellationToken token = CancellationToken::current();
    const CancellationRegistration wake = wakeOnCancel(token);
    block(lock, token, timeout, seen);
}

CancellationRegistration Condition::wakeOnCancel(const CancellationToken& token)
{
    return token.onCancel([this] { notifyAll(); });
}

void Condition::block(std::unique_lock<std::mutex>& lock, const CancellationToken& token,
    std::optional<std::chrono::nanoseconds> timeout, std::optional<std::uint64_t> seen)
{
    // Taking mutex_ before releasing the caller's mutex means no notification or cancellation can slip in between
    // the caller's predicate check and the wait below: both notify under mutex_.
    std::unique_lock internal(mutex_);
    if (token.isCancelled())
        throw CancellationError();
    if (seen && notifications_ != *seen)
        return;
    lock.unlock();
    const Relock relock { lock };
    // Declared after relock so that mutex_ is released before the caller's mutex is taken again: the lock order is
    // always caller's mutex, then mutex_.
    std::unique_lock waiting(std::move(internal));
    if (timeout)
        changed_.wait_for(waiting, std::min(*timeout, detail::longestWaitPiece));
    else
        changed_.wait(waiting);
}

} // namespace pexil::platform
