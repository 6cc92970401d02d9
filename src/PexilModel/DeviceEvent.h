#pragma once

// What a connected session reports about its phone without being asked, the notifications it sees, and the
// system dialogs it reads on request.

#include "PexilModel/Capabilities.h"
#include "PexilModel/Geometry.h"
#include "PexilModel/HostTime.h"
#include "PexilModel/PexilError.h"
#include "PexilPlatform/Hash.h"
#include "PexilPlatform/JSON.h"

#include <cstddef>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

namespace pexil::model {

/// One notification seen on the device.
struct ObservedNotification {
    /// Bundle id or package of the app that posted it, when known.
    std::optional<std::string> appID;
    std::optional<std::string> title;
    std::optional<std::string> body;
    /// Where on the device it was seen, a short word chosen by the session, such as "banner".
    std::string surface;
    HostTime observedAt;

    bool operator==(const ObservedNotification&) const = default;

    static auto codingKeys()
    {
        return std::tuple { platform::field("appID", &ObservedNotification::appID),
            platform::field("title", &ObservedNotification::title),
            platform::field("body", &ObservedNotification::body),
            platform::field("surface", &ObservedNotification::surface),
            platform::field("observedAt", &ObservedNotification::observedAt) };
    }
};

void to_json(platform::JSON& json, const ObservedNotification& notification);
void from_json(const platform::JSON& json, ObservedNotification& notification);

/// A system dialog on the screen. Its texts come straight from the device: pass it through maskingSecrets()
/// before showing or handing it on.
struct SystemAlert {
    /// What the dialog says, possibly several lines separated by line feeds.
    std::string text;
    /// The button titles, in the order the session read them.
    std::vector<std::string> buttons;

    bool operator==(const SystemAlert&) const = default;

    /// A copy with secrets hidden, line by line, so that a line showing part of a secret becomes "••••" on its
    /// own while the rest of the dialog stays readable; each button title is masked the same way.
    SystemAlert maskingSecrets() const;

    /// Whether the dialog asks for a passcode, a password, a face, a finger or test automation: its text and
    /// button titles, folded (case, diacritics, width, whitespace runs), mention one of them.
    bool asksForSecret() const;

    static auto codingKeys()
    {
        return std::tuple { platform::field("text", &SystemAlert::text),
            platform::field("buttons", &SystemAlert::buttons) };
    }
};

void to_json(platform::JSON& json, const SystemAlert& alert);
void from_json(const platform::JSON& json, SystemAlert& alert);

/// One report on a session's event stream. Not coded: services that forward events turn them into payloads of
/// their own. Equality compares the case first, then its values.
struct DeviceEvent {
    /// What the session can do has changed; `_0` is the new whole set.
    struct CapabilitiesChanged {
        Capabilities _0;
        bool operator==(const CapabilitiesChanged&) const = default;
    };
    /// The phone was locked (true) or unlocked (false).
    struct LockStateChanged {
        bool locked = false;
        HostTime at;
        bool operator==(const LockStateChanged&) const = default;
    };
    /// The screen went to sleep (true) or woke (false).
    struct SleepStateChanged {
        bool asleep = false;
        HostTime at;
        bool operator==(const SleepStateChanged&) const = default;
    };
    /// Another app came to the front; appID is absent when the session cannot name it.
    struct ForegroundAppChanged {
        std::optional<std::string> appID;
        HostTime at;
        bool operator==(const ForegroundAppChanged&) const = default;
    };
    /// The display changed (size, scale, orientation); `_0` is the new display.
    struct DisplayChanged {
        DisplayInfo _0;
        HostTime at;
        bool operator==(const DisplayChanged&) const = default;
    };
    /// A notification was seen.
    struct NotificationObserved {
        ObservedNotification _0;
        bool operator==(const NotificationObserved&) const = default;
    };
    /// The session lost the device; the error says why.
    struct Disconnected {
        PexilError reason;
        bool operator==(const Disconnected&) const = default;
    };
    /// A diagnostic line from the session; level is a short word such as "warning".
    struct Log {
        std::string level;
        std::string message;
        bool operator==(const Log&) const = default;
    };

    using Value = std::variant<CapabilitiesChanged, LockStateChanged, SleepStateChanged, ForegroundAppChanged,
        DisplayChanged, NotificationObserved, Disconnected, Log>;

    Value value;

    static DeviceEvent capabilitiesChanged(Capabilities capabilities)
    {
        return { CapabilitiesChanged { std::move(capabilities) } };
    }
    static DeviceEvent lockStateChanged(bool locked, HostTime at) { return { LockStateChanged { locked, at } }; }
    static DeviceEvent sleepStateChanged(bool asleep, HostTime at) { return { SleepStateChanged { asleep, at } }; }
    static DeviceEvent foregroundAppChanged(std::optional<std::string> appID, HostTime at)
    {
        return { ForegroundAppChanged { std::move(appID), at } };
    }
    static DeviceEvent displayChanged(DisplayInfo display, HostTime at)
    {
        return { DisplayChanged { std::move(display), at } };
    }
    static DeviceEvent notificationObserved(ObservedNotification notification)
    {
        return { NotificationObserved { std::move(notification) } };
    }
    static DeviceEvent disconnected(PexilError reason) { return { Disconnected { std::move(reason) } }; }
    static DeviceEvent log(std::string level, std::string message)
    {
        return { Log { std::move(level), std::move(message) } };
    }

    /// Whether this event is of the case `Case` (one of the nested structs).
    template <class Case> bool is() const { return std::holds_alternative<Case>(value); }
    /// The values of case `Case`, or nullptr when the event is of another case.
    template <class Case> const Case* getIf() const { return std::get_if<Case>(&value); }

    bool operator==(const DeviceEvent&) const = default;
};

} // namespace pexil::model

template <> struct std::hash<pexil::model::ObservedNotification> {
    std::size_t operator()(const pexil::model::ObservedNotification& notification) const noexcept
    {
        return pexil::platform::hashValues(
            notification.appID, notification.title, notification.body, notification.surface, notification.observedAt);
    }
};

template <> struct std::hash<pexil::model::SystemAlert> {
    std::size_t operator()(const pexil::model::SystemAlert& alert) const noexcept
    {
        return pexil::platform::hashValues(alert.text, alert.buttons);
    }
};

template <> struct std::hash<pexil::model::DeviceEvent> {
    /// The case first, then its values in order.
    std::size_t operator()(const pexil::model::DeviceEvent& event) const noexcept;
};
