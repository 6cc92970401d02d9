#pragma once

// The closed set of things the engine can do to a phone, and the small values those actions carry. Building a
// value checks nothing: ranges are checked where an action is planned for a device.

#include "PexilModel/ElementQuery.h"
#include "PexilModel/Geometry.h"
#include "PexilModel/Keys.h"
#include "PexilPlatform/Hash.h"
#include "PexilPlatform/JSON.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

namespace pexil::model {

/// The direction the finger moves in a swipe.
enum class SwipeDirection { up, down, left, right };
PEXIL_RAW_VALUE_ENUM(SwipeDirection, { SwipeDirection::up, "up" }, { SwipeDirection::down, "down" },
    { SwipeDirection::left, "left" }, { SwipeDirection::right, "right" })

/// How fast the finger moves in a swipe or drag; each session maps these to its own timing.
enum class Speed { slow, medium, fast };
PEXIL_RAW_VALUE_ENUM(Speed, { Speed::slow, "slow" }, { Speed::medium, "medium" }, { Speed::fast, "fast" })

/// A physical button of the phone.
enum class HardwareButton { home, lock, volumeUp, volumeDown, siri, action, back, recents, power };
PEXIL_RAW_VALUE_ENUM(HardwareButton, { HardwareButton::home, "home" }, { HardwareButton::lock, "lock" },
    { HardwareButton::volumeUp, "volumeUp" }, { HardwareButton::volumeDown, "volumeDown" },
    { HardwareButton::siri, "siri" }, { HardwareButton::action, "action" }, { HardwareButton::back, "back" },
    { HardwareButton::recents, "recents" }, { HardwareButton::power, "power" })

/// A system screen an action can open.
enum class SystemSurface { controlCenter, notificationCenter, appSwitcher, spotlight, lockScreen };
PEXIL_RAW_VALUE_ENUM(SystemSurface, { SystemSurface::controlCenter, "controlCenter" },
    { SystemSurface::notificationCenter, "notificationCenter" }, { SystemSurface::appSwitcher, "appSwitcher" },
    { SystemSurface::spotlight, "spotlight" }, { SystemSurface::lockScreen, "lockScreen" })

/// The system-wide text size, smallest first.
enum class TextSize { extraSmall, small, medium, large, extraLarge, accessibilityLarge, accessibilityExtraLarge };
PEXIL_RAW_VALUE_ENUM(TextSize, { TextSize::extraSmall, "extraSmall" }, { TextSize::small, "small" },
    { TextSize::medium, "medium" }, { TextSize::large, "large" }, { TextSize::extraLarge, "extraLarge" },
    { TextSize::accessibilityLarge, "accessibilityLarge" },
    { TextSize::accessibilityExtraLarge, "accessibilityExtraLarge" })

/// What an action does, without its values: the vocabulary of capabilities, policy rules, roles and tools.
enum class ActionKind {
    tap,
    doubleTap,
    tripleTap,
    longPress,
    swipe,
    drag,
    multiTouch,
    typeText,
    key,
    pressButton,
    openSurface,
    launchApp,
    terminateApp,
    installApp,
    uninstallApp,
    openURL,
    setClipboard,
    getClipboard,
    rotate,
    setLocation,
    runShortcut,
    sendTestPush,
    setTextSize,
    dismissKeyboard,
};
PEXIL_RAW_VALUE_ENUM(ActionKind, { ActionKind::tap, "tap" }, { ActionKind::doubleTap, "doubleTap" },
    { ActionKind::tripleTap, "tripleTap" }, { ActionKind::longPress, "longPress" }, { ActionKind::swipe, "swipe" },
    { ActionKind::drag, "drag" }, { ActionKind::multiTouch, "multiTouch" }, { ActionKind::typeText, "typeText" },
    { ActionKind::key, "key" }, { ActionKind::pressButton, "pressButton" }, { ActionKind::openSurface, "openSurface" },
    { ActionKind::launchApp, "launchApp" }, { ActionKind::terminateApp, "terminateApp" },
    { ActionKind::installApp, "installApp" }, { ActionKind::uninstallApp, "uninstallApp" },
    { ActionKind::openURL, "openURL" }, { ActionKind::setClipboard, "setClipboard" },
    { ActionKind::getClipboard, "getClipboard" }, { ActionKind::rotate, "rotate" },
    { ActionKind::setLocation, "setLocation" }, { ActionKind::runShortcut, "runShortcut" },
    { ActionKind::sendTestPush, "sendTestPush" }, { ActionKind::setTextSize, "setTextSize" },
    { ActionKind::dismissKeyboard, "dismissKeyboard" })

/// One finger of a multi-finger gesture: down at the first point (normalized to the screen), through the others
/// in order, up at the last, over `durationMs` milliseconds.
struct GesturePath {
    std::vector<Point> points;
    std::int64_t durationMs = 0;

