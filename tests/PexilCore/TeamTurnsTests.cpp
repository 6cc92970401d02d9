#include "PexilCore/LeaseManager/TeamTurns.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace pexil::core {
namespace {

using Act = TeamTurns::Act;

Act act(std::uint64_t epoch, const std::string& actor, std::optional<std::string> window = std::nullopt,
    bool onScreen = false, std::optional<model::Point> point = std::nullopt)
{
    return Act { .epoch = epoch,
        .actor = actor,
        .name = "name of " + actor,
        .window = std::move(window),
        .onScreen = onScreen,
        .point = point };
}

TeamTurns heldBy(std::vector<std::pair<std::string, std::string>> agents)
{
    TeamTurns turns;
    turns.hold(std::move(agents));
    return turns;
}

TEST(TeamTurnsTest, HoldingKeepsWhatRemainingAgentsHadAndEmptyClearsEverything)
{
    auto turns = heldBy({ { "a", "A" }, { "b", "B" } });
    turns.noteLook("a", 3);
    turns.noteLook("b", 4);
    turns.noteWindow("a", "com.x");
    turns.noteWindow("b", "com.y");
    turns.noteAct(act(5, "a"));

    turns.hold({ { "b", "B" }, { "c", "C" } });
    EXPECT_EQ(turns.looks, (std::map<std::string, std::uint64_t> { { "b", 4 } }));
    EXPECT_EQ(turns.windows, (std::map<std::string, std::string> { { "b", "com.y" } }));
    EXPECT_EQ(turns.acts, std::vector<Act> { act(5, "a") });

    turns.hold({});
    EXPECT_EQ(turns, TeamTurns {});
}

TEST(TeamTurnsTest, NotesNothingForAgentsThatAreNotHeld)
{
    TeamTurns empty;
    empty.noteAct(act(1, "a"));
    empty.noteLook("a", 1);
    empty.noteWindow("a", "com.x");
    EXPECT_EQ(empty, TeamTurns {});

    auto turns = heldBy({ { "a", "A" } });
    turns.noteLook("z", 1);
    turns.noteWindow("z", "com.x");
    EXPECT_TRUE(turns.looks.empty());
    EXPECT_TRUE(turns.windows.empty());
    // Acts are kept whoever makes them, as long as someone is held.
    turns.noteAct(act(1, "z"));
    EXPECT_EQ(turns.acts.size(), 1U);
}

TEST(TeamTurnsTest, KeepsTheNewestSixtyFourActs)
{
    auto turns = heldBy({ { "a", "A" } });
    for (std::uint64_t i = 1; i <= 70; ++i)
        turns.noteAct(act(i, "a"));
    ASSERT_EQ(turns.acts.size(), 64U);
    EXPECT_EQ(turns.acts.front().epoch, 7U);
    EXPECT_EQ(turns.acts.back().epoch, 70U);
}

TEST(TeamTurnsTest, ALookNeverMovesBack)
{
    auto turns = heldBy({ { "a", "A" } });
    turns.noteLook("a", 0);
    EXPECT_EQ(turns.looks.at("a"), 0U);
    turns.noteLook("a", 9);
    turns.noteLook("a", 4);
    EXPECT_EQ(turns.looks.at("a"), 9U);
}

TEST(TeamTurnsTest, MarksEveryHeldAgentInOrderWithItsLatestPoint)
{
    auto turns = heldBy({ { "a", "A" }, { "b", "B" }, { "c", "C" } });
    turns.noteAct(act(1, "b", std::nullopt, true, model::Point { 1, 2 }));
    turns.noteAct(act(2, "b", std::nullopt, true, model::Point { 3, 4 }));
    turns.noteAct(act(3, "b")); // no point: the earlier one stays
    turns.noteAct(act(4, "gone", std::nullopt, true, model::Point { 9, 9 }));
    EXPECT_EQ(turns.marks(),
        (std::vector<AgentMark> {
            { "A", 0, std::nullopt }, { "B", 1, model::Point { 3, 4 } }, { "C", 2, std::nullopt } }));
    EXPECT_TRUE(TeamTurns {}.marks().empty());
}

TEST(TeamTurnsTest, TellsWhoActedSinceTheLastLook)
{
    struct Case {
        std::string name;
        std::optional<std::uint64_t> look;
        std::optional<std::string> window;
        std::vector<Act> acts;
        std::optional<std::string> expected;
    };
    const std::vector<Case> cases {
        { "nobody acted", 3, std::nullopt, {}, std::nullopt },
        { "never looked sees every act", std::nullopt, std::nullopt, { act(0, "b") }, "name of b" },
        { "own acts do not count", std::nullopt, std::nullopt, { act(9, "a") }, std::nullopt },
        { "act after the look", 5, std::nullopt, { act(6, "b") }, "name of b" },
        { "act at the look", 5, std::nullopt, { act(5, "b") }, std::nullopt },
        { "act before the look", 5, std::nullopt, { act(4, "b") }, std::nullopt },
        { "newest counting act wins", std::nullopt, std::nullopt, { act(1, "b"), act(2, "c"), act(3, "a") },
            "name of c" },
        { "tap inside another app", 1, "com.x", { act(2, "b", "com.y", true) }, std::nullopt },
        { "tap inside the same app", 1, "com.x", { act(2, "b", "com.x", true) }, "name of b" },
        { "device-wide act in another app", 1, "com.x", { act(2, "b", "com.y", false) }, "name of b" },
        { "tap with no known window", 1, "com.x", { act(2, "b", std::nullopt, true) }, "name of b" },
        { "asker has no window", 1, std::nullopt, { act(2, "b", "com.y", true) }, "name of b" },
        { "older act counts when the newer is skipped", 1, "com.x",
            { act(2, "c", std::nullopt, false), act(3, "b", "com.y", true) }, "name of c" },
    };
    for (const auto& c : cases) {
        auto turns = heldBy({ { "a", "A" }, { "b", "B" }, { "c", "C" } });
        if (c.look)
            turns.noteLook("a", *c.look);
        if (c.window)
            turns.noteWindow("a", *c.window);
        for (const auto& noted : c.acts)
            turns.noteAct(noted);
        EXPECT_EQ(turns.actedSinceLook("a"), c.expected) << c.name;
    }
}

TEST(TeamTurnsTest, AgentMarksWriteThePointOnlyWhenPresent)
{
    EXPECT_EQ(platform::JSON(AgentMark { "A", 0, std::nullopt }).dump(), R"({"name":"A","colour":0})");
    EXPECT_EQ(platform::JSON(AgentMark { "B", 2, model::Point { 1.5, 2 } }).dump(),
        R"({"name":"B","colour":2,"point":{"x":1.5,"y":2.0}})");
    EXPECT_EQ(platform::JSON::parse(R"({"name":"B","colour":2,"point":{"x":1.5,"y":2}})").get<AgentMark>(),
        (AgentMark { "B", 2, model::Point { 1.5, 2 } }));
}

} // namespace
} // namespace pexil::core
