#include "PexilCore/SharedValues/SharedValues.h"

#include "PexilPlatform/Cancellation.h"
#include "PexilPlatform/Clock.h"

#include <algorithm>
#include <chrono>
#include <utility>

namespace pexil::core {

namespace {

platform::ContinuousClock::time_point deadlineAfter(std::int64_t milliseconds)
{
    const auto now = platform::ContinuousClock::now();
    const auto latest = platform::ContinuousClock::time_point::max();
    const auto wholeMs = std::chrono::duration_cast<std::chrono::milliseconds>(latest - now).count();
    // Saturates: a time-out too long to count in nanoseconds never ends.
    return milliseconds >= wholeMs ? latest : now + std::chrono::milliseconds(milliseconds);
}

} // namespace

std::shared_ptr<SharedValues> SharedValues::make(std::map<std::string, std::string> initial, WaitCheck paused)
{
    return std::shared_ptr<SharedValues>(new SharedValues(std::move(initial), std::move(paused)));
}

SharedValues::SharedValues(std::map<std::string, std::string> initial, WaitCheck paused)
    : values_(std::move(initial))
    , paused_(std::move(paused))
{
}

SharedValues::~SharedValues()
{
    // Cancel them all before joining any, so that no timer sleeps out a slice while an earlier one is joined.
    for (const platform::Task<void>& timer : timers_)
        timer.cancel();
    timers_.clear();
}

void SharedValues::set(const std::string& name, const std::string& value)
{
    std::lock_guard lock(mutex_);
    storeLocked(name, value);
}

bool SharedValues::setOnce(const std::string& name, const std::string& value)
{
    std::lock_guard lock(mutex_);
    if (values_.contains(name))
        return false;
    storeLocked(name, value);
    return true;
}

std::optional<std::string> SharedValues::value(const std::string& name) const
{
    std::lock_guard lock(mutex_);
    const auto found = values_.find(name);
    if (found == values_.end())
        return std::nullopt;
    return found->second;
}

std::map<std::string, std::string> SharedValues::all() const
{
    std::lock_guard lock(mutex_);
    return values_;
}

std::string SharedValues::wait(const std::string& name, std::int64_t timeoutMs, const model::PexilError& timeoutError)
{
    // The caller keeps the board alive while it waits; its timer never does (the board joins it when it goes).
    const std::shared_ptr<SharedValues> self = shared_from_this();
    const platform::UUID id = platform::UUID::random();
    ResumeHandle<std::string> handle;
    {
        // The checks and the registration are one step: a value stored before it is returned, one stored after it
        // resumes the waiter.
        std::lock_guard lock(mutex_);
        if (const auto found = values_.find(name); found != values_.end())
            return found->second;
        if (aborted_)
            throw *aborted_;
        if (const auto failure = failed_.find(name); failure != failed_.end())
            throw failure->second;
        waiters_.add(name, id, handle);
        if (platform::TaskBase::isCancelled()) {
            waiters_.fail(id, runCancelledError());
        } else {
            try {
                startTimerLocked(id, handle, timeoutMs, timeoutError);
            } catch (...) {
                // Without a timer the waiter could wait for ever: take it out again and report why.
                waiters_.fail(id, runCancelledError());
                throw;
            }
        }
    }
    try {
        return handle.wait();
    } catch (const platform::CancellationError&) {
        // Whatever reaches the board first answers the waiter: when a value, failure or time-out got there before
        // this cancellation, the handle holds that answer and this changes nothing.
        {
            std::lock_guard lock(mutex_);
            waiters_.fail(id, runCancelledError());
        }
        // Used by now, so this answers at once even though the task is cancelled.
        return handle.wait();
    }
}

void SharedValues::fail(const std::string& name, const model::PexilError& error)
{
    std::lock_guard lock(mutex_);
    if (values_.contains(name) || failed_.contains(name))
        return;
    failed_.emplace(name, error);
    waiters_.failAll(name, error);
}

void SharedValues::abort(const model::PexilError& error)
{
    std::lock_guard lock(mutex_);
    if (aborted_)
        return;
    aborted_ = error;
    waiters_.failAll(error);
}

void SharedValues::storeLocked(const std::string& name, const std::string& value)
{
    values_.insert_or_assign(name, value);
    failed_.erase(name);
    waiters_.resumeAll(name, value);
}

void SharedValues::startTimerLocked(const platform::UUID& id, const ResumeHandle<std::string>& handle,
    std::int64_t timeoutMs, const model::PexilError& timeoutError)
{
    // Timers of answered waiters have ended (or end within one slice); joining a finished thread does not block.
    std::erase_if(timers_, [](const platform::Task<void>& timer) { return timer.isFinished(); });

    // The timer holds the board weakly and its own copy of the paused check: if the check lets go of the last
    // reference, the board goes on this very thread, and nothing the timer still uses goes with it.
    timers_.emplace_back([weak = weak_from_this(), paused = paused_, id, handle, timeoutMs, timeoutError] {
        const std::int64_t budget = std::max<std::int64_t>(timeoutMs, 0);
        if (!paused) {
            try {
                // Ends early once the waiter is answered: failing it afterwards would change nothing.
                if (handle.waitUntil(deadlineAfter(budget)))
                    return;
            } catch (const platform::CancellationError&) {
            }
        } else {
            countDown(budget, paused, [&weak, &id] {
                if (platform::TaskBase::isCancelled())
                    return false;
                const auto board = weak.lock();
                if (!board)
                    return false;
                std::lock_guard lock(board->mutex_);
                return board->waiters_.contains(id);
            });
        }
        // Only the board's destruction cancels a timer, and then no waiter is left to answer.
        if (platform::TaskBase::isCancelled())
            return;
        const auto board = weak.lock();
        if (!board)
            return;
        std::lock_guard lock(board->mutex_);
        board->waiters_.fail(id, timeoutError);
    });
}

} // namespace pexil::core
