#include "PexilPlatform/Cancellation.h"
#include "PexilPlatform/Clock.h"
#include "PexilPlatform/Task.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace pexil::platform {
namespace {

using namespace std::chrono_literals;

// Cancellation token

TEST(CancellationToken, CancelRunsEachCallbackOnceInRegistrationOrder)
{
    CancellationToken token;
    std::vector<int> calls;
    auto first = token.onCancel([&] { calls.push_back(1); });
    auto second = token.onCancel([&] { calls.push_back(2); });
    EXPECT_FALSE(token.isCancelled());
    EXPECT_TRUE(calls.empty());

    token.cancel();
    token.cancel();

    EXPECT_TRUE(token.isCancelled());
    EXPECT_EQ(calls, (std::vector<int> { 1, 2 }));
}

TEST(CancellationToken, CopiesShareTheFlag)
{
    CancellationToken token;
    const CancellationToken copy = token;
    copy.cancel();
    EXPECT_TRUE(token.isCancelled());
}

TEST(CancellationToken, CallbackRegisteredAfterCancelRunsAtOnceOnTheCallingThread)
{
    CancellationToken token;
    token.cancel();
    std::thread::id ranOn;
    auto registration = token.onCancel([&] { ranOn = std::this_thread::get_id(); });
    EXPECT_EQ(ranOn, std::this_thread::get_id());
}

TEST(CancellationToken, DestroyedRegistrationIsNotCalled)
{
    CancellationToken token;
    bool called = false;
    {
        auto registration = token.onCancel([&] { called = true; });
    }
    token.cancel();
    EXPECT_FALSE(called);
}

TEST(CancellationToken, MovedRegistrationStaysRegisteredAndAssigningOverOneUnregistersIt)
{
    CancellationToken token;
    std::vector<int> calls;
    auto kept = token.onCancel([&] { calls.push_back(1); });
    auto replaced = token.onCancel([&] { calls.push_back(2); });
    CancellationRegistration moved = std::move(kept);
    replaced = token.onCancel([&] { calls.push_back(3); });
    token.cancel();
    EXPECT_EQ(calls, (std::vector<int> { 1, 3 }));
}

TEST(CancellationToken, UnregisteringWaitsForACallbackRunningOnAnotherThread)
{
    CancellationToken token;
    std::promise<void> callbackStarted;
    std::promise<void> releaseCallback;
    std::atomic<bool> callbackEnded = false;
    std::optional<CancellationRegistration> registration = token.onCancel([&] {
        callbackStarted.set_value();
        releaseCallback.get_future().wait();
        callbackEnded = true;
    });

    std::thread canceller([&] { token.cancel(); });
    callbackStarted.get_future().wait();
    std::atomic<bool> endedBeforeUnregisterReturned = false;
    std::thread waiter([&] {
        registration.reset();
        endedBeforeUnregisterReturned = callbackEnded.load();
    });
    // Not waiting for a result: gives the waiter time to reach the unregistering, so that an implementation that
    // does not wait there is caught. A correct one passes whatever the timing.
    std::this_thread::sleep_for(20ms);
    releaseCallback.set_value();
    waiter.join();
    canceller.join();
    EXPECT_TRUE(endedBeforeUnregisterReturned);
}

TEST(CancellationToken, CallbackCanUnregisterItselfWithoutDeadlock)
{
    CancellationToken token;
    std::optional<CancellationRegistration> registration;
    registration = token.onCancel([&] { registration.reset(); });
    token.cancel();
    EXPECT_FALSE(registration.has_value());
}

TEST(CancellationToken, CallbackCanRegisterAnotherThatRunsAtOnce)
{
    CancellationToken token;
    bool innerCalled = false;
    CancellationRegistration inner;
    auto outer = token.onCancel([&] { inner = token.onCancel([&] { innerCalled = true; }); });
    token.cancel();
    EXPECT_TRUE(innerCalled);
}

TEST(CancellationToken, CurrentOutsideATaskIsNeverCancelled)
{
    CancellationToken current = CancellationToken::current();
    bool called = false;
    auto registration = current.onCancel([&] { called = true; });
    current.cancel();
    EXPECT_FALSE(current.isCancelled());
    EXPECT_FALSE(CancellationToken::current().isCancelled());
    EXPECT_FALSE(called);
}

TEST(CancellationToken, ScopeSetsTheCurrentTokenAndRestoresThePreviousOne)
{
    CancellationToken outer;
    CancellationToken inner;
    inner.cancel();
    {
        const CancellationToken::Scope outerScope(outer);
        {
            const CancellationToken::Scope innerScope(inner);
            EXPECT_TRUE(Task<>::isCancelled());
            EXPECT_THROW(Task<>::checkCancellation(), CancellationError);
        }
        EXPECT_FALSE(Task<>::isCancelled());
        outer.cancel();
        EXPECT_TRUE(Task<int>::isCancelled());
    }
    EXPECT_FALSE(Task<>::isCancelled());
    EXPECT_NO_THROW(Task<>::checkCancellation());
}

TEST(CancellationError, SaysTheTaskWasCancelled)
{
    EXPECT_STREQ(CancellationError().what(), "The task was cancelled.");
}

// Task

TEST(Task, ValueReturnsTheResultEveryTime)
{
    Task task([] { return std::string("done"); });
    static_assert(std::is_same_v<decltype(task), Task<std::string>>);
    EXPECT_EQ(task.value(), "done");
    EXPECT_EQ(task.value(), "done");
    EXPECT_TRUE(task.isFinished());
}

TEST(Task, MoveOnlyValueIsMovedOutOnce)
{
    Task task([] { return std::make_unique<int>(7); });
    auto result = task.value();
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(*result, 7);
    EXPECT_THROW(task.value(), std::logic_error);
}

TEST(Task, VoidValueWaitsForTheBody)
{
    std::promise<void> release;
    bool ran = false;
    Task task([&, released = release.get_future()] {
        released.wait();
        ran = true;
    });
    EXPECT_FALSE(task.isFinished());
    release.set_value();
    task.value();
    EXPECT_TRUE(ran);
    EXPECT_TRUE(task.isFinished());
}

TEST(Task, ValueRethrowsWhatTheBodyThrew)
{
    Task failing([]() -> int { throw std::runtime_error("boom"); });
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            failing.value();
            FAIL() << "value() did not throw";
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), "boom");
        }
    }

    Task cancelled([] { throw CancellationError(); });
    EXPECT_THROW(cancelled.value(), CancellationError);
}

