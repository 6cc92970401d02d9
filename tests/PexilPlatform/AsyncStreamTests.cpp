#include "PexilPlatform/AsyncStream.h"

#include "PexilPlatform/Task.h"

#include <gtest/gtest.h>

#include <future>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace pexil::platform {
namespace {

using Stream = AsyncStream<int>;
using Termination = AsyncStreamTermination;
using Policy = AsyncStreamBufferingPolicy;

std::string describe(const Stream::YieldResult& result)
{
    if (const auto* enqueued = std::get_if<Stream::YieldResult::Enqueued>(&result.value)) {
        return enqueued->remaining == std::numeric_limits<std::size_t>::max()
            ? "enqueued(max)"
            : "enqueued(" + std::to_string(enqueued->remaining) + ")";
    }
    if (const auto* dropped = std::get_if<Stream::YieldResult::Dropped>(&result.value))
        return "dropped(" + std::to_string(dropped->element) + ")";
    return "terminated";
}

std::vector<int> drain(Stream& stream)
{
    std::vector<int> values;
    while (auto value = stream.next())
        values.push_back(*value);
    return values;
}

// Records every call of an onTermination handler; handlers may run on any thread.
struct TerminationLog {
    std::mutex mutex;
    std::vector<Termination> reasons;

    std::function<void(Termination)> handler()
    {
        return [this](Termination reason) {
            const std::lock_guard lock(mutex);
            reasons.push_back(reason);
        };
    }
    std::vector<Termination> calls()
    {
        const std::lock_guard lock(mutex);
        return reasons;
    }
};

struct PolicyCase {
    std::string name;
    Policy policy;
    std::vector<std::string> yieldResults; // of yielding 1, 2, 3 with nobody reading
    std::vector<int> read; // after finish
};

TEST(AsyncStream, BufferingPolicies)
{
    const std::vector<PolicyCase> cases {
        { "unbounded", Policy::unbounded(), { "enqueued(max)", "enqueued(max)", "enqueued(max)" }, { 1, 2, 3 } },
        { "oldest 2", Policy::bufferingOldest(2), { "enqueued(1)", "enqueued(0)", "dropped(3)" }, { 1, 2 } },
        { "newest 2", Policy::bufferingNewest(2), { "enqueued(1)", "enqueued(0)", "dropped(1)" }, { 2, 3 } },
        { "oldest 0", Policy::bufferingOldest(0), { "dropped(1)", "dropped(2)", "dropped(3)" }, {} },
        { "newest 0", Policy::bufferingNewest(0), { "dropped(1)", "dropped(2)", "dropped(3)" }, {} },
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        auto [stream, continuation] = Stream::makeStream(testCase.policy);
        std::vector<std::string> results;
        for (int value : { 1, 2, 3 })
            results.push_back(describe(continuation.yield(value)));
        EXPECT_EQ(results, testCase.yieldResults);
        continuation.finish();
        EXPECT_EQ(drain(stream), testCase.read);
    }
}

TEST(AsyncStream, ReadingMakesRoomInABoundedBuffer)
{
    auto [stream, continuation] = Stream::makeStream(Policy::bufferingOldest(1));
    EXPECT_EQ(describe(continuation.yield(1)), "enqueued(0)");
    EXPECT_EQ(describe(continuation.yield(2)), "dropped(2)");
    EXPECT_EQ(stream.next(), 1);
    EXPECT_EQ(describe(continuation.yield(3)), "enqueued(0)");
    EXPECT_EQ(stream.next(), 3);
}

TEST(AsyncStream, FinishDrainsBufferedValuesThenEndsForGood)
{
    auto [stream, continuation] = Stream::makeStream();
    TerminationLog log;
    continuation.onTermination(log.handler());
    continuation.yield(1);
    continuation.yield(2);
    continuation.finish();
    continuation.finish();

    EXPECT_EQ(log.calls(), std::vector { Termination::finished });
    EXPECT_EQ(describe(continuation.yield(3)), "terminated");
    EXPECT_EQ(stream.next(), 1);
    EXPECT_EQ(stream.next(), 2);
    EXPECT_EQ(stream.next(), std::nullopt);
    EXPECT_EQ(stream.next(), std::nullopt);
    EXPECT_EQ(log.calls(), std::vector { Termination::finished });
}

TEST(AsyncStream, BlockedNextWakesForAValueAndForFinish)
{
    auto [stream, continuation] = Stream::makeStream();
    Task consumer([&] { return drain(stream); });
    continuation.yield(1);
    continuation.yield(2);
    continuation.finish();
    EXPECT_EQ(consumer.value(), (std::vector { 1, 2 }));
}

TEST(AsyncStream, CancellingTheBlockedConsumerTerminatesTheStream)
{
    // Repeated so the cancel lands both before and after the consumer blocks.
    for (int round = 0; round < 50; ++round) {
        auto [stream, continuation] = Stream::makeStream();
        TerminationLog log;
        continuation.onTermination(log.handler());
        std::promise<void> started;
        Task consumer([&] {
            started.set_value();
            return stream.next();
        });
        started.get_future().wait();
        consumer.cancel();

        ASSERT_EQ(consumer.value(), std::nullopt) << "round " << round;
        EXPECT_EQ(log.calls(), std::vector { Termination::cancelled });
        EXPECT_EQ(describe(continuation.yield(1)), "terminated");
    }
}

TEST(AsyncStream, CancelledConsumerGetsNothingAndBufferedValuesAreDropped)
{
    auto [stream, continuation] = Stream::makeStream();
    TerminationLog log;
    continuation.onTermination(log.handler());
    continuation.yield(1);
    {
        CancellationToken token;
        token.cancel();
        const CancellationToken::Scope scope(token);
        EXPECT_EQ(stream.next(), std::nullopt);
    }
    EXPECT_EQ(log.calls(), std::vector { Termination::cancelled });
    EXPECT_EQ(stream.next(), std::nullopt);
}

TEST(AsyncStream, DroppingTheLastContinuationFinishes)
{
    auto [stream, original] = Stream::makeStream();
    TerminationLog log;
    original.onTermination(log.handler());
    auto copy = std::make_optional(original);
    {
        auto discarded = std::move(original);
    }
    EXPECT_EQ(describe(copy->yield(1)), "enqueued(max)");
    EXPECT_TRUE(log.calls().empty());

    copy.reset();
    EXPECT_EQ(log.calls(), std::vector { Termination::finished });
    EXPECT_EQ(drain(stream), std::vector { 1 });
}

TEST(AsyncStream, DroppingTheStreamCancelsIt)
{
    auto [stream, continuation] = Stream::makeStream();
    TerminationLog log;
    continuation.onTermination(log.handler());
    {
        auto discarded = std::move(stream);
    }
    EXPECT_EQ(log.calls(), std::vector { Termination::cancelled });
    EXPECT_EQ(describe(continuation.yield(1)), "terminated");
}

TEST(AsyncStream, OnlyTheLatestHandlerRunsAndOneSetAfterTheEndRunsAtOnce)
{
    auto [stream, continuation] = Stream::makeStream();
    TerminationLog replaced;
    TerminationLog latest;
    continuation.onTermination(replaced.handler());
    continuation.onTermination(latest.handler());
    continuation.finish();
    EXPECT_TRUE(replaced.calls().empty());
    EXPECT_EQ(latest.calls(), std::vector { Termination::finished });

    TerminationLog late;
    continuation.onTermination(late.handler());
    EXPECT_EQ(late.calls(), std::vector { Termination::finished });
}

TEST(AsyncStream, HandlerMayUseTheContinuation)
{
    auto [stream, continuation] = Stream::makeStream();
    std::string yieldedInHandler;
    continuation.onTermination([&](Termination) { yieldedInHandler = describe(continuation.yield(1)); });
    continuation.finish();
    EXPECT_EQ(yieldedInHandler, "terminated");
}

TEST(AsyncStream, FinishRacingCancellationRunsTheHandlerOnce)
{
    for (int round = 0; round < 100; ++round) {
        auto [stream, continuation] = Stream::makeStream();
        TerminationLog log;
        continuation.onTermination(log.handler());
        Task finisher([continuation] { continuation.finish(); });
        {
            auto discarded = std::move(stream);
        }
        finisher.value();
        ASSERT_EQ(log.calls().size(), 1u) << "round " << round;
    }
}

TEST(AsyncStream, ConcurrentProducersKeepTheirOwnOrder)
{
    constexpr int producers = 4;
    constexpr int perProducer = 1000;
    auto [stream, continuation] = Stream::makeStream();
    std::vector<Task<>> tasks;
    for (int producer = 0; producer < producers; ++producer) {
        tasks.emplace_back([continuation, producer] {
            for (int i = 0; i < perProducer; ++i)
                continuation.yield(producer * perProducer + i);
        });
    }
    std::vector<int> lastSeen(producers, -1);
    for (int received = 0; received < producers * perProducer; ++received) {
        const auto value = stream.next();
        ASSERT_TRUE(value.has_value());
        const int producer = *value / perProducer;
        ASSERT_GT(*value % perProducer, lastSeen[producer]);
        lastSeen[producer] = *value % perProducer;
    }
    for (auto& task : tasks)
        task.value();
    continuation.finish();
    EXPECT_EQ(stream.next(), std::nullopt);
}

TEST(AsyncStream, CarriesMoveOnlyValues)
{
    auto [stream, continuation] = AsyncStream<std::unique_ptr<int>>::makeStream(Policy::bufferingNewest(1));
    continuation.yield(std::make_unique<int>(1));
    const auto result = continuation.yield(std::make_unique<int>(2));
    const auto* dropped = std::get_if<AsyncStream<std::unique_ptr<int>>::YieldResult::Dropped>(&result.value);
    ASSERT_NE(dropped, nullptr);
    EXPECT_EQ(*dropped->element, 1);
    auto next = stream.next();
    ASSERT_TRUE(next.has_value());
    EXPECT_EQ(**next, 2);
}

} // namespace
} // namespace pexil::platform
