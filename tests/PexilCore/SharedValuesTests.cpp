#include "PexilCore/SharedValues/SharedValues.h"

#include "PexilPlatform/Cancellation.h"
#include "PexilPlatform/Task.h"
#include "PexilPlatform/Wait.h"
#include "support/Polling.h"
#include "support/ScriptedDriver.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <variant>
#include <vector>

namespace pexil::core {
namespace {

using namespace std::chrono_literals;
using model::PexilError;
using model::PexilErrorCode;

using testsupport::waitFor;

PexilError error(PexilErrorCode code, std::string message)
{
    return PexilError(code, std::move(message), false, std::nullopt);
}

const PexilError timedOut = error(PexilErrorCode::timeout, "${code} was not set within 5s");
constexpr std::int64_t longTimeoutMs = 600'000;

/// The value a wait returned, or the error it failed with.
using Outcome = std::variant<std::string, PexilError>;

Outcome waitOn(SharedValues& board, const std::string& name, std::int64_t timeoutMs = longTimeoutMs)
{
    try {
        return board.wait(name, timeoutMs, timedOut);
    } catch (const PexilError& failure) {
        return failure;
    }
}

/// Blocks until the running task is cancelled.
void untilCancelled()
{
    std::mutex mutex;
    platform::Condition never;
    std::unique_lock lock(mutex);
    try {
        never.wait(lock, [] { return false; });
    } catch (const platform::CancellationError&) {
    }
}

/// One caller of wait() on its own task.
struct Waiter {
    Waiter(std::shared_ptr<SharedValues> board, std::string name, std::int64_t timeoutMs = longTimeoutMs)
        : task(
            [board = std::move(board), name = std::move(name), timeoutMs] { return waitOn(*board, name, timeoutMs); })
    {
    }
    Outcome outcome() { return task.value(); }
    platform::Task<Outcome> task;
};

/// A paused check that tells the test which waiters' timers are running. Each registered waiter has its own timer
/// task, which asks the paused check after every slice; with a time-out of 1 ms and the check answering true the
/// timer asks about every millisecond and never expires. The check shares the probe: a timer can still ask after
/// the test has let go of the board (when that timer held the last reference), so the probe must outlive the test.
class TimerProbe : public std::enable_shared_from_this<TimerProbe> {
public:
    std::atomic<bool> pausedNow = true;

    WaitCheck check()
    {
        return [this, self = shared_from_this()] {
            {
                std::lock_guard lock(mutex_);
                timers_.insert(std::this_thread::get_id());
                ++asks_;
            }
            asked_.notify_all();
            return pausedNow.load();
        };
    }

    /// Waits until `count` distinct timers have asked, so that as many waiters are registered.
    void awaitTimers(std::size_t count)
    {
        awaitUntil([&] { return timers_.size() >= count; });
    }
    /// Waits until the check has been asked `count` more times.
    void awaitAsks(int count)
    {
        int target = 0;
        {
            std::lock_guard lock(mutex_);
            target = asks_ + count;
        }
        awaitUntil([&] { return asks_ >= target; });
    }

private:
    template <typename Pred> void awaitUntil(Pred pred)
    {
        std::unique_lock lock(mutex_);
        ASSERT_TRUE(asked_.wait_for(lock, 10s, pred)) << "the timers never asked";
    }

    std::mutex mutex_;
    std::condition_variable asked_;
    std::set<std::thread::id> timers_;
    int asks_ = 0;
};

/// A board whose waiters' timers report through a probe; waits use a 1 ms time-out that the probe holds paused.
class ProbedBoard : public ::testing::Test {
protected:
    std::shared_ptr<TimerProbe> probe = std::make_shared<TimerProbe>();
    std::shared_ptr<SharedValues> board = SharedValues::make({}, probe->check());

