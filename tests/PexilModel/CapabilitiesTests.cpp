#include "PexilModel/Capabilities.h"
#include "support/JSONTesting.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>

namespace pexil::model {
namespace {

using testsupport::decodingError;

using platform::decodeJSON;
using platform::DecodingError;
using platform::JSON;
using Kind = DecodingError::Kind;

/// A simulator-like session: every field set to something other than its default.
Capabilities simulator()
{
    return Capabilities {
        { ActionKind::tap, ActionKind::multiTouch, ActionKind::typeText, ActionKind::pressButton,
            ActionKind::openSurface },
        { HardwareButton::home, HardwareButton::lock },
        { SystemSurface::controlCenter },
        true,
        TreeSource::accessibility,
        TextCapability { { TextStrategy::runnerType, TextStrategy::pasteboard }, true, 500, true, true },
        ScreenCapability { ScreenCapability::Source::simulator, true, 30 },
        true,
        true,
        true,
        true,
        4,
    };
}

constexpr std::string_view simulatorJSON
    = R"({"actions":["tap","multiTouch","typeText","pressButton","openSurface"],"buttons":["home","lock"],)"
      R"("surfaces":["controlCenter"],"elementTargeting":true,"tree":"accessibility",)"
      R"("text":{"strategies":["runnerType","pasteboard"],"unicode":true,"maxCharactersPerCall":500,)"
      R"("secureEntry":true,"tracksFocus":true},)"
      R"("screen":{"source":"simulator","liveStream":true,"maxFramesPerSecond":30},)"
      R"("multiTouch":true,"appList":true,"lockState":true,"notificationsObservable":true,"maxConcurrentActions":4})";

TEST(Capabilities, CodesEveryFieldAndReadsItBack)
{
    EXPECT_EQ(JSON(simulator()).dump(), simulatorJSON);
    EXPECT_EQ(decodeJSON<Capabilities>(simulatorJSON), simulator());
}

TEST(Capabilities, AbsentTreeAndCharacterLimitAreLeftOut)
{
    Capabilities capabilities = simulator();
    capabilities.tree.reset();
    capabilities.elementTargeting = false;
    capabilities.text.maxCharactersPerCall.reset();
    const JSON json = capabilities;
    EXPECT_FALSE(json.contains("tree"));
    EXPECT_FALSE(json["text"].contains("maxCharactersPerCall"));
    EXPECT_EQ(decodeJSON<Capabilities>(json.dump()), capabilities);
}

TEST(Capabilities, EveryKeyButTreeIsRequired)
{
    for (const std::string key : { "actions", "buttons", "surfaces", "elementTargeting", "text", "screen", "multiTouch",
             "appList", "lockState", "notificationsObservable", "maxConcurrentActions" }) {
        JSON json = JSON::parse(simulatorJSON);
        json.erase(key);
        const auto error = decodingError([&] { (void)platform::JSONReader(json).as<Capabilities>(); });
        EXPECT_EQ(error.kind(), Kind::keyNotFound) << key;
        EXPECT_EQ(error.pathString(), key);
    }
    JSON withoutTree = JSON::parse(simulatorJSON);
    withoutTree.erase("tree");
    EXPECT_EQ(platform::JSONReader(withoutTree).as<Capabilities>().tree, std::nullopt);
}

TEST(Capabilities, TextCapabilityReadsAMissingTracksFocusAsFalse)
{
    const auto text = decodeJSON<TextCapability>(R"({"strategies":["ime"],"unicode":false,"secureEntry":true})");
    EXPECT_EQ(text, (TextCapability { { TextStrategy::ime }, false, std::nullopt, true, false }));
    // Written back, the default is spelled out.
    EXPECT_EQ(JSON(text).dump(), R"({"strategies":["ime"],"unicode":false,"secureEntry":true,"tracksFocus":false})");

    for (const std::string_view key : { "strategies", "unicode", "secureEntry" }) {
        JSON json = JSON::parse(R"({"strategies":[],"unicode":true,"secureEntry":false,"tracksFocus":true})");
        json.erase(std::string(key));
        const auto error = decodingError([&] { (void)platform::JSONReader(json).as<TextCapability>(); });
        EXPECT_EQ(error.kind(), Kind::keyNotFound) << key;
        EXPECT_EQ(error.pathString(), key);
    }
}

TEST(Capabilities, ScreenSourceIsReadExactly)
{
    EXPECT_EQ(decodeJSON<ScreenCapability>(R"({"source":"emulatorConsole","liveStream":false,"maxFramesPerSecond":0})")
                  .source,
        ScreenCapability::Source::emulatorConsole);
    const auto error = decodingError([] {
        (void)decodeJSON<Capabilities>(
            std::string(simulatorJSON).replace(std::string(simulatorJSON).find("\"simulator\""), 11, "\"Simulator\""));
    });
    EXPECT_EQ(error.kind(), Kind::dataCorrupted);
    EXPECT_EQ(error.pathString(), "screen.source");
    EXPECT_EQ(error.debugDescription(), "Cannot initialize Source from invalid String value Simulator");

    std::string names;
    for (const auto& [source, raw] : ScreenCapabilitySourceRawValues.cases())
        names += std::string(raw) + " ";
    EXPECT_EQ(names, "usbCapture runner simulator scrcpy emulatorConsole relay ");
    EXPECT_EQ(ScreenCapabilitySourceRawValues.fromRaw("usbcapture"), std::nullopt);
}

TEST(Capabilities, SetsIgnoreOrderAndDuplicatesButStrategiesKeepTheirOrder)
{
    JSON json = JSON::parse(simulatorJSON);
    json["actions"] = JSON::parse(R"(["openSurface","pressButton","tap","typeText","multiTouch","tap"])");
    json["buttons"] = JSON::parse(R"(["lock","home"])");
    const auto reordered = platform::JSONReader(json).as<Capabilities>();
    EXPECT_EQ(reordered, simulator());
    EXPECT_EQ(std::hash<Capabilities> {}(reordered), std::hash<Capabilities> {}(simulator()));

    Capabilities swapped = simulator();
    swapped.text.strategies = { TextStrategy::pasteboard, TextStrategy::runnerType };
    EXPECT_NE(swapped, simulator());
}

struct ScreenOnlyCase {
    std::string_view change;
    std::function<void(Capabilities&)> apply;
    bool differsOnlyInScreen;
};

const ScreenOnlyCase screenOnlyCases[] = {
    { "nothing", [](Capabilities&) {}, false },
    { "frame rate", [](Capabilities& c) { c.screen.maxFramesPerSecond = 60; }, true },
    { "live stream", [](Capabilities& c) { c.screen.liveStream = false; }, true },
    { "source", [](Capabilities& c) { c.screen.source = ScreenCapability::Source::relay; }, true },
    { "screen and actions",
        [](Capabilities& c) {
            c.screen.liveStream = false;
            c.actions.insert(ActionKind::swipe);
        },
        false },
    { "screen and text",
        [](Capabilities& c) {
            c.screen.maxFramesPerSecond = 1;
            c.text.tracksFocus = false;
        },
        false },
    { "screen and tree",
        [](Capabilities& c) {
            c.screen.source = ScreenCapability::Source::runner;
            c.tree = TreeSource::merged;
        },
        false },
    { "screen and concurrency",
        [](Capabilities& c) {
            c.screen.liveStream = false;
            c.maxConcurrentActions = 1;
        },
        false },
    { "only buttons", [](Capabilities& c) { c.buttons.clear(); }, false },
    { "only notifications", [](Capabilities& c) { c.notificationsObservable = false; }, false },
};

TEST(Capabilities, DiffersOnlyInScreenWhenEveryDifferenceIsInTheScreen)
{
    for (const auto& c : screenOnlyCases) {
        Capabilities changed = simulator();
        c.apply(changed);
        EXPECT_EQ(simulator().differsOnlyInScreen(changed), c.differsOnlyInScreen) << c.change;
        EXPECT_EQ(changed.differsOnlyInScreen(simulator()), c.differsOnlyInScreen) << c.change;
    }
}

} // namespace
} // namespace pexil::model
