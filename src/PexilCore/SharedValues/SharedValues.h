#pragma once

#include "PexilCore/SharedValues/WaitList.h"
#include "PexilModel/PexilError.h"
#include "PexilPlatform/Task.h"
#include "PexilPlatform/UUID.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace pexil::core {

/// The shared-value board of one scenario run or agent group: named text values that parallel roles publish and
/// wait for, with per-name failures and a board-wide abort. A wait's time-out does not count while the board's
/// paused check answers true, so a run held by Stop everything does not time out its waits.
///
/// Names are case-sensitive and never trimmed. A name has either a value or a failure, never both. Every operation
/// runs alone on the board; wait() blocks its caller without holding it.
class SharedValues : public std::enable_shared_from_this<SharedValues> {
public:
    /// A board starting with `initial`; `paused` (may be empty) answers true while the run is paused. Always
    /// shared, so that a caller suspended in wait() keeps the board alive while its owner may let go of it.
    static std::shared_ptr<SharedValues> make(std::map<std::string, std::string> initial = {}, WaitCheck paused = {});

    SharedValues(const SharedValues&) = delete;
    SharedValues& operator=(const SharedValues&) = delete;
    /// Stops and joins the time-out timers still running. Timers never keep the board alive: no waiter is
    /// registered by then, so they had nothing left to do. The board may go on a timer's own thread, when the
    /// paused check lets go of the last reference; that timer then ends without touching it.
    ~SharedValues();

    /// Stores the value, replacing an earlier one, clears the name's failure and resumes the name's waiters with it.
    /// Works after an abort too.
    void set(const std::string& name, const std::string& value);
    /// As set() when the name has no value (true); otherwise changes nothing (false).
    bool setOnce(const std::string& name, const std::string& value);

    std::optional<std::string> value(const std::string& name) const;
    /// Every value stored so far.
    std::map<std::string, std::string> all() const;

    /// The name's value, at once when it has one (even after an abort or in a cancelled task); else waits for it.
    /// Throws the abort error, the name's failure, `timeoutError` once `timeoutMs` (negative counts as 0) of
    /// unpaused time has passed, or runCancelledError() when the calling task is or gets cancelled.
    std::string wait(const std::string& name, std::int64_t timeoutMs, const model::PexilError& timeoutError);

    /// Fails the name's waiters, and later waits for it, with `error`; ignored when the name has a value or failed
    /// already.
    void fail(const std::string& name, const model::PexilError& error);
    /// Fails every waiter, and later waits for unset names, with `error`; only the first abort counts.
    void abort(const model::PexilError& error);

private:
    SharedValues(std::map<std::string, std::string> initial, WaitCheck paused);

    void storeLocked(const std::string& name, const std::string& value);
    void startTimerLocked(const platform::UUID& id, const ResumeHandle<std::string>& handle, std::int64_t timeoutMs,
        const model::PexilError& timeoutError);

    mutable std::mutex mutex_;
    std::map<std::string, std::string> values_;
    WaitList<std::string, std::string> waiters_;
    std::optional<model::PexilError> aborted_;
    std::map<std::string, model::PexilError> failed_;
    const WaitCheck paused_;
    // One task per waiter that was not cancelled on arrival. They hold the board weakly, with their own copy of the
    // paused check; the destructor still cancels and joins them (but the one it may run on).
    std::vector<platform::Task<void>> timers_;
};

} // namespace pexil::core