    bool operator==(const GesturePath&) const = default;
    static auto codingKeys()
    {
        return std::tuple { platform::field("points", &GesturePath::points),
            platform::field("durationMs", &GesturePath::durationMs) };
    }
};

void to_json(platform::JSON& json, const GesturePath& path);
void from_json(const platform::JSON& json, GesturePath& path);

/// Names one app: by bundle identifier (package name on Android) or by the name shown under its icon.
struct AppRef {
    struct BundleID {
        static constexpr std::string_view caseName = "bundleID";
        std::string _0;
        bool operator==(const BundleID&) const = default;
        static auto codingKeys() { return std::tuple { platform::field("_0", &BundleID::_0) }; }
    };
    struct Name {
        static constexpr std::string_view caseName = "name";
        std::string _0;
        bool operator==(const Name&) const = default;
        static auto codingKeys() { return std::tuple { platform::field("_0", &Name::_0) }; }
    };

    std::variant<BundleID, Name> value;

    static AppRef bundleID(std::string bundleID) { return { BundleID { std::move(bundleID) } }; }
    static AppRef name(std::string name) { return { Name { std::move(name) } }; }

    template <class Case> bool is() const { return std::holds_alternative<Case>(value); }
    template <class Case> const Case* getIf() const { return std::get_if<Case>(&value); }

    bool operator==(const AppRef&) const = default;
};

void to_json(platform::JSON& json, const AppRef& app);
void from_json(const platform::JSON& json, AppRef& app);

/// A place for a simulated location. The altitude's unit is whatever the device takes; nothing converts it.
struct GeoLocation {
    double latitude = 0;
    double longitude = 0;
    std::optional<double> altitude;

    bool operator==(const GeoLocation&) const = default;
    static auto codingKeys()
    {
        return std::tuple { platform::field("latitude", &GeoLocation::latitude),
            platform::field("longitude", &GeoLocation::longitude),
            platform::field("altitude", &GeoLocation::altitude) };
    }
};

void to_json(platform::JSON& json, const GeoLocation& location);
void from_json(const platform::JSON& json, GeoLocation& location);

/// A test push notification for one app. With `json` present the session delivers that payload unchanged and
/// ignores `title` and `body`.
struct PushPayload {
    std::string appID;
    std::optional<std::string> title;
    std::optional<std::string> body;
    std::optional<std::string> json;

