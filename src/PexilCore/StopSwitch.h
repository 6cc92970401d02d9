#pragma once

// The core engine's own record of whether everything is stopped, with the handlers to run on a stop and a resume.

#include "PexilCore/StopState.h"

#include "PexilPlatform/Date.h"

#include <functional>
#include <mutex>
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

    /// Stops, recording `name` and `date`, unless already stopped (then the first stop's name and date stay).
    /// Returns the stop handlers in the order they were added, in both cases.
    std::vector<Handler> engage(const std::string& name, platform::Date date);

    /// Releases the switch, clearing date and name, and returns the resume handlers in the order they were added.
    std::vector<Handler> release();

private:
    mutable std::mutex mutex_;
    StopState state_;
    std::vector<Handler> handlers_;
    std::vector<Handler> resumeHandlers_;
};

} // namespace pexil::core
