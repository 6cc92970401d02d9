#pragma once

// Hands exactly one value to exactly one waiting caller, whichever comes first: the value or the wait.

#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <utility>

namespace pexil::core {

/// One value for one waiter, however many producers try to hand one over; later values are dropped.
///
/// The waiter registers a resume handle with arm(); producers call resume(). The handle is called exactly once, with
/// the first value, on the thread of whichever call completes the pair, and never while the lock is held (so a
/// handle may touch this object again). Each object serves one wait.
template <typename T> class ResumeOnce final {
public:
    /// Receives the value; called once.
    using Handle = std::function<void(T)>;

    ResumeOnce() = default;
    ResumeOnce(const ResumeOnce&) = delete;
    ResumeOnce& operator=(const ResumeOnce&) = delete;

    /// Registers the waiter's handle. When a value already came, calls the handle with it before returning.
    /// Throws std::logic_error when armed a second time: the first waiter would otherwise never be resumed.
    void arm(Handle handle)
    {
        std::optional<T> value;
        {
            std::lock_guard lock(lock_);
            if (armed_)
                throw std::logic_error("ResumeOnce armed twice");
            armed_ = true;
            if (!done_) {
                continuation_ = std::move(handle);
                return;
            }
            value = std::move(early_);
            early_.reset();
        }
        handle(std::move(*value));
    }

    /// Hands a value over; does nothing when one was handed over before.
    void resume(T value)
    {
        Handle handle;
        {
            std::lock_guard lock(lock_);
            if (done_)
                return;
            done_ = true;
            if (!continuation_) {
                early_.emplace(std::move(value));
                return;
            }
            handle = std::move(continuation_);
            continuation_ = nullptr;
        }
        handle(std::move(value));
    }

private:
    std::mutex lock_;
    Handle continuation_;
    std::optional<T> early_;
    bool done_ = false;
    bool armed_ = false;
};

} // namespace pexil::core