    bool operator==(const PushPayload&) const = default;
    static auto codingKeys()
    {
        return std::tuple { platform::field("appID", &PushPayload::appID),
            platform::field("title", &PushPayload::title), platform::field("body", &PushPayload::body),
            platform::field("json", &PushPayload::json) };
    }
};

void to_json(platform::JSON& json, const PushPayload& payload);
void from_json(const platform::JSON& json, PushPayload& payload);

/// A URL is coded as its text; reading refuses text that does not parse as a URL reference
/// (dataCorrupted "Invalid URL string.").
std::string decodeURLText(const platform::JSONReader& reader);

/// One thing to do to a phone. Each case struct holds the case's values under their JSON keys: unlabeled values
/// as `_0`, labeled ones by their labels. No value has a default and none is checked here.
struct Action {
    struct Tap {
        static constexpr std::string_view caseName = "tap";
        Target _0;
        std::int64_t count;
        bool operator==(const Tap&) const = default;
        static auto codingKeys()
        {
            return std::tuple { platform::field("_0", &Tap::_0), platform::field("count", &Tap::count) };
        }
    };
    struct LongPress {
        static constexpr std::string_view caseName = "longPress";
        Target _0;
        std::int64_t durationMs;
        bool operator==(const LongPress&) const = default;
        static auto codingKeys()
        {
            return std::tuple { platform::field("_0", &LongPress::_0),
                platform::field("durationMs", &LongPress::durationMs) };
        }
    };
    struct Swipe {
        static constexpr std::string_view caseName = "swipe";
        Target from;
        SwipeDirection direction;
        /// A share of the screen's height (up, down) or width (left, right).
        double distance;
        Speed speed;
        bool operator==(const Swipe&) const = default;
        static auto codingKeys()
        {
            return std::tuple { platform::field("from", &Swipe::from), platform::field("direction", &Swipe::direction),
                platform::field("distance", &Swipe::distance), platform::field("speed", &Swipe::speed) };
        }
    };
    struct Drag {
        static constexpr std::string_view caseName = "drag";
        Target from;
        Target to;
        std::int64_t holdMs;
        Speed speed;
        bool operator==(const Drag&) const = default;
        static auto codingKeys()
        {
            return std::tuple { platform::field("from", &Drag::from), platform::field("to", &Drag::to),
                platform::field("holdMs", &Drag::holdMs), platform::field("speed", &Drag::speed) };
        }
    };
    /// All fingers at once, one path each.
    struct Gesture {
        static constexpr std::string_view caseName = "gesture";
        std::vector<GesturePath> _0;
        bool operator==(const Gesture&) const = default;
        static auto codingKeys() { return std::tuple { platform::field("_0", &Gesture::_0) }; }
    };
    /// Types into `into`, or into the focused field when absent.
    struct TypeText {
        static constexpr std::string_view caseName = "typeText";
        std::string _0;
        std::optional<Target> into;
        bool clearFirst;
        bool submit;
        bool operator==(const TypeText&) const = default;
        static auto codingKeys()
        {
            return std::tuple { platform::field("_0", &TypeText::_0), platform::field("into", &TypeText::into),
                platform::field("clearFirst", &TypeText::clearFirst), platform::field("submit", &TypeText::submit) };
        }
    };
    /// The case "key" (named KeyPress so that it does not hide the Key type).
    struct KeyPress {
        static constexpr std::string_view caseName = "key";
        Key _0;
        Modifiers modifiers;
        std::int64_t repeatCount;
        bool operator==(const KeyPress&) const = default;
        static auto codingKeys()
        {
            return std::tuple { platform::field("_0", &KeyPress::_0),
                platform::field("modifiers", &KeyPress::modifiers),
                platform::field("repeatCount", &KeyPress::repeatCount) };
        }
    };
    struct PressButton {
        static constexpr std::string_view caseName = "pressButton";
        HardwareButton _0;
        /// How long the button is held, when given.
        std::optional<std::int64_t> durationMs;
        bool operator==(const PressButton&) const = default;
        static auto codingKeys()
        {
            return std::tuple { platform::field("_0", &PressButton::_0),
                platform::field("durationMs", &PressButton::durationMs) };
        }
    };
    struct Open {
        static constexpr std::string_view caseName = "open";
        SystemSurface _0;
        bool operator==(const Open&) const = default;
        static auto codingKeys() { return std::tuple { platform::field("_0", &Open::_0) }; }
    };
    struct LaunchApp {
        static constexpr std::string_view caseName = "launchApp";
        AppRef _0;
        std::vector<std::string> arguments;
        bool operator==(const LaunchApp&) const = default;
        static auto codingKeys()
        {
            return std::tuple { platform::field("_0", &LaunchApp::_0),
                platform::field("arguments", &LaunchApp::arguments) };
        }
    };
    struct TerminateApp {
        static constexpr std::string_view caseName = "terminateApp";
        AppRef _0;
        bool operator==(const TerminateApp&) const = default;
        static auto codingKeys() { return std::tuple { platform::field("_0", &TerminateApp::_0) }; }
    };
    /// Installs the app build at this file path on the host.
    struct InstallApp {
        static constexpr std::string_view caseName = "installApp";
        std::string path;
        bool operator==(const InstallApp&) const = default;
        static auto codingKeys() { return std::tuple { platform::field("path", &InstallApp::path) }; }
    };
    struct UninstallApp {
        static constexpr std::string_view caseName = "uninstallApp";
        AppRef _0;
        bool operator==(const UninstallApp&) const = default;
        static auto codingKeys() { return std::tuple { platform::field("_0", &UninstallApp::_0) }; }
    };
    /// A web address or an app link, as absolute text.
    struct OpenURL {
        static constexpr std::string_view caseName = "openURL";
        std::string _0;
        bool operator==(const OpenURL&) const = default;
        static auto codingKeys()
        {
            return std::tuple { platform::field(
                "_0", &OpenURL::_0, [](const std::string& url) { return platform::JSON(url); }, decodeURLText) };
        }
    };
    struct SetClipboard {
        static constexpr std::string_view caseName = "setClipboard";
        std::string _0;
        bool operator==(const SetClipboard&) const = default;
        static auto codingKeys() { return std::tuple { platform::field("_0", &SetClipboard::_0) }; }
    };
    /// The text comes back in the action's result.
    struct GetClipboard {
        static constexpr std::string_view caseName = "getClipboard";
        bool operator==(const GetClipboard&) const = default;
    };
    struct Rotate {
        static constexpr std::string_view caseName = "rotate";
        Orientation _0;
        bool operator==(const Rotate&) const = default;
        static auto codingKeys() { return std::tuple { platform::field("_0", &Rotate::_0) }; }
    };
    /// Absent clears the simulated location.
    struct SetLocation {
        static constexpr std::string_view caseName = "setLocation";
        std::optional<GeoLocation> _0;
        bool operator==(const SetLocation&) const = default;
        static auto codingKeys() { return std::tuple { platform::field("_0", &SetLocation::_0) }; }
    };
    struct RunShortcut {
        static constexpr std::string_view caseName = "runShortcut";
        std::string name;
        std::optional<std::string> input;
        bool operator==(const RunShortcut&) const = default;
        static auto codingKeys()
        {
            return std::tuple { platform::field("name", &RunShortcut::name),
                platform::field("input", &RunShortcut::input) };
        }
    };
    struct SendTestPush {
        static constexpr std::string_view caseName = "sendTestPush";
        PushPayload _0;
        bool operator==(const SendTestPush&) const = default;
        static auto codingKeys() { return std::tuple { platform::field("_0", &SendTestPush::_0) }; }
    };
    struct SetTextSize {
        static constexpr std::string_view caseName = "setTextSize";
        TextSize _0;
        bool operator==(const SetTextSize&) const = default;
        static auto codingKeys() { return std::tuple { platform::field("_0", &SetTextSize::_0) }; }
    };
    struct DismissKeyboard {
        static constexpr std::string_view caseName = "dismissKeyboard";
        bool operator==(const DismissKeyboard&) const = default;
    };

