#pragma once

#include "PexilPlatform/AsyncStream.h"
#include "PexilPlatform/UUID.h"

#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace pexil::driverandroid {

/// Fans values out to every subscriber's stream; each subscriber keeps values by the hub's buffering policy.
/// Callable from any thread; never yields while holding its lock.
template <typename T> class Broadcast : public std::enable_shared_from_this<Broadcast<T>> {
public:
    static std::shared_ptr<Broadcast> make(platform::AsyncStreamBufferingPolicy policy)
    {
        return std::shared_ptr<Broadcast>(new Broadcast(policy));
    }

    /// A stream of every value yielded from now on; one that ends at once after finish().
    platform::AsyncStream<T> subscribe()
    {
        auto [stream, sink] = platform::AsyncStream<T>::makeStream(policy_);
        const platform::UUID id = platform::UUID::random();
        sink.onTermination([weak = this->weak_from_this(), id](platform::AsyncStreamTermination) {
            if (auto hub = weak.lock())
                hub->remove(id);
        });
        bool ended = false;
        {
            std::lock_guard lock(lock_);
            ended = finished_;
            if (!ended)
                subscribers_.emplace(id, sink);
        }
        if (ended)
            sink.finish();
        return std::move(stream);
    }

    void yield(const T& value)
    {
        std::vector<typename platform::AsyncStream<T>::Continuation> targets;
        {
            std::lock_guard lock(lock_);
            for (const auto& [id, continuation] : subscribers_)
                targets.push_back(continuation);
        }
        for (const auto& continuation : targets)
            continuation.yield(value);
    }

    /// Ends every stream; later subscribers get streams that end at once.
    void finish()
    {
        std::map<platform::UUID, typename platform::AsyncStream<T>::Continuation> ending;
        {
            std::lock_guard lock(lock_);
            finished_ = true;
            ending.swap(subscribers_);
        }
        for (const auto& [id, continuation] : ending)
            continuation.finish();
    }

    void remove(const platform::UUID& id)
    {
        std::lock_guard lock(lock_);
        subscribers_.erase(id);
    }

private:
    explicit Broadcast(platform::AsyncStreamBufferingPolicy policy)
        : policy_(policy)
    {
    }

    const platform::AsyncStreamBufferingPolicy policy_;
    std::mutex lock_;
    std::map<platform::UUID, typename platform::AsyncStream<T>::Continuation> subscribers_;
    bool finished_ = false;
};

} // namespace pexil::driverandroid
