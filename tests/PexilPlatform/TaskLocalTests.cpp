#include "PexilPlatform/Task.h"
#include "PexilPlatform/TaskLocal.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>

namespace pexil::platform {
namespace {

    const TaskLocal<std::optional<std::string>> caller;
    const TaskLocal<int> depth { 7 };

    TEST(TaskLocal, UnboundReadsTheInitialValue)
    {
        EXPECT_EQ(caller.get(), std::nullopt);
        EXPECT_EQ(depth.get(), 7);
    }

    TEST(TaskLocal, BindingLastsForTheCallAndNestsInnermostFirst)
    {
        caller.withValue("agent", [] {
            EXPECT_EQ(caller.get(), "agent");
            EXPECT_EQ(depth.get(), 7) << "binding one value must not touch another";
            caller.withValue("person", [] { EXPECT_EQ(caller.get(), "person"); });
            EXPECT_EQ(caller.get(), "agent");
        });
        EXPECT_EQ(caller.get(), std::nullopt);
    }

    TEST(TaskLocal, BindingIsRestoredWhenTheBodyThrows)
    {
        EXPECT_THROW(caller.withValue("agent", []() -> int { throw std::runtime_error("boom"); }), std::runtime_error);
        EXPECT_EQ(caller.get(), std::nullopt);
    }

    TEST(TaskLocal, TaskStartedInsideABindingSeesItEvenAfterTheBindingEnds)
    {
        std::optional<Task<std::optional<std::string>>> child;
        caller.withValue("flow", [&] { child.emplace([] { return caller.get(); }); });
        EXPECT_EQ(caller.get(), std::nullopt);
        EXPECT_EQ(child->value(), "flow");

        Task<std::optional<std::string>> outside([] { return caller.get(); });
        EXPECT_EQ(outside.value(), std::nullopt);
    }

    TEST(TaskLocal, WithValueReturnsTheBodysResult)
    {
        EXPECT_EQ(depth.withValue(3, [] { return depth.get() * 2; }), 6);
    }

} // namespace
} // namespace pexil::platform