    std::variant<Tap, LongPress, Swipe, Drag, Gesture, TypeText, KeyPress, PressButton, Open, LaunchApp, TerminateApp,
        InstallApp, UninstallApp, OpenURL, SetClipboard, GetClipboard, Rotate, SetLocation, RunShortcut, SendTestPush,
        SetTextSize, DismissKeyboard>
        value;

    static Action tap(Target target, std::int64_t count) { return { Tap { std::move(target), count } }; }
    static Action longPress(Target target, std::int64_t durationMs)
    {
        return { LongPress { std::move(target), durationMs } };
    }
    static Action swipe(Target from, SwipeDirection direction, double distance, Speed speed)
    {
        return { Swipe { std::move(from), direction, distance, speed } };
    }
    static Action drag(Target from, Target to, std::int64_t holdMs, Speed speed)
    {
        return { Drag { std::move(from), std::move(to), holdMs, speed } };
    }
    static Action gesture(std::vector<GesturePath> paths) { return { Gesture { std::move(paths) } }; }
    static Action typeText(std::string text, std::optional<Target> into, bool clearFirst, bool submit)
    {
        return { TypeText { std::move(text), std::move(into), clearFirst, submit } };
    }
    static Action key(Key pressed, Modifiers modifiers, std::int64_t repeatCount)
    {
        return { KeyPress { std::move(pressed), modifiers, repeatCount } };
    }
    static Action pressButton(HardwareButton button, std::optional<std::int64_t> durationMs)
    {
        return { PressButton { button, durationMs } };
    }
    static Action open(SystemSurface surface) { return { Open { surface } }; }
    static Action launchApp(AppRef app, std::vector<std::string> arguments)
    {
        return { LaunchApp { std::move(app), std::move(arguments) } };
    }
    static Action terminateApp(AppRef app) { return { TerminateApp { std::move(app) } }; }
    static Action installApp(std::string path) { return { InstallApp { std::move(path) } }; }
    static Action uninstallApp(AppRef app) { return { UninstallApp { std::move(app) } }; }
    static Action openURL(std::string url) { return { OpenURL { std::move(url) } }; }
    static Action setClipboard(std::string text) { return { SetClipboard { std::move(text) } }; }
    static Action getClipboard() { return { GetClipboard {} }; }
    static Action rotate(Orientation orientation) { return { Rotate { orientation } }; }
    static Action setLocation(std::optional<GeoLocation> location) { return { SetLocation { location } }; }
    static Action runShortcut(std::string name, std::optional<std::string> input)
    {
        return { RunShortcut { std::move(name), std::move(input) } };
    }
    static Action sendTestPush(PushPayload payload) { return { SendTestPush { std::move(payload) } }; }
    static Action setTextSize(TextSize size) { return { SetTextSize { size } }; }
    static Action dismissKeyboard() { return { DismissKeyboard {} }; }

