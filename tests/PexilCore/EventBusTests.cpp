#include "PexilCore/EventBus.h"

#include "support/ManualClock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace pexil::core {
namespace {

using namespace std::chrono_literals;
using Stream = platform::AsyncStream<EngineEvent>;

EngineEventPayload numbered(int number)
{
    return EngineEventPayload::fields({ { "n", std::to_string(number) } });
}

int numberOf(const EngineEvent& event)
{
    return std::stoi(event.payload.get_if<EngineEventPayload::Fields>()->_0.at("n"));
}

/// The "n" field of each event the stream still yields; the stream must be ended or this blocks.
std::vector<int> drainNumbers(Stream& stream)
{
    std::vector<int> numbers;
    while (const std::optional<EngineEvent> event = stream.next())
        numbers.push_back(numberOf(*event));
    return numbers;
}

std::vector<int> range(int first, int end)
{
    std::vector<int> numbers;
    for (int number = first; number < end; ++number)
        numbers.push_back(number);
    return numbers;
}

class EventBusTest : public ::testing::Test {
protected:
    std::shared_ptr<testsupport::ManualClock> clock = std::make_shared<testsupport::ManualClock>();
    EventBus bus { clock };
};

TEST_F(EventBusTest, StampsEventsWithTheClockOrKeepsAPreparedEventsTime)
{
    bus.publish(EngineEventType::runStep, numbered(0));
    Stream stream = bus.subscribe();
    bus.publish(EngineEventType::runStep, numbered(1));
    clock->advance(5ms);
    bus.publish(EngineEventType::stopChanged, EngineEventPayload::stop(StopState {}));
    const EngineEvent prepared { EngineEventType::agentStep, model::HostTime { 7 }, numbered(2) };
    bus.publish(prepared);
    bus.finish();

    const auto start = testsupport::ManualClock::defaultStart;
    EXPECT_EQ(stream.next(), (EngineEvent { EngineEventType::runStep, start, numbered(1) }))
        << "the event published before subscribing is not replayed";
    EXPECT_EQ(stream.next(),
        (EngineEvent { EngineEventType::stopChanged, start.advanced(5ms), EngineEventPayload::stop(StopState {}) }));
    EXPECT_EQ(stream.next(), prepared) << "older than what came before, and not stamped again";
    EXPECT_EQ(stream.next(), std::nullopt);
}

TEST_F(EventBusTest, ASubscriberThatFallsBehindKeepsOnlyTheNewestEvents)
{
    Stream slow = bus.subscribe();
    Stream keepingUp = bus.subscribe();
    std::vector<int> readAlong;
    for (int number = 0; number < EventBus::bufferLimit + 10; ++number) {
        bus.publish(EngineEventType::runStep, numbered(number));
        const std::optional<EngineEvent> event = keepingUp.next();
        ASSERT_TRUE(event);
        readAlong.push_back(numberOf(*event));
    }
    EXPECT_EQ(readAlong, range(0, EventBus::bufferLimit + 10));

    std::vector<int> caughtUp;
    for (int count = 0; count < EventBus::bufferLimit; ++count) {
        const std::optional<EngineEvent> event = slow.next();
        ASSERT_TRUE(event);
        caughtUp.push_back(numberOf(*event));
    }
    EXPECT_EQ(caughtUp, range(10, EventBus::bufferLimit + 10)) << "the oldest ten are lost, the rest come in order";
    bus.publish(EngineEventType::runStep, numbered(-1));
    bus.finish();
    EXPECT_EQ(drainNumbers(slow), std::vector<int> { -1 }) << "once caught up it loses nothing";
    EXPECT_EQ(drainNumbers(keepingUp), std::vector<int> { -1 });
}

TEST_F(EventBusTest, PublishingToNobodyAndAfterFinishReachesNobody)
{
    bus.publish(EngineEventType::jobUpdated, numbered(0));
    EXPECT_EQ(bus.subscriberCount(), 0);

    Stream first = bus.subscribe();
    {
        Stream discarded = bus.subscribe();
        EXPECT_EQ(bus.subscriberCount(), 2);
    }
    EXPECT_EQ(bus.subscriberCount(), 1);

    bus.publish(EngineEventType::jobUpdated, numbered(1));
    bus.finish();
    bus.publish(EngineEventType::jobUpdated, numbered(2));
    EXPECT_EQ(bus.subscriberCount(), 0);
    Stream late = bus.subscribe();
    EXPECT_EQ(bus.subscriberCount(), 0);

    EXPECT_EQ(drainNumbers(first), std::vector<int> { 1 }) << "buffered events are read before the end";
    EXPECT_EQ(late.next(), std::nullopt);
}

} // namespace
} // namespace pexil::core
