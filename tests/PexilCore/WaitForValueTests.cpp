#include "PexilCore/WaitForValue.h"

#include "support/ScriptedDriver.h"

#include "PexilPlatform/Cancellation.h"
#include "PexilPlatform/Task.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace pexil::core {
namespace {

using namespace std::chrono_literals;
using testsupport::ScriptedGate;

/// A running task that gives `value` once `gate` opens.
std::shared_ptr<platform::Task<int>> heldTask(std::shared_ptr<ScriptedGate> gate, int value)
{
    auto task = std::make_shared<platform::Task<int>>([gate, value] {
        try {
            gate->wait();
        } catch (const platform::CancellationError&) {
            return -1; // Shows that somebody cancelled the watched task.
        }
        return value;
    });
    task->detach();
    return task;
}

TEST(WaitForValueTest, TaskFinishedBeforeTheCallGivesItsValue)
{
    auto task = heldTask(std::make_shared<ScriptedGate>(true), 7);
    ASSERT_EQ(task->value(), 7);
    EXPECT_EQ(waitForValue(task, 1s), 7);
    EXPECT_EQ(waitForValue(task, std::nullopt), 7);
}

TEST(WaitForValueTest, TimeOutFirstGivesNothingAndLeavesTheTaskRunning)
{
    // Zero and negative time-outs pass at once as well.
    for (const auto timeout : { 5ms, 0ms, -1ms }) {
        auto gate = std::make_shared<ScriptedGate>();
        auto task = heldTask(gate, 5);
        EXPECT_EQ(waitForValue(task, std::chrono::nanoseconds(timeout)), std::nullopt) << timeout.count() << " ms";
        EXPECT_FALSE(task->token().isCancelled());

        // The value that comes later still reaches whoever waits for it next.
        gate->open();
        EXPECT_EQ(waitForValue(task, std::nullopt), 5);
        EXPECT_EQ(task->value(), 5);
    }
}

TEST(WaitForValueTest, CancelledCallerGetsNothingWithoutCancellingTheTask)
{
    struct Case {
        std::string name;
        bool cancelledBeforeTheCall;
    };
    for (const Case& c :
        std::vector<Case> { { "cancelled before the call", true }, { "cancelled while waiting", false } }) {
        auto gate = std::make_shared<ScriptedGate>();
        auto task = heldTask(gate, 9);
        auto calledWait = std::make_shared<ScriptedGate>();
        // No time-out and a task that does not end: only the cancellation can end the wait.
        platform::Task<std::optional<int>> caller([task, calledWait, before = c.cancelledBeforeTheCall] {
            if (before)
                platform::CancellationToken::current().cancel();
            calledWait->open();
            return waitForValue(task, std::nullopt);
        });
        if (!c.cancelledBeforeTheCall) {
            calledWait->wait();
            caller.cancel();
        }
        EXPECT_EQ(caller.value(), std::nullopt) << c.name;
        EXPECT_FALSE(task->token().isCancelled()) << c.name;
        gate->open();
        EXPECT_EQ(task->value(), 9) << c.name;
    }
}

std::size_t threadCount()
{
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
        ++count;
    return count;
}

TEST(WaitForValueTest, WaitersThatGiveUpLeaveNoThreadBehind)
{
    auto gate = std::make_shared<ScriptedGate>();
    auto task = heldTask(gate, 4);
    const std::size_t before = threadCount();
    for (int i = 0; i < 50; ++i)
        ASSERT_EQ(waitForValue(task, std::chrono::nanoseconds(1ms)), std::nullopt);
    // Threads of earlier tests may still be ending meanwhile, so fewer is fine; each waiter would add one.
    EXPECT_LE(threadCount(), before);
    gate->open();
    EXPECT_EQ(task->value(), 4);
}

TEST(WaitForValueTest, EveryWaiterOfOneTaskGetsTheSameValue)
{
    auto gate = std::make_shared<ScriptedGate>();
    auto task = heldTask(gate, 3);
    std::vector<std::unique_ptr<platform::Task<std::optional<int>>>> waiters;
    for (int i = 0; i < 4; ++i)
        waiters.push_back(std::make_unique<platform::Task<std::optional<int>>>([task, i] {
            return waitForValue(task, i % 2 == 0 ? std::optional(std::chrono::nanoseconds(1h)) : std::nullopt);
        }));
    gate->open();
    for (auto& waiter : waiters)
        EXPECT_EQ(waiter->value(), 3);
}

} // namespace
} // namespace pexil::core
