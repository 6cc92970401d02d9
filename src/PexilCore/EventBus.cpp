#include "PexilCore/EventBus.h"

#include <utility>

namespace pexil::core {

EventBus::EventBus(std::shared_ptr<const model::EngineClock> clock)
    : broadcaster_(bufferLimit)
    , clock_(std::move(clock))
{
}

void EventBus::publish(EngineEventType type, EngineEventPayload payload)
{
    // Stamped before the fan-out's order is taken: under concurrent publishing an event may follow one stamped later.
    broadcaster_.publish(EngineEvent { type, clock_->now(), std::move(payload) });
}

void EventBus::publish(const EngineEvent& event)
{
    broadcaster_.publish(event);
}

platform::AsyncStream<EngineEvent> EventBus::subscribe()
{
    return broadcaster_.subscribe();
}

std::int64_t EventBus::subscriberCount() const
{
    return broadcaster_.subscriberCount();
}

void EventBus::finish()
{
    broadcaster_.finish();
}

} // namespace pexil::core
