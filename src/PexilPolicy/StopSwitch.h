#pragma once
// Stop everything: whether everything is stopped, since when and by whom; stopping runs every stop handler at
// once under a time-out, and only the person or a local admin key can resume.

#include "PexilModel/HostTime.h"
#include "PexilPlatform/AsyncStream.h"
#include "PexilPlatform/Date.h"
#include "PexilPlatform/JSON.h"
#include "PexilPlatform/UUID.h"
#include "PexilPolicy/AuditLog.h"
#include "PexilPolicy/PolicyIdentity.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>

namespace pexil::policy {

struct StopState {
    bool stopped = false;
    /// When the current stop began.
    std::optional<platform::Date> since;
    /// The display name of who stopped.
    std::optional<std::string> stoppedBy;

    static auto codingKeys()
    {
        return std::tuple { platform::field("stopped", &StopState::stopped),
            platform::field("since", &StopState::since), platform::field("stoppedBy", &StopState::stoppedBy) };
    }
    bool operator==(const StopState&) const = default;
};

void to_json(platform::JSON& json, const StopState& state);
void from_json(const platform::JSON& json, StopState& state);

enum class StopHandlerOutcome { finished, timedOut };

PEXIL_RAW_VALUE_ENUM(
    StopHandlerOutcome, { StopHandlerOutcome::finished, "finished" }, { StopHandlerOutcome::timedOut, "timedOut" })

struct StopReport {
    /// The state as it stood when the handlers were started.
    StopState state;
    /// One outcome per distinct handler name.
    std::map<std::string, StopHandlerOutcome> handlers;

    bool operator==(const StopReport&) const = default;
};

/// Lets two racing parties complete one wait exactly once: the first value wins, later ones are dropped.
template <class T> class OnceResume {
public:
    void resume(T value)
    {
        {
            std::lock_guard lock(mutex_);
            if (value_)
                return;
            value_ = std::move(value);
        }
        changed_.notify_all();
    }

    /// The value, or nullopt when none arrived before the deadline.
    template <class Clock, class Duration> std::optional<T> waitUntil(std::chrono::time_point<Clock, Duration> deadline)
    {
        std::unique_lock lock(mutex_);
        changed_.wait_until(lock, deadline, [&] { return value_.has_value(); });
        return value_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<T> value_;
};

class StopSwitch : public std::enable_shared_from_this<StopSwitch> {
public:
    /// Safe to call from any thread; receives the actor who stops or resumes.
    using Action = std::function<void(const Actor&)>;

    static std::shared_ptr<StopSwitch> create(std::shared_ptr<const model::EngineClock> clock,
        std::shared_ptr<AuditSink> audit, std::chrono::nanoseconds handlerTimeout);

    StopSwitch(const StopSwitch&) = delete;
    StopSwitch& operator=(const StopSwitch&) = delete;

    StopState state() const;
    bool isStopped() const;
    std::chrono::nanoseconds handlerTimeout() const { return handlerTimeout_; }

    platform::UUID addHandler(std::string name, Action action);
    platform::UUID addResumeHandler(Action action);
    /// Removes a stop or resume handler; an unknown id is ignored.
    void removeHandler(const platform::UUID& id);

    /// Stops (keeping the first stop's time and name when already stopped) and runs every stop handler at once,
    /// each for at most the handler time-out. Never throws.
    StopReport stop(const Actor& by);
    /// Only the person, or an admin key not through the relay; throws PexilError forbidden otherwise.
    StopState resume(const Actor& by);
    /// The current state first, then every change; keeps the 16 newest unread.
    platform::AsyncStream<StopState> changes();

    /// Runs `action` on a task of its own and waits for it at most `timeout`; a handler that times out keeps
    /// running to its end.
    static StopHandlerOutcome run(std::function<void()> action, std::chrono::nanoseconds timeout);

private:
    StopSwitch(std::shared_ptr<const model::EngineClock> clock, std::shared_ptr<AuditSink> audit,
        std::chrono::nanoseconds handlerTimeout);

    void publishLocked();
    void unsubscribe(const platform::UUID& id);
    void recordQuietly(const AuditEvent& event) const;

    const std::shared_ptr<const model::EngineClock> clock_;
    const std::shared_ptr<AuditSink> audit_;
    const std::chrono::nanoseconds handlerTimeout_;

    mutable std::mutex mutex_;
    StopState state_;
    std::map<platform::UUID, std::pair<std::string, Action>> handlers_;
    std::map<platform::UUID, Action> resumeHandlers_;
    std::map<platform::UUID, platform::AsyncStream<StopState>::Continuation> subscribers_;
};

} // namespace pexil::policy

template <> struct std::hash<pexil::policy::StopState> {
    std::size_t operator()(const pexil::policy::StopState& state) const noexcept
    {
        return pexil::platform::hashValues(state.stopped,
            state.since ? std::optional(state.since->timeIntervalSinceReferenceDate()) : std::nullopt, state.stoppedBy);
    }
};
