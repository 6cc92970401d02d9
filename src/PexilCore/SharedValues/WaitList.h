#pragma once

// Suspended callers kept under keys by a serialized owner, and the helpers that time such waits.

#include "PexilModel/PexilError.h"
#include "PexilPlatform/Clock.h"
#include "PexilPlatform/UUID.h"
#include "PexilPlatform/Wait.h"

#include <cassert>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

namespace pexil::core {

/// The one-shot link to a suspended caller. Its owner uses it exactly once, to resume the caller with a value or to
/// fail it with an error; the caller blocks in wait() until then. Copies share one link, so the owner, the caller and
/// a timer can each keep one without keeping anything else alive.
template <typename Value> class ResumeHandle {
public:
    ResumeHandle()
        : state_(std::make_shared<State>())
    {
    }

    void resume(Value value) { use(Outcome(std::in_place_index<0>, std::move(value))); }
    void fail(model::PexilError error) { use(Outcome(std::in_place_index<1>, std::move(error))); }

    /// Whether resume or fail has been called.
    bool isUsed() const
    {
        std::lock_guard lock(state_->mutex);
        return state_->outcome.has_value();
    }

    /// Blocks until the handle is used, then returns its value or throws its error. Throws
    /// platform::CancellationError, leaving the handle as it is, when the calling task is cancelled first; a handle
    /// used already answers even in a cancelled task.
    Value wait() const
    {
        std::unique_lock lock(state_->mutex);
        state_->used.wait(lock, [this] { return state_->outcome.has_value(); });
        if (state_->outcome->index() == 1)
            throw std::get<1>(*state_->outcome);
        return std::get<0>(*state_->outcome);
    }

    /// Blocks until the handle is used (true) or the deadline passes (false); cancellation as for wait().
    bool waitUntil(platform::ContinuousClock::time_point deadline) const
    {
        std::unique_lock lock(state_->mutex);
        return state_->used.waitUntil(lock, deadline, [this] { return state_->outcome.has_value(); });
    }

private:
    using Outcome = std::variant<Value, model::PexilError>;

    struct State {
        std::mutex mutex;
        platform::Condition used;
        std::optional<Outcome> outcome;
    };

    void use(Outcome outcome)
    {
        {
            std::lock_guard lock(state_->mutex);
            assert(!state_->outcome && "a waiter is resumed exactly once");
            if (state_->outcome)
                return;
            state_->outcome.emplace(std::move(outcome));
        }
        state_->used.notifyAll();
    }

    std::shared_ptr<State> state_;
};

/// Suspended callers ("waiters") under keys, each with an id its registering caller chose. Every way out of the list
/// removes the waiter in the same step as it uses the waiter's handle, so nobody is resumed twice and a resumed waiter
/// is never found again.
///
/// A plain value without a lock: only its owner touches it, inside the owner's serialized operations.
template <typename Key, typename Value, typename Hash = std::hash<Key>> class WaitList {
public:
    using Handle = ResumeHandle<Value>;

    /// Appends a waiter to the key's list.
    void add(const Key& key, const platform::UUID& id, Handle handle)
    {
        entries_[key].push_back(Waiter { id, std::move(handle) });
    }

    /// Removes the key's waiters and resumes them with the value, earliest first.
    void resumeAll(const Key& key, const Value& value)
    {
        for (Waiter& waiter : take(key))
            waiter.handle.resume(value);
    }

    /// Removes the waiter with this id, under whichever key, and fails it; false, changing nothing, when no waiter
    /// has the id.
    bool fail(const platform::UUID& id, const model::PexilError& error)
    {
        for (auto entry = entries_.begin(); entry != entries_.end(); ++entry) {
            std::vector<Waiter>& waiters = entry->second;
            for (auto waiter = waiters.begin(); waiter != waiters.end(); ++waiter) {
                if (waiter->id != id)
                    continue;
                Handle handle = std::move(waiter->handle);
                waiters.erase(waiter);
                if (waiters.empty())
                    entries_.erase(entry);
                handle.fail(error);
                return true;
            }
        }
        return false;
    }

    /// Removes the key's waiters and fails them, earliest first.
    void failAll(const Key& key, const model::PexilError& error)
    {
        for (Waiter& waiter : take(key))
            waiter.handle.fail(error);
    }

    /// Empties the list, then fails every waiter it held; each key's waiters earliest first, keys in no fixed order.
    void failAll(const model::PexilError& error)
    {
        auto all = std::exchange(entries_, {});
        for (auto& [key, waiters] : all)
            for (Waiter& waiter : waiters)
                waiter.handle.fail(error);
    }

    /// Whether a waiter with the id is registered under any key.
    bool contains(const platform::UUID& id) const
    {
        for (const auto& [key, waiters] : entries_)
            for (const Waiter& waiter : waiters)
                if (waiter.id == id)
                    return true;
        return false;
    }

    /// The number of waiters under the key.
    std::int64_t count(const Key& key) const
    {
        const auto entry = entries_.find(key);
        return entry == entries_.end() ? 0 : static_cast<std::int64_t>(entry->second.size());
    }

private:
    struct Waiter {
        platform::UUID id;
        Handle handle;
    };

    std::vector<Waiter> take(const Key& key)
    {
        const auto entry = entries_.find(key);
        if (entry == entries_.end())
            return {};
        std::vector<Waiter> waiters = std::move(entry->second);
        entries_.erase(entry);
        return waiters;
    }

    std::unordered_map<Key, std::vector<Waiter>, Hash> entries_;
};

/// An answer of true or false to a question a wait asks now and then; it must not throw.
using WaitCheck = std::function<bool()>;

/// Waits `milliseconds` (negative counts as 0) on the continuous clock without counting time during which `paused`
/// answers true, and ends early once `waiting` answers false.
///
/// Without a paused check (empty) it sleeps the whole time and never asks `waiting`. With one it waits in slices of
/// at most 250 ms: `waiting` is asked before each slice, `paused` after it, and a slice after which `paused` answers
/// true does not count. A cancellation of the calling task ends the wait; it never fails.
void countDown(std::int64_t milliseconds, const WaitCheck& paused, const WaitCheck& waiting);

/// The error of a run's wait whose caller was cancelled: code cancelled, "the run was cancelled".
model::PexilError runCancelledError();

/// A PexilError unchanged; any other error (or none) becomes runCancelledError(). For code that may only fail with
/// PexilError: `catch (...) { throw asPexilError(std::current_exception()); }`.
model::PexilError asPexilError(const std::exception_ptr& error);

} // namespace pexil::core
