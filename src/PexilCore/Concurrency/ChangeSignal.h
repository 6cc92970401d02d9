#pragma once

#include "PexilPlatform/Wait.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace pexil::core {

/// A change counter that callers wait on between two looks at the state it guards.
///
/// A caller reads value(), looks at the state, and if what it wants is not there calls wait(after:) with the value it
/// read: a change signalled in between makes the wait return at once, so no change is lost. A result greater than
/// `after` means a change was signalled; a result equal to it means the time-out passed or the caller was cancelled.
class ChangeSignal {
public:
    ChangeSignal() = default;
    ChangeSignal(const ChangeSignal&) = delete;
    ChangeSignal& operator=(const ChangeSignal&) = delete;

    /// The current counter; it only grows.
    std::uint64_t value() const;

    /// Counts one change and wakes every waiter with the new counter, all with the same value.
    void signal();

    /// Waits for a change after `after`, at most `timeout` on the continuous clock (which runs on while the machine
    /// sleeps), and returns the counter. Returns at once when the counter has already passed `after` or the time-out
    /// is not positive. Never fails: cancellation of the calling task ends the wait with the current counter.
    std::uint64_t wait(std::uint64_t after, std::chrono::nanoseconds timeout);

    /// How many callers are waiting now; lets tests and diagnostics see that a caller has started to wait.
    std::size_t waiterCount() const;

private:
    // A waiter is resumed exactly once: by a signal, which fills `result`, or by its own time-out or cancellation,
    // which take its entry out of the table first. Whichever comes first wins; the others find nothing to do.
    struct Waiter {
        std::optional<std::uint64_t> result;
    };

    mutable std::mutex mutex_;
    platform::Condition resumed_;
    std::uint64_t counter_ = 0;
    std::map<std::uint64_t, std::shared_ptr<Waiter>> waiters_;
    std::uint64_t nextID_ = 0;
};

} // namespace pexil::core
