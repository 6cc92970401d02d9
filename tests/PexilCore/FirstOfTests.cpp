#include "PexilCore/FirstOf.h"

#include "PexilModel/PexilError.h"
#include "PexilPlatform/Cancellation.h"
#include "PexilPlatform/Clock.h"
#include "PexilPlatform/Task.h"
#include "PexilVision/ScreenSignature.h"

#include <gtest/gtest.h>

#include <chrono>
#include <latch>
#include <memory>
#include <optional>
#include <variant>

namespace pexil::core {
namespace {

using namespace std::chrono_literals;
using model::PexilError;
using model::PexilErrorCode;
using vision::ScreenSignature;

// Long enough that it never passes while a test runs; the operation always wins against it.
constexpr auto never = std::chrono::hours(1);

TEST(FirstOfTest, OperationFinishingFirstGivesItsValueWithoutWaitingForTheTimeLimit)
{
    EXPECT_EQ(firstOf(never, [] { return 42; }), 42);

    // The engine's capture race hands back either a signature or the capture's error.
    using Capture = std::variant<ScreenSignature, PexilError>;
    const ScreenSignature signature { .gridWidth = 2, .gridHeight = 1, .cells = { 0, 255 } };
    EXPECT_EQ(firstOf(never, [&] { return Capture { signature }; }), Capture { signature });
}

TEST(FirstOfTest, TimeLimitFirstGivesNothingAndCancelsTheOperation)
{
    // The operation runs until it notices its cancellation, then still returns a value, which is dropped.
    for (const auto timeout : { 0ms, 20ms }) {
        auto noticed = std::make_shared<std::latch>(1);
        const auto result = firstOf(timeout, [noticed] {
            try {
                platform::sleepFor(never);
            } catch (const platform::CancellationError&) {
                noticed->count_down();
                return 9;
            }
            return 1;
        });
        EXPECT_EQ(result, std::nullopt) << "timeout " << timeout.count() << " ms";
        noticed->wait();
    }
}

TEST(FirstOfTest, OperationAndTimeLimitEndingTogetherGiveOneOutcome)
{
    // With no time at all the two finish at about the same moment: either may win, but the caller gets exactly one
    // of the two outcomes, and the loser's late hand-over does no harm.
    for (int round = 0; round < 100; ++round) {
        const auto result = firstOf(0ms, [] { return 5; });
        ASSERT_TRUE(result == std::nullopt || result == 5) << "round " << round;
    }
}

TEST(FirstOfTest, CancellingTheCallerCancelsNeitherTheOperationNorTheWait)
{
    auto started = std::make_shared<std::latch>(1);
    auto finish = std::make_shared<std::latch>(1);
    platform::Task<std::optional<int>> caller([=] {
        return firstOf(never, [=] {
            started->count_down();
            finish->wait();
            return platform::TaskBase::isCancelled() ? -1 : 3;
        });
    });
    started->wait();
    caller.cancel();
    finish->count_down();
    EXPECT_EQ(caller.value(), 3);
}

TEST(FirstOfTest, OperationFailingFirstRethrowsItsError)
{
    try {
        firstOf(never,
            []() -> int { throw PexilError(PexilErrorCode::actionFailed, "the capture failed", false, std::nullopt); });
        FAIL() << "firstOf returned";
    } catch (const PexilError& error) {
        EXPECT_EQ(error.code, PexilErrorCode::actionFailed);
        EXPECT_EQ(error.message, "the capture failed");
    }
}

} // namespace
} // namespace pexil::core
