#pragma once

// The vocabulary of waiting on a device until something is true of its screen, its app in front or its
// notifications, and of checking that once: the conditions, how a wait runs, and what a wait or a check reports.

#include "PexilCore/Observation.h"
#include "PexilModel/DeviceEvent.h"
#include "PexilModel/ElementQuery.h"
#include "PexilModel/HostTime.h"
#include "PexilPlatform/Hash.h"
#include "PexilPlatform/JSON.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

namespace pexil::core {

/// What to wait for: a small recursive language of conditions. The list cases hold further conditions, so a
/// condition is a tree of any depth. Decoding never checks meaning: `validate()` does, before a device is touched.
struct WaitCondition {
    /// An element on the screen matches the query.
    struct Visible {
        static constexpr std::string_view caseName = "visible";
        model::ElementQuery _0;
        static auto codingKeys() { return std::tuple { platform::field("_0", &Visible::_0) }; }
        bool operator==(const Visible&) const = default;
    };
    /// No element on the screen matches the query.
    struct Gone {
        static constexpr std::string_view caseName = "gone";
        model::ElementQuery _0;
        static auto codingKeys() { return std::tuple { platform::field("_0", &Gone::_0) }; }
        bool operator==(const Gone&) const = default;
    };
    /// Some visible text on the screen matches the text under `match`.
    struct TextVisible {
        static constexpr std::string_view caseName = "textVisible";
        std::string _0;
        model::TextMatch match;
        static auto codingKeys()
        {
            return std::tuple { platform::field("_0", &TextVisible::_0),
                platform::field("match", &TextVisible::match) };
        }
        bool operator==(const TextVisible&) const = default;
    };
    /// The app with this id (bundle id or package name) is in front.
    struct AppForeground {
        static constexpr std::string_view caseName = "appForeground";
        std::string _0;
        static auto codingKeys() { return std::tuple { platform::field("_0", &AppForeground::_0) }; }
        bool operator==(const AppForeground&) const = default;
    };
    /// A notification seen since the wait's `since` comes from `appID` and shows `text`, each when given.
    struct Notification {
        static constexpr std::string_view caseName = "notification";
        std::optional<std::string> appID;
        std::optional<std::string> text;
        /// Required in JSON even without a text.
        model::TextMatch match;
        static auto codingKeys()
        {
            return std::tuple { platform::field("appID", &Notification::appID),
                platform::field("text", &Notification::text), platform::field("match", &Notification::match) };
        }
        bool operator==(const Notification&) const = default;
    };
    /// The screen has not changed for at least `forMs` milliseconds.
    struct ScreenStable {
        static constexpr std::string_view caseName = "screenStable";
        std::int64_t forMs;
        static auto codingKeys() { return std::tuple { platform::field("forMs", &ScreenStable::forMs) }; }
        bool operator==(const ScreenStable&) const = default;
    };
    /// The element the query finds has the value `_1`.
    struct ValueEquals {
        static constexpr std::string_view caseName = "valueEquals";
        model::ElementQuery _0;
        std::string _1;
        static auto codingKeys()
        {
            return std::tuple { platform::field("_0", &ValueEquals::_0), platform::field("_1", &ValueEquals::_1) };
        }
        bool operator==(const ValueEquals&) const = default;
    };
    /// Every condition of the list holds.
    struct All {
        static constexpr std::string_view caseName = "all";
        std::vector<WaitCondition> _0;
        static auto codingKeys() { return std::tuple { platform::field("_0", &All::_0) }; }
        bool operator==(const All&) const = default;
    };
    /// At least one condition of the list holds.
    struct Any {
        static constexpr std::string_view caseName = "any";
        std::vector<WaitCondition> _0;
        static auto codingKeys() { return std::tuple { platform::field("_0", &Any::_0) }; }
        bool operator==(const Any&) const = default;
    };
    /// No condition of the list holds.
    struct None {
        static constexpr std::string_view caseName = "none";
        std::vector<WaitCondition> _0;
        static auto codingKeys() { return std::tuple { platform::field("_0", &None::_0) }; }
        bool operator==(const None&) const = default;
    };

    std::variant<Visible, Gone, TextVisible, AppForeground, Notification, ScreenStable, ValueEquals, All, Any, None>
        value;

    static WaitCondition visible(model::ElementQuery query) { return { Visible { std::move(query) } }; }
    static WaitCondition gone(model::ElementQuery query) { return { Gone { std::move(query) } }; }
    static WaitCondition textVisible(std::string text, model::TextMatch match)
    {
        return { TextVisible { std::move(text), match } };
    }
    static WaitCondition appForeground(std::string appID) { return { AppForeground { std::move(appID) } }; }
    static WaitCondition notification(
        std::optional<std::string> appID, std::optional<std::string> text, model::TextMatch match)
    {
        return { Notification { std::move(appID), std::move(text), match } };
    }
    static WaitCondition screenStable(std::int64_t forMs) { return { ScreenStable { forMs } }; }
    static WaitCondition valueEquals(model::ElementQuery query, std::string expected)
    {
        return { ValueEquals { std::move(query), std::move(expected) } };
    }
    static WaitCondition all(std::vector<WaitCondition> conditions) { return { All { std::move(conditions) } }; }
    static WaitCondition any(std::vector<WaitCondition> conditions) { return { Any { std::move(conditions) } }; }
    static WaitCondition none(std::vector<WaitCondition> conditions) { return { None { std::move(conditions) } }; }

