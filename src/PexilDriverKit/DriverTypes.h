#pragma once

#include "PexilModel/Action.h"
#include "PexilModel/DeviceIdentity.h"
#include "PexilModel/HostTime.h"
#include "PexilModel/SecretText.h"
#include "PexilPlatform/Hash.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace pexil::driverkit {

/// Who looks at the screen once an action is done; a session uses it to decide whether to wait for the screen to
/// calm after a touch.
enum class ScreenWatcher {
    /// Nobody after the session: it waits for the screen itself before perform returns (further steps follow at once).
    driver,
    /// The engine's settling step watches afterwards; a session with a live picture of its own need not wait.
    core,
    /// The screen is left to the caller; no wait is wanted.
    person,
};

/// One action handed to a session's perform, its targets already resolved by the engine: no query target, points
/// only in the normalized space, element references only for sessions that take them.
struct ResolvedAction {
    model::Action action;
    /// The host time by which the session is to have finished.
    model::HostTime deadline;
    /// For an action that types: the secret to type instead of the action's own text; null (absent) otherwise.
    std::shared_ptr<model::SecretText> secret;
    ScreenWatcher watcher;

    ResolvedAction(model::Action action, model::HostTime deadline, std::shared_ptr<model::SecretText> secret,
        ScreenWatcher watcher);
    /// Without a secret.
    ResolvedAction(model::Action action, model::HostTime deadline, ScreenWatcher watcher);
};

/// What a session answers for one performed action.
struct DriverActionResult {
    /// When the session finished the action.
    model::HostTime completedAt;
    /// The clipboard's text for a clipboard read (getClipboard); absent otherwise.
    std::optional<std::string> clipboardText;
    /// A sentence on how the session carried out the action; absent when it has nothing to say.
    std::optional<std::string> note;

    bool operator==(const DriverActionResult&) const = default;
};

/// One report of a driver's discovery stream.
struct DiscoveryEvent {
    /// A device this driver can reach was found.
    struct Appeared {
        static constexpr std::string_view caseName = "appeared";
        model::DeviceDescriptor _0;
        bool operator==(const Appeared&) const = default;
    };
    /// What the driver knows of a known device changed.
    struct Changed {
        static constexpr std::string_view caseName = "changed";
        model::DeviceDescriptor _0;
        bool operator==(const Changed&) const = default;
    };
    /// A device the driver had reported before is attached again (plugged in again, say).
    struct Reattached {
        static constexpr std::string_view caseName = "reattached";
        model::DeviceDescriptor _0;
        bool operator==(const Reattached&) const = default;
    };
    /// The device can no longer be reached through this driver.
    struct Disappeared {
        static constexpr std::string_view caseName = "disappeared";
        model::DeviceID _0;
        bool operator==(const Disappeared&) const = default;
    };

    std::variant<Appeared, Changed, Reattached, Disappeared> value;

    static DiscoveryEvent appeared(model::DeviceDescriptor descriptor);
    static DiscoveryEvent changed(model::DeviceDescriptor descriptor);
    static DiscoveryEvent reattached(model::DeviceDescriptor descriptor);
    static DiscoveryEvent disappeared(model::DeviceID device);

    template <class Case> bool is() const { return std::holds_alternative<Case>(value); }
    template <class Case> const Case* getIf() const { return std::get_if<Case>(&value); }

    bool operator==(const DiscoveryEvent&) const = default;
};

} // namespace pexil::driverkit

template <> struct std::hash<pexil::driverkit::DriverActionResult> {
    std::size_t operator()(const pexil::driverkit::DriverActionResult& v) const noexcept
    {
        return pexil::platform::hashValues(v.completedAt, v.clipboardText, v.note);
    }
};

template <> struct std::hash<pexil::driverkit::DiscoveryEvent> {
    std::size_t operator()(const pexil::driverkit::DiscoveryEvent& v) const noexcept
    {
        std::size_t seed = v.value.index();
        pexil::platform::hashCombine(
            seed, std::visit([](const auto& current) { return pexil::platform::hashValue(current._0); }, v.value));
        return seed;
    }
};
