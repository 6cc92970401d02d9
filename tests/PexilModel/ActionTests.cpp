#include "PexilModel/Action.h"
#include "support/JSONTesting.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace pexil::model {
namespace {

using testsupport::decodingError;

using platform::decodeJSON;
using platform::DecodingError;
using platform::JSON;
using Kind = DecodingError::Kind;

const Target here = Target::point(Point { 0.5, 0.25 }, CoordinateSpace::normalized());
constexpr std::string_view hereJSON = R"({"point":{"_0":{"x":0.5,"y":0.25},"space":{"normalized":{}}}})";
const Target field = Target::element(ElementRef { "snap_a_1", "e7" });
constexpr std::string_view fieldJSON = R"({"element":{"_0":{"snapshotID":"snap_a_1","elementID":"e7"}}})";

/// `pattern` with every "@T" replaced by the point target's JSON and every "@F" by the element target's.
std::string withTargets(std::string_view pattern)
{
    std::string text;
    for (std::size_t index = 0; index < pattern.size(); ++index) {
        if (pattern[index] == '@' && index + 1 < pattern.size()) {
            text += pattern[++index] == 'T' ? hereJSON : fieldJSON;
            continue;
        }
        text += pattern[index];
    }
    return text;
}

struct ActionCase {
    Action action;
    std::string_view json; ///< "@T" and "@F" stand for the two targets above
    ActionKind kind;
};

const std::vector<ActionCase> actionCases = {
    { Action::tap(here, 2), R"({"tap":{"_0":@T,"count":2}})", ActionKind::doubleTap },
    { Action::longPress(field, 800), R"({"longPress":{"_0":@F,"durationMs":800}})", ActionKind::longPress },
    { Action::swipe(here, SwipeDirection::up, 0.5, Speed::fast),
        R"({"swipe":{"from":@T,"direction":"up","distance":0.5,"speed":"fast"}})", ActionKind::swipe },
    { Action::drag(here, field, 150, Speed::slow), R"({"drag":{"from":@T,"to":@F,"holdMs":150,"speed":"slow"}})",
        ActionKind::drag },
    { Action::gesture({ GesturePath { { Point { 0.1, 0.2 }, Point { 0.3, 0.4 } }, 300 },
          GesturePath { { Point { 0.5, 0.5 } }, 0 } }),
        R"({"gesture":{"_0":[{"points":[{"x":0.1,"y":0.2},{"x":0.3,"y":0.4}],"durationMs":300},)"
        R"({"points":[{"x":0.5,"y":0.5}],"durationMs":0}]}})",
        ActionKind::multiTouch },
    { Action::typeText("héllo", field, true, false),
        R"({"typeText":{"_0":"héllo","into":@F,"clearFirst":true,"submit":false}})", ActionKind::typeText },
    { Action::typeText("x", std::nullopt, false, true), R"({"typeText":{"_0":"x","clearFirst":false,"submit":true}})",
        ActionKind::typeText },
    { Action::key(Key::named(NamedKey::enter), Modifiers { Modifiers::command, Modifiers::shift }, 1),
        R"({"key":{"_0":{"named":{"_0":"enter"}},"modifiers":3,"repeatCount":1}})", ActionKind::key },
    { Action::pressButton(HardwareButton::home, std::nullopt), R"({"pressButton":{"_0":"home"}})",
        ActionKind::pressButton },
    { Action::pressButton(HardwareButton::volumeUp, 1500), R"({"pressButton":{"_0":"volumeUp","durationMs":1500}})",
        ActionKind::pressButton },
    { Action::open(SystemSurface::notificationCenter), R"({"open":{"_0":"notificationCenter"}})",
        ActionKind::openSurface },
    { Action::launchApp(AppRef::bundleID("com.example.app"), { "-reset", "1" }),
        R"({"launchApp":{"_0":{"bundleID":{"_0":"com.example.app"}},"arguments":["-reset","1"]}})",
        ActionKind::launchApp },
    { Action::launchApp(AppRef::name("Maps"), {}), R"({"launchApp":{"_0":{"name":{"_0":"Maps"}},"arguments":[]}})",
        ActionKind::launchApp },
    { Action::terminateApp(AppRef::name("Settings")), R"({"terminateApp":{"_0":{"name":{"_0":"Settings"}}}})",
        ActionKind::terminateApp },
    { Action::installApp("/tmp/Build/App.app"), R"({"installApp":{"path":"/tmp/Build/App.app"}})",
        ActionKind::installApp },
    { Action::uninstallApp(AppRef::bundleID("com.example.app")),
        R"({"uninstallApp":{"_0":{"bundleID":{"_0":"com.example.app"}}}})", ActionKind::uninstallApp },
    { Action::openURL("https://example.com/a?b=c#d"), R"({"openURL":{"_0":"https://example.com/a?b=c#d"}})",
        ActionKind::openURL },
    { Action::setClipboard("copied"), R"({"setClipboard":{"_0":"copied"}})", ActionKind::setClipboard },
    { Action::getClipboard(), R"({"getClipboard":{}})", ActionKind::getClipboard },
    { Action::rotate(Orientation::landscapeLeft), R"({"rotate":{"_0":"landscapeLeft"}})", ActionKind::rotate },
    { Action::setLocation(GeoLocation { 52.52, 13.405, 34.0 }),
        R"({"setLocation":{"_0":{"latitude":52.52,"longitude":13.405,"altitude":34.0}}})", ActionKind::setLocation },
    { Action::setLocation(std::nullopt), R"({"setLocation":{}})", ActionKind::setLocation },
    { Action::runShortcut("Morning", "coffee"), R"({"runShortcut":{"name":"Morning","input":"coffee"}})",
        ActionKind::runShortcut },
    { Action::runShortcut("Morning", std::nullopt), R"({"runShortcut":{"name":"Morning"}})", ActionKind::runShortcut },
    { Action::sendTestPush(PushPayload { "com.example.app", "Hi", "There", std::nullopt }),
        R"({"sendTestPush":{"_0":{"appID":"com.example.app","title":"Hi","body":"There"}}})",
        ActionKind::sendTestPush },
    { Action::setTextSize(TextSize::accessibilityExtraLarge), R"({"setTextSize":{"_0":"accessibilityExtraLarge"}})",
        ActionKind::setTextSize },
    { Action::dismissKeyboard(), R"({"dismissKeyboard":{}})", ActionKind::dismissKeyboard },
};

TEST(Action, EveryCaseCodesAsItsOneKeyObjectAndBack)
{
    std::set<std::size_t> casesSeen;
    for (const auto& c : actionCases) {
        const std::string text = withTargets(c.json);
        SCOPED_TRACE(text);
        casesSeen.insert(c.action.value.index());
        EXPECT_EQ(JSON(c.action).dump(), text);
        const Action decoded = decodeJSON<Action>(text);
        EXPECT_EQ(decoded, c.action);
        EXPECT_EQ(std::hash<Action> {}(decoded), std::hash<Action> {}(c.action));
        EXPECT_EQ(c.action.kind(), c.kind);
    }
    // A case added to Action without a row here would go untested.
    EXPECT_EQ(casesSeen.size(), std::variant_size_v<decltype(Action::value)>);
}

TEST(Action, TapKindFollowsItsCountOnly)
{
    const std::pair<std::int64_t, ActionKind> counts[] = {
        { 1, ActionKind::tap },
        { 2, ActionKind::doubleTap },
        { 3, ActionKind::tripleTap },
        { 0, ActionKind::tap },
        { 4, ActionKind::tap },
        { -1, ActionKind::tap },
    };
    for (const auto& [count, kind] : counts)
        EXPECT_EQ(Action::tap(field, count).kind(), kind) << count;
    EXPECT_EQ(Action::gesture({}).kind(), ActionKind::multiTouch);
}

TEST(Action, BuildingChecksNoRange)
{
    // Out-of-range values are valid values; planning refuses them, coding carries them unchanged.
    for (const Action& action : { Action::tap(here, 7), Action::swipe(here, SwipeDirection::left, 3, Speed::medium),
             Action::setLocation(GeoLocation { 200, -500, std::nullopt }),
             Action::key(Key::character(""), Modifiers(std::int64_t { 64 }), 0) })
        EXPECT_EQ(decodeJSON<Action>(JSON(action).dump()), action) << JSON(action).dump();
}

TEST(Action, DecodingIgnoresKeysThatNameNoCase)
{
    EXPECT_EQ(decodeJSON<Action>(withTargets(R"({"tap":{"_0":@T,"count":1},"note":1})")), Action::tap(here, 1));
    EXPECT_EQ(decodeJSON<Action>(withTargets(R"({"tap":{"_0":@T,"count":1,"extra":[]}})")), Action::tap(here, 1));
    EXPECT_EQ(decodeJSON<Action>(R"({"getClipboard":{}})"), Action::getClipboard());
    EXPECT_EQ(decodeJSON<Action>(R"({"dismissKeyboard":{"x":1}})"), Action::dismissKeyboard());
    EXPECT_EQ(decodeJSON<AppRef>(R"({"name":{"_0":"Maps"},"extra":0})"), AppRef::name("Maps"));
}

TEST(Action, AbsentAndNullOptionalsReadAsAbsentAndAreLeftOut)
{
    const Action cleared = decodeJSON<Action>(R"({"setLocation":{"_0":null}})");
    EXPECT_EQ(cleared, Action::setLocation(std::nullopt));
    EXPECT_EQ(JSON(cleared).dump(), R"({"setLocation":{}})");
    EXPECT_EQ(decodeJSON<Action>(R"({"pressButton":{"_0":"home","durationMs":null}})"),
        Action::pressButton(HardwareButton::home, std::nullopt));
    EXPECT_EQ(decodeJSON<Action>(R"({"typeText":{"_0":"a","into":null,"clearFirst":false,"submit":false}})"),
        Action::typeText("a", std::nullopt, false, false));
}

struct ActionDecodingFailure {
    std::string_view json; ///< "@T" stands for the point target
    Kind kind;
    std::string_view path;
    std::string_view description; ///< empty: not compared
};

const ActionDecodingFailure actionFailures[] = {
    { "{}", Kind::typeMismatch, "", "Invalid number of keys found, expected one." },
    { R"({"unknown":{}})", Kind::typeMismatch, "", "Invalid number of keys found, expected one." },
    { R"({"tap":{"_0":@T,"count":1},"swipe":{"from":@T,"direction":"up","distance":0.5,"speed":"fast"}})",
        Kind::typeMismatch, "", "Invalid number of keys found, expected one." },
    { R"({"getClipboard":null})", Kind::valueNotFound, "getClipboard", "" },
    { R"({"getClipboard":true})", Kind::typeMismatch, "getClipboard", "" },
    { R"({"tap":{"_0":@T}})", Kind::keyNotFound, "tap.count", "" },
    { R"({"tap":{"_0":@T,"count":null}})", Kind::valueNotFound, "tap.count", "" },
    { R"({"tap":{"_0":@T,"count":"2"}})", Kind::typeMismatch, "tap.count", "" },
    { R"({"tap":{"count":1}})", Kind::keyNotFound, "tap._0", "" },
    { R"({"typeText":{"_0":"x"}})", Kind::keyNotFound, "typeText.clearFirst", "" },
    { R"({"typeText":{"_0":"x","clearFirst":true}})", Kind::keyNotFound, "typeText.submit", "" },
    { R"({"installApp":{"_0":"/tmp/App.app"}})", Kind::keyNotFound, "installApp.path", "" },
    { R"({"swipe":{"from":@T,"direction":"Up","distance":0.5,"speed":"fast"}})", Kind::dataCorrupted, "swipe.direction",
        "Cannot initialize SwipeDirection from invalid String value Up" },
    { R"({"open":{"_0":"notificationcenter"}})", Kind::dataCorrupted, "open._0",
        "Cannot initialize SystemSurface from invalid String value notificationcenter" },
    { R"({"pressButton":{"_0":"home","durationMs":"long"}})", Kind::typeMismatch, "pressButton.durationMs", "" },
    { R"({"openURL":{"_0":"not a url"}})", Kind::dataCorrupted, "openURL._0", "Invalid URL string." },
    { R"({"openURL":{"_0":7}})", Kind::typeMismatch, "openURL._0", "" },
    { R"({"setLocation":{"_0":{"latitude":1}}})", Kind::keyNotFound, "setLocation._0.longitude", "" },
    { R"({"launchApp":{"_0":{"bundleID":{"_0":"a"},"name":{"_0":"b"}},"arguments":[]}})", Kind::typeMismatch,
        "launchApp._0", "Invalid number of keys found, expected one." },
    { R"({"launchApp":{"_0":{"name":{"_0":"b"}}}})", Kind::keyNotFound, "launchApp.arguments", "" },
    { R"({"gesture":{"_0":[{"points":[]}]}})", Kind::keyNotFound, "gesture._0[0].durationMs", "" },
    { R"({"tap":{"_0":{"point":{"_0":{"x":1,"y":2}}},"count":1}})", Kind::keyNotFound, "tap._0.point.space", "" },
    { "[]", Kind::typeMismatch, "", "" },
};

TEST(Action, DecodingFailuresNameTheirKindAndPath)
{
    for (const auto& c : actionFailures) {
        const std::string text = withTargets(c.json);
        SCOPED_TRACE(text);
        const DecodingError error = decodingError([&] { (void)decodeJSON<Action>(text); });
        EXPECT_EQ(error.kind(), c.kind);
        EXPECT_EQ(error.pathString(), c.path);
        if (!c.description.empty()) {
            EXPECT_EQ(error.debugDescription(), c.description);
        }
    }
}

TEST(Action, RawValuesAreCaseSensitiveNames)
{
    const auto joined = [](const auto& table) {
        std::string text;
        for (const auto& [value, raw] : table.cases())
            text += (text.empty() ? "" : " ") + std::string(raw);
        return text;
    };
    EXPECT_EQ(joined(SwipeDirectionRawValues), "up down left right");
    EXPECT_EQ(joined(SpeedRawValues), "slow medium fast");
    EXPECT_EQ(joined(HardwareButtonRawValues), "home lock volumeUp volumeDown siri action back recents power");
    EXPECT_EQ(joined(SystemSurfaceRawValues), "controlCenter notificationCenter appSwitcher spotlight lockScreen");
    EXPECT_EQ(joined(TextSizeRawValues),
        "extraSmall small medium large extraLarge accessibilityLarge accessibilityExtraLarge");
    EXPECT_EQ(joined(ActionKindRawValues),
        "tap doubleTap tripleTap longPress swipe drag multiTouch typeText key pressButton openSurface launchApp "
        "terminateApp installApp uninstallApp openURL setClipboard getClipboard rotate setLocation runShortcut "
        "sendTestPush setTextSize dismissKeyboard");

    EXPECT_EQ(SwipeDirectionRawValues.fromRaw("up"), SwipeDirection::up);
    EXPECT_EQ(SwipeDirectionRawValues.fromRaw("Up"), std::nullopt);
    EXPECT_EQ(SystemSurfaceRawValues.fromRaw("notificationcenter"), std::nullopt);
    EXPECT_EQ(ActionKindRawValues.fromRaw(" tap"), std::nullopt);
    EXPECT_EQ(JSON(ActionKind::openSurface).dump(), R"("openSurface")");
}

TEST(Action, StructuresLeaveOutAbsentOptionals)
{
    EXPECT_EQ(JSON(GeoLocation { 1.5, -2, std::nullopt }).dump(), R"({"latitude":1.5,"longitude":-2.0})");
    EXPECT_EQ(JSON(PushPayload { "com.example.app", std::nullopt, std::nullopt, std::nullopt }).dump(),
        R"({"appID":"com.example.app"})");
    const PushPayload raw { "a", std::nullopt, std::nullopt, R"({"aps":{}})" };
    EXPECT_EQ(JSON(raw).dump(), R"({"appID":"a","json":"{\"aps\":{}}"})");
    EXPECT_EQ(decodeJSON<PushPayload>(JSON(raw).dump()), raw);
    EXPECT_EQ(decodeJSON<GeoLocation>(R"({"latitude":1,"longitude":2,"altitude":null,"name":"x"})"),
        (GeoLocation { 1, 2, std::nullopt }));
    EXPECT_EQ(decodingError([] { (void)decodeJSON<PushPayload>(R"({"title":"t"})"); }).pathString(), "appID");
    EXPECT_EQ(decodingError([] { (void)decodeJSON<GesturePath>(R"({"durationMs":1})"); }).pathString(), "points");
}

TEST(Action, EqualityIsMemberwiseAndHashingAgrees)
{
    EXPECT_NE(Action::tap(here, 1), Action::tap(here, 2));
    EXPECT_NE(Action::tap(here, 1), Action::tap(field, 1));
    EXPECT_EQ(Action::setLocation(std::nullopt), Action::setLocation(std::nullopt));
    EXPECT_NE(Action::setLocation(std::nullopt), Action::setLocation(GeoLocation { 0, 0, std::nullopt }));
    EXPECT_NE(Action::setClipboard("a"), Action::setClipboard("b"));
    EXPECT_NE(Action::getClipboard(), Action::dismissKeyboard());
    EXPECT_NE(AppRef::bundleID("Maps"), AppRef::name("Maps"));
    EXPECT_NE(std::hash<AppRef> {}(AppRef::bundleID("Maps")), std::hash<AppRef> {}(AppRef::name("Maps")));
    // -0.0 equals 0.0, so it must hash alike.
    EXPECT_EQ(std::hash<GeoLocation> {}(GeoLocation { -0.0, 0, std::nullopt }),
        std::hash<GeoLocation> {}(GeoLocation { 0.0, 0, std::nullopt }));
    EXPECT_EQ(std::hash<Action> {}(Action::swipe(here, SwipeDirection::up, 0.5, Speed::slow)),
        std::hash<Action> {}(
            decodeJSON<Action>(JSON(Action::swipe(here, SwipeDirection::up, 0.5, Speed::slow)).dump())));
}

TEST(Action, URLTextMustParseAsAURL)
{
    for (const std::string_view url :
        { "https://example.com", "https://example.com/a%20b?q=1&r=%C3%A9#top", "myapp://open/item?id=7",
            "mailto:someone@example.com", "tel:+15555550100", "relative/path", "http://[::1]:8080/" })
        EXPECT_EQ(
            decodeJSON<Action>(JSON { { "openURL", { { "_0", url } } } }.dump()), Action::openURL(std::string(url)))
            << url;
    for (const std::string_view url : { "", "has space", "https://example.com/a b", "https://example.com/%zz",
             "https://example.com/%4", "1http://example.com", ":no-scheme", "https://example.com/#a#b",
             "https://example.com/é", "https://example.com/<tag>" }) {
        const auto error = decodingError([&] {
            (void)decodeJSON<Action>(JSON { { "openURL", { { "_0", url } } } }.dump());
        });
        EXPECT_EQ(error.kind(), Kind::dataCorrupted) << url;
    }
}

} // namespace
} // namespace pexil::model
