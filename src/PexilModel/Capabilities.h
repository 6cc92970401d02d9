#pragma once

// What a device session can do, as it reports it. The values check nothing; the consistency rules between
// their fields are the conformance kit's to report.

#include "PexilModel/Action.h"
#include "PexilModel/ElementTree.h"
#include "PexilModel/Keys.h"
#include "PexilPlatform/Hash.h"
#include "PexilPlatform/JSON.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

namespace pexil::model {

/// How a session types text.
struct TextCapability {
    /// The ways of delivering text the session offers, in the session's order.
    std::vector<TextStrategy> strategies;
    /// Text outside ASCII can be typed.
    bool unicode = false;
    /// The most characters one typing call may carry; absent means no stated limit.
    std::optional<std::int64_t> maxCharactersPerCall;
    /// The session can type into secure (password) fields.
    bool secureEntry = false;
    /// The session knows which field holds the keyboard focus.
    bool tracksFocus = false;

    bool operator==(const TextCapability&) const = default;
};

/// Always writes "tracksFocus"; reads a missing "tracksFocus" as false.
void to_json(platform::JSON& json, const TextCapability& text);
void from_json(const platform::JSON& json, TextCapability& text);

/// How a session obtains pictures of the screen.
struct ScreenCapability {
    /// Where pictures of the screen come from.
    enum class Source { usbCapture, runner, simulator, scrcpy, emulatorConsole, relay };

    Source source = Source::usbCapture;
    /// The session delivers a live stream of frames, not only single pictures.
    bool liveStream = false;
    std::int64_t maxFramesPerSecond = 0;

    bool operator==(const ScreenCapability&) const = default;
    static auto codingKeys()
    {
        return std::tuple { platform::field("source", &ScreenCapability::source),
            platform::field("liveStream", &ScreenCapability::liveStream),
            platform::field("maxFramesPerSecond", &ScreenCapability::maxFramesPerSecond) };
    }
};

/// Raw values of ScreenCapability::Source, in declaration order (its allCases).
inline constexpr auto ScreenCapabilitySourceRawValues = platform::rawValueTable<ScreenCapability::Source>("Source",
    { { ScreenCapability::Source::usbCapture, "usbCapture" }, { ScreenCapability::Source::runner, "runner" },
        { ScreenCapability::Source::simulator, "simulator" }, { ScreenCapability::Source::scrcpy, "scrcpy" },
        { ScreenCapability::Source::emulatorConsole, "emulatorConsole" },
        { ScreenCapability::Source::relay, "relay" } });

inline std::string_view rawValue(ScreenCapability::Source source)
{
    return ScreenCapabilitySourceRawValues.rawValue(source);
}
inline void to_json(platform::JSON& json, ScreenCapability::Source source)
{
    json = ScreenCapabilitySourceRawValues.encode(source);
}
inline void from_json(const platform::JSON& json, ScreenCapability::Source& source)
{
    source = ScreenCapabilitySourceRawValues.decode(platform::JSONReader(json));
}

void to_json(platform::JSON& json, const ScreenCapability& screen);
void from_json(const platform::JSON& json, ScreenCapability& screen);

/// What a session can do. Whether it supports an action kind, button or surface is set membership.
struct Capabilities {
    std::set<ActionKind> actions;
    std::set<HardwareButton> buttons;
    std::set<SystemSurface> surfaces;
    /// The session takes element references as targets and finds them in its own latest snapshot; without it the
    /// engine turns element targets into points first.
    bool elementTargeting = false;
    /// Where the session's element trees come from; absent when it reads no tree of its own.
    std::optional<TreeSource> tree;
    TextCapability text;
    ScreenCapability screen;
    /// Gestures with more than one finger.
    bool multiTouch = false;
    /// The session can list the installed apps.
    bool appList = false;
    /// The session knows whether the device is locked.
    bool lockState = false;
    /// The session reports notifications as they arrive.
    bool notificationsObservable = false;
    /// The most actions the session accepts at the same time.
    std::int64_t maxConcurrentActions = 0;

    /// True when `other` differs from this value and every difference lies in `screen`: a change of the picture
    /// alone, which leaves, for example, a cached element tree valid.
    bool differsOnlyInScreen(const Capabilities& other) const;

    bool operator==(const Capabilities&) const = default;
    static auto codingKeys()
    {
        return std::tuple { platform::field("actions", &Capabilities::actions),
            platform::field("buttons", &Capabilities::buttons), platform::field("surfaces", &Capabilities::surfaces),
            platform::field("elementTargeting", &Capabilities::elementTargeting),
            platform::field("tree", &Capabilities::tree), platform::field("text", &Capabilities::text),
            platform::field("screen", &Capabilities::screen), platform::field("multiTouch", &Capabilities::multiTouch),
            platform::field("appList", &Capabilities::appList), platform::field("lockState", &Capabilities::lockState),
            platform::field("notificationsObservable", &Capabilities::notificationsObservable),
            platform::field("maxConcurrentActions", &Capabilities::maxConcurrentActions) };
    }
};

void to_json(platform::JSON& json, const Capabilities& capabilities);
void from_json(const platform::JSON& json, Capabilities& capabilities);

} // namespace pexil::model

template <> struct std::hash<pexil::model::TextCapability> {
    std::size_t operator()(const pexil::model::TextCapability& text) const noexcept
    {
        return pexil::platform::hashValues(
            text.strategies, text.unicode, text.maxCharactersPerCall, text.secureEntry, text.tracksFocus);
    }
};

template <> struct std::hash<pexil::model::ScreenCapability> {
    std::size_t operator()(const pexil::model::ScreenCapability& screen) const noexcept
    {
        return pexil::platform::hashValues(screen.source, screen.liveStream, screen.maxFramesPerSecond);
    }
};

template <> struct std::hash<pexil::model::Capabilities> {
    std::size_t operator()(const pexil::model::Capabilities& c) const noexcept
    {
        return pexil::platform::hashValues(c.actions, c.buttons, c.surfaces, c.elementTargeting, c.tree, c.text,
            c.screen, c.multiTouch, c.appList, c.lockState, c.notificationsObservable, c.maxConcurrentActions);
    }
};