    std::unique_ptr<Waiter> registeredWaiter(const std::string& name, std::size_t timersSoFar)
    {
        auto waiter = std::make_unique<Waiter>(board, name, 1);
        probe->awaitTimers(timersSoFar + 1);
        return waiter;
    }
};

TEST(SharedValues, SetSetOnceValueAndAll)
{
    const auto board = SharedValues::make({ { "pin", "1234" } });
    EXPECT_EQ(board->value("pin"), "1234");
    EXPECT_FALSE(board->setOnce("pin", "9999"));
    EXPECT_EQ(board->value("pin"), "1234") << "setOnce keeps the old value";
    EXPECT_TRUE(board->setOnce("Code", "A1"));
    board->set("pin", "5678");
    EXPECT_EQ(board->value("pin"), "5678") << "set replaces";
    EXPECT_EQ(board->value("code"), std::nullopt) << "names are case-sensitive";
    EXPECT_EQ(board->value(" Code"), std::nullopt) << "names are not trimmed";
    EXPECT_EQ(board->all(), (std::map<std::string, std::string> { { "Code", "A1" }, { "pin", "5678" } }));
}

TEST(SharedValues, WaitAnswersAtOnceFromWhatTheBoardKnows)
{
    const PexilError aborted = error(PexilErrorCode::cancelled, "the run was cancelled");
    const PexilError nameFailed = error(PexilErrorCode::actionFailed, "phone A's job ended without sharing “otp”");
    const auto board = SharedValues::make({ { "given", "x" } });
    board->fail("otp", nameFailed);
    EXPECT_EQ(waitOn(*board, "otp"), Outcome(nameFailed));

    board->abort(aborted);
    board->set("late", "y");
    struct Case {
        std::string name;
        Outcome expected;
    };
    for (const Case& c : {
             Case { "given", "x" }, Case { "late", "y" }, // stored after the abort
             Case { "unset", aborted }, Case { "otp", aborted }, // the abort goes before the name's own failure
         }) {
        EXPECT_EQ(waitOn(*board, c.name), c.expected) << c.name;
        // The same answer in a task that is cancelled already.
        platform::Task<Outcome> cancelled([&] {
            untilCancelled();
            return waitOn(*board, c.name);
        });
        cancelled.cancel();
        EXPECT_EQ(cancelled.value(), c.expected) << c.name << " in a cancelled task";
    }
}

TEST(SharedValues, UnsetNameInACancelledTaskFailsAsCancelled)
{
    const auto board = SharedValues::make();
    platform::Task<Outcome> cancelled([&] {
        untilCancelled();
        return waitOn(*board, "code");
    });
    cancelled.cancel();
    EXPECT_EQ(cancelled.value(), Outcome(runCancelledError()));
    board->set("code", "1");
    EXPECT_EQ(board->value("code"), "1");
}

TEST(SharedValues, FailAndAbortKeepTheFirstErrorAndYieldToValues)
{
    const auto board = SharedValues::make({ { "set", "v" } });
    const PexilError first = error(PexilErrorCode::actionFailed, "first");
    const PexilError second = error(PexilErrorCode::actionFailed, "second");

    board->fail("set", first);
    EXPECT_EQ(waitOn(*board, "set"), Outcome("v")) << "failing a name that has a value does nothing";

    board->fail("name", first);
    board->fail("name", second);
    EXPECT_EQ(waitOn(*board, "name"), Outcome(first));
    board->set("name", "now set");
    EXPECT_EQ(waitOn(*board, "name"), Outcome("now set")) << "storing a value clears the failure";

    board->fail("once", first);
    EXPECT_TRUE(board->setOnce("once", "w")) << "a failed name has no value";
    EXPECT_EQ(waitOn(*board, "once"), Outcome("w"));

    board->abort(first);
    board->abort(second);
    EXPECT_EQ(waitOn(*board, "unset"), Outcome(first));
}

TEST(SharedValues, NonPositiveTimeOutFailsTheWaiterWithTheTimeOutError)
{
    struct Case {
        std::int64_t timeoutMs;
        bool paused;
    };
    for (const Case& c : { Case { 0, false }, Case { -5, false }, Case { 0, true }, Case { -5, true } }) {
        const auto board = c.paused ? SharedValues::make({}, [] { return true; }) : SharedValues::make();
        EXPECT_EQ(waitOn(*board, "code", c.timeoutMs), Outcome(timedOut)) << c.timeoutMs << " paused " << c.paused;
    }
}

TEST(SharedValues, PositiveTimeOutFailsTheWaiterWithTheTimeOutError)
{
    for (const bool paused : { false, true }) {
        const auto board = paused ? SharedValues::make({}, [] { return false; }) : SharedValues::make();
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(waitOn(*board, "code", 20), Outcome(timedOut)) << "paused check " << paused;
        EXPECT_GE(std::chrono::steady_clock::now() - start, 20ms);
    }
}

TEST_F(ProbedBoard, ValueSetWhileWaitersWaitReachesEveryOne)
{
    std::vector<std::unique_ptr<Waiter>> waiters;
    for (std::size_t i = 0; i < 3; ++i)
        waiters.push_back(registeredWaiter("code", i));
    auto other = registeredWaiter("other", 3);

    board->set("code", "4711");
    for (auto& waiter : waiters)
        EXPECT_EQ(waiter->outcome(), Outcome("4711"));
    EXPECT_FALSE(other->task.isFinished());
    EXPECT_TRUE(board->setOnce("other", "1"));
    EXPECT_EQ(other->outcome(), Outcome("1"));
}

TEST_F(ProbedBoard, FailReachesTheNamesWaitersOnly)
{
    auto failing1 = registeredWaiter("otp", 0);
    auto failing2 = registeredWaiter("otp", 1);
    auto unaffected = registeredWaiter("code", 2);

    const PexilError failure = error(PexilErrorCode::actionFailed, "phone A's job ended without sharing “otp”");
    board->fail("otp", failure);
    EXPECT_EQ(failing1->outcome(), Outcome(failure));
    EXPECT_EQ(failing2->outcome(), Outcome(failure));
    board->set("code", "c");
    EXPECT_EQ(unaffected->outcome(), Outcome("c"));
}

TEST_F(ProbedBoard, AbortWakesEveryWaiterWithTheAbortError)
{
    auto first = registeredWaiter("a", 0);
    auto second = registeredWaiter("a", 1);
    auto third = registeredWaiter("b", 2);

    const PexilError aborted = runCancelledError();
    board->abort(aborted);
    for (Waiter* waiter : { first.get(), second.get(), third.get() })
        EXPECT_EQ(waiter->outcome(), Outcome(aborted));
    board->set("a", "after");
    EXPECT_EQ(board->value("a"), "after");
}

TEST_F(ProbedBoard, CancellingOneWaiterLeavesTheOthersWaiting)
{
    auto cancelled = registeredWaiter("code", 0);
    auto other = registeredWaiter("code", 1);

    cancelled->task.cancel();
    EXPECT_EQ(cancelled->outcome(), Outcome(runCancelledError()));
    EXPECT_FALSE(other->task.isFinished());

    board->set("code", "c");
    EXPECT_EQ(other->outcome(), Outcome("c"));
    EXPECT_EQ(board->value("code"), "c");
}

TEST_F(ProbedBoard, PausedTimeDoesNotCountAndResumingLetsTheTimeOutExpire)
{
    auto waiter = registeredWaiter("code", 0);
    // Well beyond the 1 ms budget, all of it paused.
    probe->awaitAsks(50);
    EXPECT_FALSE(waiter->task.isFinished()) << "paused time must not count";

    probe->pausedNow = false;
    EXPECT_EQ(waiter->outcome(), Outcome(timedOut));
}

TEST_F(ProbedBoard, TimersNeverKeepTheBoardAlive)
{
    auto waiter = registeredWaiter("code", 0);
    board->set("code", "c");
    EXPECT_EQ(waiter->outcome(), Outcome("c"));
    waiter.reset();

    // The timer may still be counting (the probe answers paused, so it would count for ever), yet letting go of the
    // board ends it at once; the fixture's teardown then shows, under the address sanitizer, that the timer no
    // longer asks the probe.
    const std::weak_ptr<SharedValues> weak = board;
    board.reset();
    EXPECT_TRUE(weak.expired());
}

TEST(SharedValues, APausedCheckThatLetsGoOfTheLastReferenceEndsTheBoardSafelyOnItsTimer)
{
    // The check's owner keeps the board; once armed, the check waits for the test, then lets go of the board and
    // still reads what it captured afterwards.
    auto owner = std::make_shared<std::shared_ptr<SharedValues>>();
    auto armed = std::make_shared<std::atomic<bool>>(false);
    auto entered = std::make_shared<testsupport::ScriptedGate>();
    auto proceed = std::make_shared<testsupport::ScriptedGate>();
    const std::string note = "a note long enough to live on the heap, not in the string itself";
    std::weak_ptr<SharedValues> weak;
    {
        auto board = SharedValues::make({}, [owner, armed, entered, proceed, note] {
            if (!armed->exchange(false))
                return true;
            entered->open();
            proceed->wait();
            owner->reset();
            return note.empty(); // reads the check's own captures after the board went
        });
        *owner = board;
        weak = board;
        platform::Task<Outcome> waiter([board] { return waitOn(*board, "code", 1); });
        board.reset();
        armed->store(true);
        entered->wait();
        // The waiter leaves; only the check's owner keeps the board now.
        waiter.cancel();
        EXPECT_EQ(waiter.value(), Outcome(runCancelledError()));
    }
    proceed->open();
    waitFor([&] { return weak.expired(); });
}

TEST(SharedValues, EveryWaiterGetsExactlyOneAnswerWhenEndsRace)
{
    // Value, abort, cancellation and a 1 ms time-out all race for one waiter; whichever reaches the board first
    // answers it, and the others change nothing.
    const PexilError aborted = error(PexilErrorCode::cancelled, "aborted");
    for (int round = 0; round < 40; ++round) {
        const auto board = round % 2 == 0 ? SharedValues::make() : SharedValues::make({}, [] { return false; });
        Waiter waiter(board, "code", 1);
        platform::Task<void> setter([&] { board->set("code", "v"); });
        platform::Task<void> aborter([&] { board->abort(aborted); });
        waiter.task.cancel();
        const Outcome outcome = waiter.outcome();
        const bool expected = outcome == Outcome("v") || outcome == Outcome(aborted)
            || outcome == Outcome(runCancelledError()) || outcome == Outcome(timedOut);
        EXPECT_TRUE(expected) << "round " << round;
        setter.value();
        aborter.value();
        EXPECT_EQ(board->value("code"), "v");
    }
}

} // namespace
} // namespace pexil::core
