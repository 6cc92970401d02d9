#include "PexilModel/AppNames.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pexil::model {
namespace {

TEST(AppNames, PlainDropsFormatCharactersAndOuterWhitespace)
{
    const std::vector<std::pair<std::string, std::string>> cases {
        { "\u200EMaps", "Maps" }, // left-to-right mark
        { "Ma\u200Bps", "Maps" }, // zero-width space
        { "\uFEFF Maps \u200D", "Maps" }, // byte-order mark, zero-width joiner
        { "Pass\u00ADword", "Password" }, // soft hyphen
        { " \t\nMy  App\r\n", "My  App" },
        { "Café", "Café" },
        { "\u200E \u200F", "" },
        // An emoji's joiner is a format character too: "plain" removes every one, as the rule says.
        { "👩\u200D💻", "👩💻" },
    };
    for (const auto& [name, expected] : cases)
        EXPECT_EQ(AppNames::plain(name), expected) << name;
}

struct App {
    std::string id;
    std::string displayName;
};

std::vector<std::string> matchingIDs(std::string_view name, const std::vector<App>& apps)
{
    std::vector<std::string> ids;
    for (const App& app : AppNames::matches(name, apps, [](const App& app) { return app.displayName; }))
        ids.push_back(app.id);
    return ids;
}

TEST(AppNames, MatchesExactBeforeIgnoringCase)
{
    const std::vector<App> apps {
        { "com.apple.Maps", "Maps" },
        { "com.other.maps", "MAPS" },
        { "com.example.mapsplus", "Maps+" },
        { "com.example.cafe", "Café" },
        { "com.example.cafe2", "Cafe\u0301" }, // decomposed accent, canonically equal to "Café"
        { "com.example.twice.a", "Notes" },
        { "com.example.twice.b", "Notes" },
        { "com.example.spaced", "My  App" },
        { "com.example.marked", "\u200EWeather\u200B" },
        { "com.example.empty", "\u200B " },
    };
    struct Case {
        std::string name;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases {
        { "Maps", { "com.apple.Maps" } },
        { "maps", { "com.apple.Maps", "com.other.maps" } },
        { " Maps\n", { "com.apple.Maps" } },
        { "Map", {} },
        { "Café", { "com.example.cafe", "com.example.cafe2" } },
        { "CAFÉ", { "com.example.cafe", "com.example.cafe2" } },
        { "Cafe", {} },
        { "Notes", { "com.example.twice.a", "com.example.twice.b" } },
        { "My App", {} },
        { "My  App", { "com.example.spaced" } },
        { "weather", { "com.example.marked" } },
        { "Wea\u200Bther", { "com.example.marked" } },
        { "", { "com.example.empty" } },
        { "  ", { "com.example.empty" } },
    };
    for (const Case& test : cases)
        EXPECT_EQ(matchingIDs(test.name, apps), test.expected) << "asked for \"" << test.name << "\"";
}

} // namespace
} // namespace pexil::model
