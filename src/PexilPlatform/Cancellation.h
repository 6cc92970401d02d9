#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>

namespace pexil::platform {

/// Thrown by blocking waits (sleep, conditions) when the task they run in has been cancelled.
struct CancellationError : std::exception {
    const char* what() const noexcept override;
};

class CancellationRegistration;

namespace detail {
struct CancellationState;
} // namespace detail

/// Cooperative cancellation flag shared by every copy of the handle.
///
/// Cancelling only sets the flag and runs the registered callbacks; code notices it at its next check or blocking
/// wait. A token obtained from current() on a thread that is not a task is empty: it is never cancelled, cancel()
/// does nothing and callbacks registered on it never run.
class CancellationToken {
public:
    /// Makes a fresh token that nothing has cancelled yet.
    CancellationToken();

    /// Sets the flag and runs every registered callback once, on the calling thread, outside the token's lock.
    /// Cancelling again does nothing.
    void cancel() const;

    bool isCancelled() const noexcept;

    /// Registers a callback that runs once when the token is cancelled, or at once, before this returns, when it
    /// already is. The callback must not throw (a throw terminates the program). The registration unregisters when
    /// destroyed; if the callback is running on another thread at that moment, the destructor waits for it to end.
    [[nodiscard]] CancellationRegistration onCancel(std::function<void()> callback) const;

    /// The token of the task running on the calling thread (set by Task or Scope), or an empty token.
    static CancellationToken current();

    /// Makes a token the calling thread's current one for the lifetime of the scope, then restores the previous.
    class Scope {
    public:
        explicit Scope(const CancellationToken& token);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        std::shared_ptr<detail::CancellationState> previous_;
    };

private:
    explicit CancellationToken(std::shared_ptr<detail::CancellationState> state);

    std::shared_ptr<detail::CancellationState> state_;
};

/// Keeps a cancellation callback registered; see CancellationToken::onCancel.
class CancellationRegistration {
public:
    CancellationRegistration() = default;
    CancellationRegistration(CancellationRegistration&& other) noexcept;
    CancellationRegistration& operator=(CancellationRegistration&& other) noexcept;
    ~CancellationRegistration();

private:
    friend class CancellationToken;
    CancellationRegistration(std::shared_ptr<detail::CancellationState> state, std::uint64_t id);
    void unregister() noexcept;

    std::shared_ptr<detail::CancellationState> state_;
    std::uint64_t id_ = 0;
};

} // namespace pexil::platform
