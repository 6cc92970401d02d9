#pragma once

#include "PexilPlatform/Cancellation.h"
#include "PexilPlatform/Clock.h"
#include "PexilPlatform/TaskLocal.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <type_traits>
#include <utility>

namespace pexil::platform {

/// Checks for code running inside a task; reachable as Task<>::isCancelled() or Task<T>::isCancelled().
///
/// These ask about the task running the calling code, never about a handle: `handle.isCancelled()` compiles (C++
/// allows calling a static through an object) but still answers for the caller. Use `handle.token().isCancelled()`
/// to ask about the task a handle refers to.
class TaskBase {
public:
    /// Whether the task running the calling code has been cancelled; false on a thread that is not a task.
    static bool isCancelled();

    /// Throws CancellationError if the task running the calling code has been cancelled.
    static void checkCancellation();

protected:
    TaskBase() = default;
};

namespace detail {

template <typename T> struct TaskState {
    std::mutex mutex;
    std::condition_variable finishedChanged;
    bool finished = false;
    std::exception_ptr error;
    std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> result {};
};

} // namespace detail

/// Runs a function on its own thread, with its own cancellation token as the thread's current one.
///
/// A task created inside another task does not inherit its cancellation (as for Swift's unstructured tasks), but it
/// does inherit the task-local values bound where it was created.
/// Destroying or assigning over a handle that has not been detached cancels the task and joins its thread. A task
/// that drops or replaces its own handle (a restart loop that installs its successor) is left running uncancelled:
/// its thread is detached, since a thread cannot join itself, and the task ends when its body returns.
template <typename T = void> class Task : public TaskBase {
public:
    using Result = T;

    template <typename F>
    requires std::is_invocable_r_v<T, std::decay_t<F>>
    explicit Task(F&& body)
        : state_(std::make_shared<detail::TaskState<T>>())
    {
        thread_ = std::thread([state = state_, token = token_, locals = detail::currentTaskLocals(),
                                  body = std::decay_t<F>(std::forward<F>(body))]() mutable {
            const CancellationToken::Scope scope(token);
            const detail::TaskLocalsScope localsScope(std::move(locals));
            {
                // Moved out so that its captures are released before anyone waiting on the result wakes.
                auto run = std::move(body);
                try {
                    if constexpr (std::is_void_v<T>)
                        std::invoke(std::move(run));
                    else
                        state->result.emplace(std::invoke(std::move(run)));
                } catch (...) {
                    state->error = std::current_exception();
                }
            }
            {
                std::lock_guard lock(state->mutex);
                state->finished = true;
            }
            state->finishedChanged.notify_all();
        });
    }

    Task(Task&& other) noexcept = default;

    Task& operator=(Task&& other) noexcept
    {
        if (this != &other) {
            release();
            token_ = std::move(other.token_);
            state_ = std::move(other.state_);
            thread_ = std::move(other.thread_);
        }
        return *this;
    }

    ~Task() { release(); }

    void cancel() const { token_.cancel(); }

    const CancellationToken& token() const { return token_; }

    bool isFinished() const
    {
        std::lock_guard lock(state_->mutex);
        return state_->finished;
    }

    /// Waits on the calling thread, without starting another, until the task ends (true) or, first, the deadline
    /// passes or the calling task is cancelled (false). Never cancels this task and never throws.
    bool waitUntilFinished(std::optional<ContinuousClock::time_point> deadline) const
    {
        const CancellationToken caller = CancellationToken::current();
        // Registered before the lock is taken and dropped after it is released: the callback takes the lock.
        const CancellationRegistration wake = caller.onCancel([state = state_] {
            std::lock_guard lock(state->mutex);
            state->finishedChanged.notify_all();
        });
        std::unique_lock lock(state_->mutex);
        while (!state_->finished) {
            if (caller.isCancelled())
                return false;
            if (!deadline) {
                state_->finishedChanged.wait(lock);
                continue;
            }
            const auto now = ContinuousClock::now();
            if (now >= *deadline)
                return false;
            // In slices, so that a far deadline cannot overflow the condition variable's own clock.
            state_->finishedChanged.wait_for(
                lock, std::min<ContinuousClock::duration>(*deadline - now, std::chrono::hours(1)));
        }
        return true;
    }

    /// Waits for the task to end (whether or not the caller is cancelled) and returns its result or rethrows what it
    /// threw. A copyable result can be read any number of times; a move-only one is moved out by the first call and
    /// later calls throw std::logic_error.
    T value()
    {
        std::unique_lock lock(state_->mutex);
        state_->finishedChanged.wait(lock, [&] { return state_->finished; });
        if (state_->error)
            std::rethrow_exception(state_->error);
        if constexpr (std::is_copy_constructible_v<T>) {
            return *state_->result;
        } else if constexpr (!std::is_void_v<T>) {
            if (!state_->result)
                throw std::logic_error("Task value was already taken");
            T result = std::move(*state_->result);
            state_->result.reset();
            return result;
        }
    }

    /// Lets the task run on when the handle is destroyed. The handle can still cancel it and wait for its value.
    void detach()
    {
        if (thread_.joinable())
            thread_.detach();
    }

private:
    void release()
    {
        if (!thread_.joinable())
            return;
        if (thread_.get_id() == std::this_thread::get_id()) {
            thread_.detach();
            return;
        }
        token_.cancel();
        thread_.join();
    }

    CancellationToken token_;
    std::shared_ptr<detail::TaskState<T>> state_;
    std::thread thread_;
};

template <typename F> Task(F) -> Task<std::invoke_result_t<F>>;

} // namespace pexil::platform
