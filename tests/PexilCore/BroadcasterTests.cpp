#include "PexilCore/Concurrency/Broadcaster.h"

#include "PexilPlatform/Task.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace pexil::core {
namespace {

using Stream = Broadcaster<int>::Stream;

/// Everything the stream still yields; the stream must be ended (finished) or this blocks.
std::vector<int> drain(Stream& stream)
{
    std::vector<int> values;
    while (const std::optional<int> value = stream.next())
        values.push_back(*value);
    return values;
}

TEST(Broadcaster, InitialValuesComeFirstThenWhatIsPublishedAfterSubscribing)
{
    Broadcaster<int> broadcaster(10);
    broadcaster.publish(0);
    Stream stream = broadcaster.subscribe({ 1, 2 });
    broadcaster.publish(3);
    broadcaster.finish();
    EXPECT_EQ(drain(stream), (std::vector<int> { 1, 2, 3 })) << "0 was published before the subscription";
}

TEST(Broadcaster, AnUnreadBufferKeepsOnlyTheNewestValues)
{
    struct Case {
        std::int64_t limit;
        std::vector<int> initial;
        std::vector<int> published;
        std::vector<int> read;
    };
    const Case cases[] = {
        { 2, {}, { 1, 2, 3, 4 }, { 3, 4 } },
        { 2, { 1, 2, 3 }, {}, { 2, 3 } },
        { 3, { 1, 2 }, { 3, 4 }, { 2, 3, 4 } },
        { 0, { 1 }, { 2 }, {} },
        { -1, { 1 }, { 2 }, {} },
    };
    for (const Case& test : cases) {
        Broadcaster<int> broadcaster(test.limit);
        EXPECT_EQ(broadcaster.bufferLimit(), test.limit);
        Stream stream = broadcaster.subscribe(test.initial);
        for (const int value : test.published)
            broadcaster.publish(value);
        broadcaster.finish();
        EXPECT_EQ(drain(stream), test.read) << "limit " << test.limit;
    }
}

TEST(Broadcaster, FinishEndsStreamsAfterTheirBufferedValuesAndLaterPublishesReachNobody)
{
    Broadcaster<int> broadcaster(10);
    Stream stream = broadcaster.subscribe();
    broadcaster.publish(1);
    broadcaster.publish(2);
    broadcaster.finish();
    EXPECT_EQ(broadcaster.subscriberCount(), 0);
    broadcaster.publish(3);
    broadcaster.finish();
    EXPECT_EQ(drain(stream), (std::vector<int> { 1, 2 }));
    EXPECT_EQ(stream.next(), std::nullopt);
}

TEST(Broadcaster, SubscribingAfterFinishGivesAnEndedStreamWithoutItsInitialValues)
{
    Broadcaster<int> broadcaster(10);
    broadcaster.finish();
    Stream stream = broadcaster.subscribe({ 1, 2 });
    EXPECT_EQ(broadcaster.subscriberCount(), 0);
    broadcaster.publish(3);
    EXPECT_EQ(stream.next(), std::nullopt);
}

TEST(Broadcaster, ASubscriptionEndsWhenItsReaderIsCancelledOrDiscardsTheStream)
{
    Broadcaster<int> broadcaster(10);
    Stream kept = broadcaster.subscribe();
    std::atomic<int> readByCancelled = 0;
    platform::Task<void> reader([&readByCancelled, stream = broadcaster.subscribe()]() mutable {
        while (stream.next())
            ++readByCancelled;
    });
    {
        Stream discarded = broadcaster.subscribe();
        EXPECT_EQ(broadcaster.subscriberCount(), 3);
    }
    EXPECT_EQ(broadcaster.subscriberCount(), 2);

    broadcaster.publish(1);
    reader.cancel();
    reader.value();
    EXPECT_EQ(broadcaster.subscriberCount(), 1);
    EXPECT_LE(readByCancelled.load(), 1);

    broadcaster.publish(2);
    broadcaster.finish();
    EXPECT_EQ(drain(kept), (std::vector<int> { 1, 2 })) << "the others' ends must not touch this subscriber";
}

TEST(Broadcaster, ReadersCancelledDuringPublishingLeaveTheTableWithoutDeadlock)
{
    // Termination callbacks take the table lock while a fan-out is running: they must never wait for each other.
    constexpr int readers = 8;
    Broadcaster<int> broadcaster(4);
    std::vector<platform::Task<void>> readerTasks;
    for (int index = 0; index < readers; ++index)
        readerTasks.emplace_back([stream = broadcaster.subscribe()]() mutable {
            while (stream.next()) { }
        });
    std::atomic<bool> stop = false;
    platform::Task<void> publisher([&] {
        for (int value = 0; !stop; ++value)
            broadcaster.publish(value);
    });
    for (platform::Task<void>& reader : readerTasks) {
        reader.cancel();
        reader.value();
    }
    EXPECT_EQ(broadcaster.subscriberCount(), 0);
    stop = true;
    publisher.value();
    broadcaster.finish();
}

TEST(Broadcaster, EverySubscriberSeesConcurrentPublishesInOneOrder)
{
    constexpr int publishers = 4;
    constexpr int perPublisher = 2000;
    constexpr int subscribers = 4;
    Broadcaster<int> broadcaster(publishers * perPublisher);

    // Readers read while the values arrive, so some are handed over directly and some are buffered.
    std::vector<std::vector<int>> seen(subscribers);
    std::vector<platform::Task<void>> readers;
    for (int index = 0; index < subscribers; ++index)
        readers.emplace_back(
            [&values = seen[index], stream = broadcaster.subscribe()]() mutable { values = drain(stream); });
    {
        std::vector<platform::Task<void>> publishing;
        for (int publisher = 0; publisher < publishers; ++publisher)
            publishing.emplace_back([&broadcaster, publisher] {
                for (int index = 0; index < perPublisher; ++index)
                    broadcaster.publish(publisher * perPublisher + index);
            });
        for (platform::Task<void>& task : publishing)
            task.value();
    }
    broadcaster.finish();
    for (platform::Task<void>& reader : readers)
        reader.value();

    ASSERT_EQ(seen[0].size(), static_cast<std::size_t>(publishers * perPublisher));
    for (int index = 1; index < subscribers; ++index)
        EXPECT_EQ(seen[index], seen[0]) << "subscriber " << index;
    std::vector<int> lastOf(publishers, -1);
    for (const int value : seen[0]) {
        EXPECT_LT(lastOf[value / perPublisher], value) << "one publisher's values must keep their order";
        lastOf[value / perPublisher] = value;
    }
}

TEST(Broadcaster, StreamsOutliveTheirBroadcaster)
{
    auto broadcaster = std::make_unique<Broadcaster<int>>(10);
    Stream read = broadcaster->subscribe();
    Stream discarded = broadcaster->subscribe();
    broadcaster->publish(1);
    broadcaster.reset();
    // Its producing ends are gone, so the reader gets what was buffered and then the end instead of waiting
    // forever; discarding a stream must not reach the broadcaster that no longer exists.
    EXPECT_EQ(drain(read), (std::vector<int> { 1 }));
    {
        Stream gone = std::move(discarded);
    }
}

} // namespace
} // namespace pexil::core
