#include "PexilCore/StopSwitch.h"

#include <gtest/gtest.h>

#include <latch>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace pexil::core {
namespace {

const platform::Date firstDate = platform::Date::fromTimeIntervalSince1970(1'704'067'200);
const platform::Date secondDate = firstDate.addingTimeInterval(60);

StopState stoppedState(const std::string& name, platform::Date date)
{
    return StopState { .stopped = true, .since = date, .stoppedBy = name };
}

/// A switch whose handlers write their tag into `ran` when run.
class StopSwitchFixture : public ::testing::Test {
protected:
    StopSwitch::Handler tagging(std::string tag)
    {
        return [this, tag] { ran.push_back(tag); };
    }

    std::vector<std::string> run(const std::vector<StopSwitch::Handler>& handlers)
    {
        ran.clear();
        for (const auto& handler : handlers)
            handler();
        return ran;
    }

    StopSwitch stopSwitch;
    std::vector<std::string> ran;
};

TEST_F(StopSwitchFixture, NewSwitchIsReleasedWithNoDateNameOrHandlers)
{
    EXPECT_EQ(stopSwitch.state(), StopState {});
    EXPECT_FALSE(stopSwitch.isStopped());
    EXPECT_TRUE(stopSwitch.release().empty());
    EXPECT_TRUE(stopSwitch.engage("Ada", firstDate).empty());
}

TEST_F(StopSwitchFixture, EngageKeepsTheFirstStopAndAlwaysReturnsTheStopHandlersInOrder)
{
    stopSwitch.addHandler(tagging("stop 1"));
    stopSwitch.addResumeHandler(tagging("resume"));
    stopSwitch.addHandler(tagging("stop 2"));

    EXPECT_EQ(run(stopSwitch.engage("Ada", firstDate)), (std::vector<std::string> { "stop 1", "stop 2" }));
    EXPECT_EQ(stopSwitch.state(), stoppedState("Ada", firstDate));
    EXPECT_TRUE(stopSwitch.isStopped());

    EXPECT_EQ(run(stopSwitch.engage("Bob", secondDate)), (std::vector<std::string> { "stop 1", "stop 2" }));
    EXPECT_EQ(stopSwitch.state(), stoppedState("Ada", firstDate));
}

TEST_F(StopSwitchFixture, ReleaseClearsTheStopInEveryCaseAndReturnsTheResumeHandlers)
{
    stopSwitch.addResumeHandler(tagging("resume 1"));
    stopSwitch.addHandler(tagging("stop"));
    stopSwitch.addResumeHandler(tagging("resume 2"));
    const std::vector<std::string> resumeHandlers { "resume 1", "resume 2" };

    EXPECT_EQ(run(stopSwitch.release()), resumeHandlers);
    EXPECT_EQ(stopSwitch.state(), StopState {});

    stopSwitch.engage("Ada", firstDate);
    EXPECT_EQ(run(stopSwitch.release()), resumeHandlers);
    EXPECT_EQ(stopSwitch.state(), StopState {});

    // After a resume the next stop is a new one and names its own stopper.
    stopSwitch.engage("Bob", secondDate);
    EXPECT_EQ(stopSwitch.state(), stoppedState("Bob", secondDate));
}

TEST_F(StopSwitchFixture, HandlerAddedAfterEngageIsHandedOnlyToLaterCalls)
{
    stopSwitch.addHandler(tagging("early"));
    const auto handed = stopSwitch.engage("Ada", firstDate);
    stopSwitch.addHandler(tagging("late"));

    EXPECT_EQ(run(handed), (std::vector<std::string> { "early" }));
    EXPECT_EQ(run(stopSwitch.engage("Bob", secondDate)), (std::vector<std::string> { "early", "late" }));
}

TEST_F(StopSwitchFixture, HandlersMayUseTheSwitchWhileRunning)
{
    // Engage hands the handlers back instead of running them under its lock; one that reads the state or adds a
    // handler must not deadlock.
    std::optional<StopState> seen;
    stopSwitch.addHandler([&] {
        seen = stopSwitch.state();
        stopSwitch.addResumeHandler(tagging("added while stopping"));
    });

    for (const auto& handler : stopSwitch.engage("Ada", firstDate))
        handler();

    EXPECT_EQ(seen, stoppedState("Ada", firstDate));
    EXPECT_EQ(run(stopSwitch.release()), (std::vector<std::string> { "added while stopping" }));
}

TEST(StopSwitchTest, ConcurrentStopsEngageOnceAndTheStopperKeepsItsOwnDate)
{
    constexpr int stoppers = 8;
    StopSwitch stopSwitch;
    stopSwitch.addHandler([] {});
    std::vector<std::size_t> handedCounts(stoppers);
    std::latch start(stoppers);
    std::vector<std::thread> threads;
    for (int i = 0; i < stoppers; ++i) {
        threads.emplace_back([&, i] {
            start.arrive_and_wait();
            handedCounts[i] = stopSwitch.engage("stopper " + std::to_string(i), firstDate.addingTimeInterval(i)).size();
        });
    }
    for (auto& thread : threads)
        thread.join();

    const StopState state = stopSwitch.state();
    ASSERT_TRUE(state.stopped);
    ASSERT_TRUE(state.stoppedBy.has_value());
    const int winner = std::stoi(state.stoppedBy->substr(std::string("stopper ").size()));
    EXPECT_EQ(state.since, firstDate.addingTimeInterval(winner));
    EXPECT_EQ(handedCounts, std::vector<std::size_t>(stoppers, 1));
}

TEST(StopSwitchTest, StopRacingResumeEndsInOneWholeState)
{
    // Whichever call comes second decides the end state, but never a mix of the two: a stopped switch without its
    // name, or a released one still holding a date.
    for (int round = 0; round < 200; ++round) {
        StopSwitch stopSwitch;
        std::latch start(2);
        std::thread stopper([&] {
            start.arrive_and_wait();
            stopSwitch.engage("Ada", firstDate);
        });
        std::thread resumer([&] {
            start.arrive_and_wait();
            stopSwitch.release();
        });
        stopper.join();
        resumer.join();

        const StopState state = stopSwitch.state();
        ASSERT_TRUE(state == StopState {} || state == stoppedState("Ada", firstDate)) << "round " << round;
    }
}

} // namespace
} // namespace pexil::core
