#include "PexilCore/LeaseManager/TeamCalls.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace pexil::core {
namespace {

using driverkit::DeviceCaller;

const model::DeviceID phone { "ios:1" };

DeviceCaller agentNamed(std::optional<std::string> name, std::optional<std::string> task = std::nullopt)
{
    return DeviceCaller { .kind = DeviceCaller::Kind::agent, .agent = std::move(name), .task = std::move(task) };
}

Actor caller(ActorKind kind, std::string id, std::string displayName)
{
    return Actor { .kind = kind, .id = std::move(id), .displayName = std::move(displayName) };
}

TEST(TeamCallsTest, NamesEachKindOfCaller)
{
    TeamCalls calls;
    calls.claimed({ phone }, caller(ActorKind::apiKey, "holder", "x"), "task-1");
    struct Case {
        ActorKind kind;
        std::string id, displayName;
        DeviceCaller expected;
    };
    const std::vector<Case> cases {
        { ActorKind::person, "holder", "Ann", DeviceCaller::person },
        { ActorKind::apiKey, "k", "CI on this Mac", agentNamed("CI") },
        { ActorKind::apiKey, "k", "CI on this Mac on this Mac", agentNamed("CI on this Mac") },
        { ActorKind::apiKey, "k", "", agentNamed("agent") },
        { ActorKind::clientGrant, "g", " on this Mac", agentNamed("agent") },
        { ActorKind::clientGrant, "g", "on this Mac", agentNamed("on this Mac") },
        { ActorKind::relayKey, "r", "Remote", agentNamed("Remote") },
        { ActorKind::relayKey, "holder", "Remote on this Mac", agentNamed("Remote", "task-1") },
        { ActorKind::scenarioRun, "s", "Run 5", agentNamed("flow") },
        { ActorKind::routine, "holder", "Nightly", agentNamed("flow", "task-1") },
        { ActorKind::agentTask, "holder", "Task", agentNamed("agent", "task-1") },
        { ActorKind::agentTask, "t", "Task", agentNamed("agent") },
    };
    for (const auto& c : cases)
        EXPECT_EQ(calls.caller(caller(c.kind, c.id, c.displayName), phone), c.expected)
            << rawValue(c.kind) << " " << c.displayName;
}

std::string repeated(const std::string& text, int times)
{
    std::string result;
    for (int i = 0; i < times; ++i)
        result += text;
    return result;
}

TEST(TeamCallsTest, RecordsTrimmedTaskTextsOfTheLastClaim)
{
    const auto ann = caller(ActorKind::apiKey, "ann", "Ann");
    const auto bob = caller(ActorKind::apiKey, "bob", "Bob");
    const std::string eighty(80, 'x');
    struct Case {
        std::optional<std::string> task;
        std::optional<std::string> recorded;
    };
    const std::vector<Case> cases {
        { " \n check the inbox\t\n", "check the inbox" },
        { std::string(100, 'x'), eighty },
        { "  " + std::string(79, 'y') + "éz  ", std::string(79, 'y') + "é" },
        { repeated("é", 90), repeated("é", 80) },
        { "   \n ", std::nullopt },
        { std::nullopt, std::nullopt },
    };
    for (const auto& c : cases) {
        TeamCalls calls;
        calls.claimed({ phone }, ann, "earlier");
        calls.claimed({ phone }, ann, c.task);
        EXPECT_EQ(calls.caller(ann, phone).task, c.recorded) << c.task.value_or("(none)");
    }

    // Only the actor that made the last claim of a device drives it with the text.
    TeamCalls calls;
    const model::DeviceID other { "ios:2" };
    calls.claimed({ phone, other }, ann, "mail");
    calls.claimed({ other }, bob, "photos");
    EXPECT_EQ(calls.caller(ann, phone).task, "mail");
    EXPECT_EQ(calls.caller(ann, other).task, std::nullopt);
    EXPECT_EQ(calls.caller(bob, other).task, "photos");
    EXPECT_EQ(calls.caller(bob, phone).task, std::nullopt);
}

TEST(TeamCallsTest, KeepsTheLastInstalledBooker)
{
    class Booker final : public driverkit::RackBooker {
    public:
        void claim(const model::DeviceID&, const DeviceCaller&, std::int64_t, std::function<bool()>) override { }
    };
    TeamCalls calls;
    EXPECT_EQ(calls.booker(), nullptr);
    const auto first = std::make_shared<Booker>();
    const auto second = std::make_shared<Booker>();
    calls.useRackBooker(first);
    calls.useRackBooker(second);
    EXPECT_EQ(calls.booker(), second);
}

} // namespace
} // namespace pexil::core
