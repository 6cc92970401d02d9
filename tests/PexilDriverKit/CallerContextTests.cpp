#include "PexilDriverKit/CallerContext.h"

#include "PexilPlatform/Task.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

namespace pexil::driverkit {
namespace {

const DeviceCaller agentCaller { DeviceCallerKind::agent, "claude", "task_1" };

TEST(DeviceCaller, PersonIsAPersonWithoutAgentOrTask)
{
    EXPECT_EQ(DeviceCaller::person.kind, DeviceCaller::Kind::person);
    EXPECT_EQ(DeviceCaller::person.agent, std::nullopt);
    EXPECT_EQ(DeviceCaller::person.task, std::nullopt);
}

TEST(DeviceCaller, KindRawValuesAreExact)
{
    EXPECT_EQ(rawValue(DeviceCallerKind::person), "person");
    EXPECT_EQ(rawValue(DeviceCallerKind::agent), "agent");
    EXPECT_EQ(DeviceCallerKindRawValues.fromRaw("agent"), DeviceCallerKind::agent);
    for (const char* text : { "Agent", "person ", "", "robot" })
        EXPECT_EQ(DeviceCallerKindRawValues.fromRaw(text), std::nullopt) << text;
}

TEST(DeviceCaller, EqualityAndHashCoverEveryField)
{
    const std::hash<DeviceCaller> hash;
    DeviceCaller same = agentCaller;
    EXPECT_EQ(same, agentCaller);
    EXPECT_EQ(hash(same), hash(agentCaller));

    DeviceCaller otherTask = agentCaller;
    otherTask.task = std::nullopt;
    DeviceCaller otherAgent = agentCaller;
    otherAgent.agent = "flow";
    DeviceCaller otherKind = agentCaller;
    otherKind.kind = DeviceCallerKind::person;
    for (const DeviceCaller& other : { otherTask, otherAgent, otherKind })
        EXPECT_NE(other, agentCaller);
}

TEST(CallerContext, UnboundValuesAreAbsent)
{
    EXPECT_EQ(DeviceCaller::current.get(), std::nullopt);
    EXPECT_EQ(WindowScope::app.get(), std::nullopt);
}

TEST(CallerContext, BindingHoldsForTheCallNestsAndIsRestored)
{
    DeviceCaller::current.withValue(agentCaller, [] {
        EXPECT_EQ(DeviceCaller::current.get(), agentCaller);
        EXPECT_EQ(WindowScope::app.get(), std::nullopt) << "the caller and the window scope are separate";
        WindowScope::app.withValue("com.example.mail", [] {
            EXPECT_EQ(WindowScope::app.get(), "com.example.mail");
            DeviceCaller::current.withValue(
                DeviceCaller::person, [] { EXPECT_EQ(DeviceCaller::current.get(), DeviceCaller::person); });
            EXPECT_EQ(DeviceCaller::current.get(), agentCaller);
        });
        EXPECT_EQ(WindowScope::app.get(), std::nullopt);
    });
    EXPECT_EQ(DeviceCaller::current.get(), std::nullopt);
}

TEST(CallerContext, TaskStartedInsideABindingSeesIt)
{
    using Seen = std::pair<std::optional<DeviceCaller>, std::optional<std::string>>;
    const auto read = [] { return Seen { DeviceCaller::current.get(), WindowScope::app.get() }; };
    std::optional<platform::Task<Seen>> inside;
    DeviceCaller::current.withValue(
        agentCaller, [&] { WindowScope::app.withValue("com.example.maps", [&] { inside.emplace(read); }); });
    EXPECT_EQ(inside->value(), Seen(agentCaller, "com.example.maps"));

    platform::Task<Seen> outside(read);
    EXPECT_EQ(outside.value(), Seen(std::nullopt, std::nullopt));
}

} // namespace
} // namespace pexil::driverkit
