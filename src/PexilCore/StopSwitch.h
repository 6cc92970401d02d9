#pragma once

// The core engine's own record of whether everything is stopped, with the handlers to run on a stop and a resume.

#include "PexilCore/StopState.h"

#include "PexilPlatform/Date.h"

#include <functional>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

namespace pexil::core {

/// Stopped or released, since when and by whom. Safe to use from any thread; every call reads or changes the state
/// in one step, so of two concurrent stops the first one names the stopper.
///
/// The switch never runs handlers itself: engage and release hand them back so the caller runs them outside the
/// switch's lock (a handler may then use the switch without deadlocking).
class StopSwitch {
public:
    /// Work to do on a stop or a resume; may run on any thread.
    using Handler = std::function<void()>;

    /// Keeps the switch from being engaged for as long as it lives (shared with every other hold).
    ///
    /// Taken before looking at the switch and kept until the guarded work has started, it makes "not stopped, so
    /// start" one step with respect to engaging: a stop waits for guarded work already under way, and nothing
    /// guarded starts after it. Never take a second hold on a thread that already has one.
    class Hold {
    public:
        explicit Hold(std::shared_mutex& engaging)
            : lock_(engaging)
        {
        }

    private:
        std::shared_lock<std::shared_mutex> lock_;
    };

    /// A released switch with no handlers.
    StopSwitch() = default;
    StopSwitch(const StopSwitch&) = delete;
    StopSwitch& operator=(const StopSwitch&) = delete;

    StopState state() const;
    bool isStopped() const;

    /// Appends a handler that engage hands back from now on.
    void addHandler(Handler handler);
    /// Appends a handler that release hands back from now on.
    void addResumeHandler(Handler handler);

    /// A hold of the switch; see Hold.
    [[nodiscard]] Hold hold() const { return Hold(engaging_); }

    /// Stops, recording `name` and `date`, unless already stopped (then the first stop's name and date stay).
    /// Waits until no hold is kept first. Returns the stop handlers in the order they were added, in both cases.
    std::vector<Handler> engage(const std::string& name, platform::Date date);

    /// Releases the switch, clearing date and name, and returns the resume handlers in the order they were added.
    std::vector<Handler> release();

private:
    // Shared by holds, taken alone by engage; taken before mutex_, never inside it.
    mutable std::shared_mutex engaging_;
    mutable std::mutex mutex_;
    StopState state_;
    std::vector<Handler> handlers_;
    std::vector<Handler> resumeHandlers_;
};

} // namespace pexil::core
