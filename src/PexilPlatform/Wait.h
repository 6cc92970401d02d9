#pragma once

#include "PexilPlatform/Cancellation.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>

namespace pexil::platform {

namespace detail {

// Long waits are cut into pieces so that converting to the condition variable's clock cannot overflow; the caller
// re-checks its deadline after each piece.
inline constexpr std::chrono::nanoseconds longestWaitPiece = std::chrono::hours(24);

/// The time from `now` until `deadline`, at most longestWaitPiece; zero once the deadline has passed. Far and coarse
/// deadlines (a clock's maximum in seconds) are compared in the deadline's own unit first, so nothing is converted to
/// nanoseconds until it is known to be near.
template <typename Clock, typename Duration>
std::chrono::nanoseconds remainingUntil(
    std::chrono::time_point<Clock, Duration> deadline, typename Clock::time_point now)
{
    // floor(now) in the deadline's unit reaches the deadline exactly when now does.
    const auto nowInDeadlineUnits = std::chrono::floor<Duration>(now);
    if (nowInDeadlineUnits >= deadline)
        return std::chrono::nanoseconds::zero();
    if (deadline - nowInDeadlineUnits > std::chrono::ceil<Duration>(longestWaitPiece))
        return longestWaitPiece;
    return std::chrono::ceil<std::chrono::nanoseconds>(deadline - now);
}

} // namespace detail

/// A condition variable whose waits also end when the current task is cancelled.
///
/// Waiters hold the caller's mutex and pass a predicate over state that mutex guards; whoever changes that state
/// calls notifyAll() (or notifyOne() when every waiter waits for the same predicate), with or without the mutex held.
/// The predicate is checked before cancellation: a wait whose predicate already holds succeeds even in a cancelled
/// task. Both waits return, or throw, with the caller's mutex locked.
class Condition {
public:
    Condition() = default;
    Condition(const Condition&) = delete;
    Condition& operator=(const Condition&) = delete;

    void notifyOne();
    void notifyAll();

    /// Blocks until pred() holds. Throws CancellationError if the current task is cancelled first.
    template <typename Pred> void wait(std::unique_lock<std::mutex>& lock, Pred pred)
    {
        if (pred())
            return;
        const CancellationToken token = CancellationToken::current();
        const CancellationRegistration wake = wakeOnCancel(token);
        do {
            block(lock, token, std::nullopt);
        } while (!pred());
    }

    /// Blocks until pred() holds (true) or the deadline passes (false). Throws CancellationError if the current task
    /// is cancelled before either. Any clock works; deadlines are re-checked on their own clock after every wake, so
    /// a clock that runs on while the machine sleeps (ContinuousClock) may end its wait late by the time slept, never
    /// early.
    template <typename Clock, typename Duration, typename Pred>
    bool waitUntil(std::unique_lock<std::mutex>& lock, std::chrono::time_point<Clock, Duration> deadline, Pred pred)
    {
        if (pred())
            return true;
        const CancellationToken token = CancellationToken::current();
        const CancellationRegistration wake = wakeOnCancel(token);
        do {
            if (token.isCancelled())
                throw CancellationError();
            const auto remaining = detail::remainingUntil(deadline, Clock::now());
            if (remaining <= remaining.zero())
                return false;
            block(lock, token, remaining);
        } while (!pred());
        return true;
    }

    /// How many notifications this condition has had. For a waiter that also watches something that changes outside
    /// its mutex (an injected clock): it reads the count before checking that thing and passes it to waitOnce, which
    /// then cannot miss a notification sent after the check.
    std::uint64_t notifications();

    /// Blocks once, until a notification after the `seen` count, a spurious wake or the timeout (none: no time
    /// limit), and returns with the caller's mutex locked; returns at once if a notification came after `seen`.
    /// Throws CancellationError if the current task is cancelled first. The caller re-checks its state after it.
    void waitOnce(
        std::unique_lock<std::mutex>& lock, std::uint64_t seen, std::optional<std::chrono::nanoseconds> timeout);

private:
    CancellationRegistration wakeOnCancel(const CancellationToken& token);
    // One wait on changed_: returns after a notification, a spurious wake or the timeout, with `lock` held again.
    // With `seen`, returns at once when a notification came after that count.
    void block(std::unique_lock<std::mutex>& lock, const CancellationToken& token,
        std::optional<std::chrono::nanoseconds> timeout, std::optional<std::uint64_t> seen = std::nullopt);

    // Waiters sleep on an internal mutex rather than the caller's, so a cancel callback can wake them without the
    // caller's mutex; that keeps the callback from deadlocking with a waiter that unregisters it under that mutex.
    std::mutex mutex_;
    std::condition_variable changed_;
    std::uint64_t notifications_ = 0;
};

} // namespace pexil::platform