    /// The kind this action is checked against: a tap of count 2 or 3 is a double or triple tap, a gesture is
    /// multi-touch, an open is openSurface; other cases have the kind of their own name.
    ActionKind kind() const;

    template <class Case> bool is() const { return std::holds_alternative<Case>(value); }
    template <class Case> const Case* getIf() const { return std::get_if<Case>(&value); }

    bool operator==(const Action&) const = default;
};

void to_json(platform::JSON& json, const Action& action);
void from_json(const platform::JSON& json, Action& action);

} // namespace pexil::model

template <> struct std::hash<pexil::model::GesturePath> {
    std::size_t operator()(const pexil::model::GesturePath& path) const noexcept
    {
        return pexil::platform::hashValues(path.points, path.durationMs);
    }
};

template <> struct std::hash<pexil::model::AppRef> {
    std::size_t operator()(const pexil::model::AppRef& app) const noexcept;
};

template <> struct std::hash<pexil::model::GeoLocation> {
    std::size_t operator()(const pexil::model::GeoLocation& location) const noexcept
    {
        return pexil::platform::hashValues(location.latitude, location.longitude, location.altitude);
    }
};

template <> struct std::hash<pexil::model::PushPayload> {
    std::size_t operator()(const pexil::model::PushPayload& payload) const noexcept
    {
        return pexil::platform::hashValues(payload.appID, payload.title, payload.body, payload.json);
    }
};

template <> struct std::hash<pexil::model::Action> {
    std::size_t operator()(const pexil::model::Action& action) const noexcept;
};