    /// Rejects a malformed condition with the first problem found, depth first and list members in order: an
    /// empty list, a `screenStable` window outside 50...60000 ms, or a text under `regex` that does not compile.
    /// Throws an `invalidRequest` PexilError.
    void validate() const;
    /// Whether evaluating the condition needs the element tree.
    bool needsTree() const;
    /// The shortest `screenStable` window in the condition, in milliseconds; absent when it has none.
    std::optional<std::int64_t> shortestStability() const;
    /// Whether a `notification` condition appears anywhere in the condition.
    bool mentionsNotifications() const;
    /// Whether an `appForeground` condition appears anywhere in the condition.
    bool mentionsForeground() const;

    bool operator==(const WaitCondition&) const = default;
};

void to_json(platform::JSON& json, const WaitCondition& condition);
void from_json(const platform::JSON& json, WaitCondition& condition);

/// How the device's picture behaved during a wait that watched it.
struct WaitPicture {
    /// The picture changed during the wait.
    struct Moving {
        static constexpr std::string_view caseName = "moving";
        bool operator==(const Moving&) const = default;
    };
    /// The picture was not seen to change, and the wait ended before it counted as frozen.
    struct Still {
        static constexpr std::string_view caseName = "still";
        bool operator==(const Still&) const = default;
    };
    /// The wait stopped early because the picture did not change for `forMs` milliseconds.
    struct Frozen {
        static constexpr std::string_view caseName = "frozen";
        std::int64_t forMs;
        static auto codingKeys() { return std::tuple { platform::field("forMs", &Frozen::forMs) }; }
        bool operator==(const Frozen&) const = default;
    };

    std::variant<Moving, Still, Frozen> value;

    static WaitPicture moving() { return { Moving {} }; }
    static WaitPicture still() { return { Still {} }; }
    static WaitPicture frozen(std::int64_t forMs) { return { Frozen { forMs } }; }

    bool operator==(const WaitPicture&) const = default;
};

void to_json(platform::JSON& json, const WaitPicture& picture);
void from_json(const platform::JSON& json, WaitPicture& picture);

/// What a wait reports.
struct WaitOutcome {
    /// Whether the condition was found to hold before the wait ended; false after a time-out and a frozen picture.
    bool matched = false;
    /// Milliseconds from the start of the wait to its end, truncated.
    std::int64_t elapsedMs = 0;
    /// When the condition was found to hold.
    std::optional<model::HostTime> matchedAt {};
    /// The element through which the condition held, in compact form.
    std::optional<CompactElement> matchedElement {};
    /// The notification through which a `notification` condition held.
    std::optional<model::ObservedNotification> matchedNotification {};
    /// What the wait's return specification asked to see at the end; absent when it asked for nothing or
    /// observing failed.
    std::optional<Observation> observation {};
    /// Present exactly when the wait watched the picture.
    std::optional<WaitPicture> picture {};

    bool operator==(const WaitOutcome&) const = default;

    static auto codingKeys()
    {
        return std::tuple { platform::field("matched", &WaitOutcome::matched),
            platform::field("elapsedMs", &WaitOutcome::elapsedMs),
            platform::field("matchedAt", &WaitOutcome::matchedAt),
            platform::field("matchedElement", &WaitOutcome::matchedElement),
            platform::field("matchedNotification", &WaitOutcome::matchedNotification),
            platform::field("observation", &WaitOutcome::observation),
            platform::field("picture", &WaitOutcome::picture) };
    }
};

void to_json(platform::JSON& json, const WaitOutcome& outcome);
void from_json(const platform::JSON& json, WaitOutcome& outcome);

/// How a wait runs. Passed in memory only: callers on a wire send the wait's parts in their own messages.
struct WaitOptions {
    /// Notifications seen at or after this host time count; absent means the engine clock's time at the start.
    std::optional<model::HostTime> since {};
    /// What to observe when the wait ends.
    ReturnSpec returning;
    /// When present, a picture unchanged for this long ends the wait early, not matched.
    std::optional<std::chrono::nanoseconds> frozenAfter {};

    bool operator==(const WaitOptions&) const = default;
};

/// What a one-time check reports.
struct CheckOutcome {
    bool passed = false;
    /// One sentence saying why, as the evaluation words it.
    std::string explanation;
    std::optional<Observation> observation {};

    bool operator==(const CheckOutcome&) const = default;

    static auto codingKeys()
    {
        return std::tuple { platform::field("passed", &CheckOutcome::passed),
            platform::field("explanation", &CheckOutcome::explanation),
            platform::field("observation", &CheckOutcome::observation) };
    }
};

void to_json(platform::JSON& json, const CheckOutcome& outcome);
void from_json(const platform::JSON& json, CheckOutcome& outcome);

} // namespace pexil::core

template <> struct std::hash<pexil::core::WaitCondition> {
    std::size_t operator()(const pexil::core::WaitCondition& condition) const noexcept;
};

template <> struct std::hash<pexil::core::WaitPicture> {
    std::size_t operator()(const pexil::core::WaitPicture& picture) const noexcept;
};

template <> struct std::hash<pexil::core::WaitOutcome> {
    std::size_t operator()(const pexil::core::WaitOutcome& outcome) const noexcept
    {
        return pexil::platform::hashValues(outcome.matched, outcome.elapsedMs, outcome.matchedAt,
            outcome.matchedElement, outcome.matchedNotification, outcome.observation, outcome.picture);
    }
};

template <> struct std::hash<pexil::core::WaitOptions> {
    std::size_t operator()(const pexil::core::WaitOptions& options) const noexcept
    {
        std::optional<std::int64_t> frozenAfter;
        if (options.frozenAfter)
            frozenAfter = options.frozenAfter->count();
        return pexil::platform::hashValues(options.since, options.returning, frozenAfter);
    }
};

template <> struct std::hash<pexil::core::CheckOutcome> {
    std::size_t operator()(const pexil::core::CheckOutcome& outcome) const noexcept
    {
        return pexil::platform::hashValues(outcome.passed, outcome.explanation, outcome.observation);
    }
};
