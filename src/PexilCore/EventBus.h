#pragma once

#include "PexilCore/Concurrency/Broadcaster.h"
#include "PexilCore/EngineEvent.h"
#include "PexilModel/HostTime.h"
#include "PexilPlatform/AsyncStream.h"

#include <cstdint>
#include <memory>

namespace pexil::core {

/// The engine's one channel for telling the rest of the engine what changed: devices, jobs and the stop switch.
///
/// Every subscriber receives the events published after it subscribed, all subscribers in the same order. A
/// subscriber that falls more than `bufferLimit` events behind silently loses its oldest unread ones: publishers are
/// never slowed by a slow reader. Safe to use from any thread.
class EventBus final {
public:
    /// How many unread events each subscriber keeps.
    static constexpr std::int64_t bufferLimit = 1024;

    /// `clock` stamps every event published by type and payload.
    explicit EventBus(std::shared_ptr<const model::EngineClock> clock);
    EventBus(const EventBus&) = delete;
    EventBus& operator=(const EventBus&) = delete;

    /// Stamps the event with the clock's now and delivers it to every current subscriber.
    void publish(EngineEventType type, EngineEventPayload payload);
    /// Delivers `event` as it is, keeping its own time even if it is older than events already delivered.
    void publish(const EngineEvent& event);

    /// A stream of every event published from now on; no earlier event is replayed. After finish() it has already
    /// ended. Reading is cancelled, or the stream discarded, to unsubscribe.
    platform::AsyncStream<EngineEvent> subscribe();

    /// The number of live subscriptions.
    std::int64_t subscriberCount() const;

    /// Ends every subscriber's stream after the events it still holds; later publishes reach nobody and later
    /// subscriptions end at once.
    void finish();

private:
    Broadcaster<EngineEvent> broadcaster_;
    const std::shared_ptr<const model::EngineClock> clock_;
};

} // namespace pexil::core
