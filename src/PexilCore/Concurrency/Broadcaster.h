#pragma once

#include "PexilPlatform/AsyncStream.h"
#include "PexilPlatform/UUID.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace pexil::core {

/// Fans values out to any number of subscribers, each reading its own stream.
///
/// Every subscriber sees the published values in one order, the order in which publishes took `order_`. A
/// subscriber's stream keeps at most `bufferLimit` unread values and drops its oldest one when full, so a slow reader
/// loses values instead of slowing the publisher or the other readers. Every operation may be called from any thread;
/// none waits for a reader.
///
/// Destroying a broadcaster releases the producing ends of its streams, which ends them as finish() would: a reader
/// still gets what was buffered and then the end rather than waiting forever. Owners still call finish() when they
/// end, so that the end does not depend on when the last reference goes.
template <typename T> class Broadcaster {
public:
    using Stream = platform::AsyncStream<T>;

    /// `bufferLimit` is kept unchanged; a negative one buffers nothing, as zero.
    explicit Broadcaster(std::int64_t bufferLimit)
        : state_(std::make_shared<State>())
        , bufferLimit_(bufferLimit)
    {
    }
    Broadcaster(const Broadcaster&) = delete;
    Broadcaster& operator=(const Broadcaster&) = delete;

    std::int64_t bufferLimit() const { return bufferLimit_; }

    /// A new subscriber's stream: the `initial` values first (only the last `bufferLimit` of them if there are more),
    /// then every value published after it was registered. After finish() the stream has already ended and holds
    /// none of `initial`. The subscription ends when its reader is cancelled or discards the stream.
    Stream subscribe(const std::vector<T>& initial = {})
    {
        auto [stream, continuation] = Stream::makeStream(platform::AsyncStreamBufferingPolicy::bufferingNewest(
            static_cast<std::size_t>(std::max<std::int64_t>(bufferLimit_, 0))));
        const platform::UUID id = platform::UUID::random();
        // Weak, so that a stream outliving its broadcaster doesn't keep the table alive, and reaches nothing.
        continuation.onTermination([weakState = std::weak_ptr<State>(state_), id](platform::AsyncStreamTermination) {
            if (const auto state = weakState.lock())
                state->remove(id);
        });
        bool finished = false;
        {
            std::lock_guard lock(state_->lock);
            finished = state_->finished;
            if (!finished) {
                // Under the lock, so that no publish can slip in between the initial values and registration.
                for (const T& value : initial)
                    continuation.yield(value);
                state_->continuations.emplace(id, continuation);
            }
        }
        if (finished)
            continuation.finish();
        return std::move(stream);
    }

    /// Delivers `value` to every current subscriber, never waiting for a reader. Publishes never interleave.
    void publish(const T& value)
    {
        std::lock_guard order(state_->order);
        std::vector<Continuation> targets;
        {
            std::lock_guard lock(state_->lock);
            targets.reserve(state_->continuations.size());
            for (const auto& entry : state_->continuations)
                targets.push_back(entry.second);
        }
        // Outside `lock`: a reader's termination callback takes `lock` and must not wait for this fan-out.
        for (const Continuation& target : targets)
            target.yield(value);
    }

    /// Ends every subscriber's stream after what it has buffered; later subscriptions end at once. Idempotent.
    void finish()
    {
        std::map<platform::UUID, Continuation> ending;
        {
            std::lock_guard lock(state_->lock);
            state_->finished = true;
            ending.swap(state_->continuations);
        }
        // Each stream's termination callback takes `lock` to remove itself, so the streams end after it is released.
        for (const auto& entry : ending)
            entry.second.finish();
    }

    /// The number of subscriptions whose streams have not ended.
    std::int64_t subscriberCount() const
    {
        std::lock_guard lock(state_->lock);
        return static_cast<std::int64_t>(state_->continuations.size());
    }

private:
    using Continuation = typename Stream::Continuation;

    // Shared with the streams' termination callbacks (weakly), which must not outlive what they remove from.
    struct State {
        // Held for the whole of one publish so that publishes never interleave; always taken before `lock`.
        std::mutex order;
        // Guards `continuations` and `finished`; held only for short table operations.
        std::mutex lock;
        std::map<platform::UUID, Continuation> continuations;
        bool finished = false;

        // Only ever called once the stream has ended, so dropping its producing end here finishes nothing.
        void remove(const platform::UUID& id)
        {
            std::lock_guard guard(lock);
            continuations.erase(id);
        }
    };

    const std::shared_ptr<State> state_;
    const std::int64_t bufferLimit_;
};

} // namespace pexil::core