TEST(Task, BodySeesItsOwnCancellation)
{
    std::promise<void> cancelled;
    Task task([cancelledFuture = cancelled.get_future()] {
        const bool before = Task<>::isCancelled();
        cancelledFuture.wait();
        const bool after = Task<>::isCancelled();
        const bool tokenSaysSo = CancellationToken::current().isCancelled();
        return std::vector<bool> { before, after, tokenSaysSo };
    });
    task.cancel();
    cancelled.set_value();
    // `before` may see the cancel or not, depending on timing; `after` must.
    const auto seen = task.value();
    EXPECT_TRUE(seen[1]);
    EXPECT_TRUE(seen[2]);
    EXPECT_TRUE(task.token().isCancelled());
}

TEST(Task, CancelledBeforeItStartsSleepingThrows)
{
    // The cancel may land before the thread even starts: the body must still see it on its first check.
    Task task([] { sleepFor(1h); });
    task.cancel();
    EXPECT_THROW(task.value(), CancellationError);
}

TEST(Task, CancellingThroughTheTokenCancelsTheTask)
{
    Task task([] { sleepFor(1h); });
    task.token().cancel();
    EXPECT_THROW(task.value(), CancellationError);
}

TEST(Task, DestructorCancelsAndJoins)
{
    std::promise<void> started;
    bool sawCancellation = false;
    bool bodyEnded = false;
    {
        Task task([&] {
            started.set_value();
            try {
                sleepFor(1h);
            } catch (const CancellationError&) {
                sawCancellation = true;
            }
            bodyEnded = true;
        });
        started.get_future().wait();
    }
    // Joined: the body's writes are visible and complete.
    EXPECT_TRUE(sawCancellation);
    EXPECT_TRUE(bodyEnded);
}

TEST(Task, MoveAssignmentCancelsAndJoinsTheReplacedTask)
{
    std::atomic<bool> firstEnded = false;
    Task first([&] {
        try {
            sleepFor(1h);
        } catch (const CancellationError&) {
        }
        firstEnded = true;
    });
    Task second([] {});
    first = std::move(second);
    EXPECT_TRUE(firstEnded);
    first.value();
}

// Detached bodies may still be running when the test returns, so what they touch is owned by their captures.
TEST(Task, DetachedTaskRunsOnUncancelled)
{
    std::promise<void> release;
    auto cancelledAtEnd = std::make_shared<std::promise<bool>>();
    auto result = cancelledAtEnd->get_future();
    {
        Task task([cancelledAtEnd, released = release.get_future()] {
            released.wait();
            cancelledAtEnd->set_value(Task<>::isCancelled());
        });
        task.detach();
    }
    release.set_value();
    EXPECT_FALSE(result.get());
}

TEST(Task, DetachedHandleCanStillCancelAndAwait)
{
    Task task([] { sleepFor(1h); });
    task.detach();
    task.cancel();
    EXPECT_THROW(task.value(), CancellationError);
}

// A task that drops or replaces its own handle (a restart loop installing its successor) runs on uncancelled.
TEST(Task, HandleDroppedOrReplacedByItsOwnTaskLeavesItRunning)
{
    for (const bool replace : { false, true }) {
        SCOPED_TRACE(replace ? "replaced" : "dropped");
        std::optional<Task<>> holder;
        std::mutex holderMutex;
        auto outcome = std::make_shared<std::promise<bool>>();
        auto cancelledAfter = outcome->get_future();
        {
            // Held until emplace has finished, so the body never sees a half-built holder.
            const std::lock_guard lock(holderMutex);
            holder.emplace([&holder, &holderMutex, replace, outcome] {
                {
                    const std::lock_guard bodyLock(holderMutex);
                    if (replace)
                        holder = Task<>([] {});
                    else
                        holder.reset();
                }
                bool cancelled = Task<>::isCancelled();
                try {
                    sleepFor(1ms);
                } catch (const CancellationError&) {
                    cancelled = true;
                }
                outcome->set_value(cancelled);
            });
        }
        EXPECT_FALSE(cancelledAfter.get());
        const std::lock_guard lock(holderMutex);
        EXPECT_EQ(holder.has_value(), replace);
        holder.reset();
    }
}

TEST(Task, ChildTaskDoesNotInheritCancellation)
{
    Task outer([] {
        Task inner([] { return Task<>::isCancelled(); });
        return inner.value();
    });
    outer.cancel();
    EXPECT_FALSE(outer.value());
}

TEST(Task, BodyCapturesAreReleasedBeforeValueReturns)
{
    auto resource = std::make_shared<int>(1);
    std::weak_ptr<int> watch = resource;
    Task task([held = std::move(resource)] { return *held; });
    EXPECT_EQ(task.value(), 1);
    EXPECT_TRUE(watch.expired());
}

} // namespace
} // namespace pexil::platform
