#pragma once

// The small vocabularies of typing on a device: keys, modifier keys, the ways text reaches a device, and how far an
// action is known to have reached the phone.

#include "PexilPlatform/Hash.h"
#include "PexilPlatform/JSON.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>

namespace pexil::model {

/// A key with a name. `delete_` is the forward-delete key (its raw value is "delete").
enum class NamedKey {
    enter,
    escape,
    backspace,
    delete_,
    tab,
    space,
    up,
    down,
    left,
    right,
    home,
    end,
    pageUp,
    pageDown
};

PEXIL_RAW_VALUE_ENUM(NamedKey, { NamedKey::enter, "enter" }, { NamedKey::escape, "escape" },
    { NamedKey::backspace, "backspace" }, { NamedKey::delete_, "delete" }, { NamedKey::tab, "tab" },
    { NamedKey::space, "space" }, { NamedKey::up, "up" }, { NamedKey::down, "down" }, { NamedKey::left, "left" },
    { NamedKey::right, "right" }, { NamedKey::home, "home" }, { NamedKey::end, "end" }, { NamedKey::pageUp, "pageUp" },
    { NamedKey::pageDown, "pageDown" })

/// A key an action presses: a named key, or a key that types the given character text (not checked: empty text
/// or several characters are valid too).
struct Key {
    struct Named {
        static constexpr std::string_view caseName = "named";
        NamedKey _0;
        static auto codingKeys() { return std::tuple { platform::field("_0", &Named::_0) }; }
        bool operator==(const Named&) const = default;
    };
    struct Character {
        static constexpr std::string_view caseName = "character";
        std::string _0;
        static auto codingKeys() { return std::tuple { platform::field("_0", &Character::_0) }; }
        /// Canonically equivalent texts are equal ("e" + U+0301 equals "é").
        bool operator==(const Character& other) const;
    };

    std::variant<Named, Character> value;

    static Key named(NamedKey key) { return Key { Named { key } }; }
    static Key character(std::string text) { return Key { Character { std::move(text) } }; }

    bool isNamed() const { return std::holds_alternative<Named>(value); }
    bool isCharacter() const { return std::holds_alternative<Character>(value); }
    /// The named key, or nullopt for a character key.
    std::optional<NamedKey> namedKey() const;
    /// The character text, or nullopt for a named key.
    std::optional<std::string> characterText() const;

    bool operator==(const Key&) const = default;
};

void to_json(platform::JSON& json, const Key& key);
void from_json(const platform::JSON& json, Key& key);

/// A set of modifier keys held with a key, over a signed 64-bit raw value. Unknown bits are kept.
struct Modifiers {
    std::int64_t rawValue = 0;

    static const Modifiers command; ///< 1
    static const Modifiers shift; ///< 2
    static const Modifiers option; ///< 4
    static const Modifiers control; ///< 8
    static const Modifiers globe; ///< 16, the globe / function key

    /// The empty set.
    constexpr Modifiers() = default;
    constexpr explicit Modifiers(std::int64_t raw)
        : rawValue(raw)
    {
    }
    /// The union of the given members: `Modifiers { Modifiers::command, Modifiers::shift }`.
    constexpr Modifiers(std::initializer_list<Modifiers> members)
    {
        for (const Modifiers member : members)
            rawValue |= member.rawValue;
    }

    constexpr bool isEmpty() const { return rawValue == 0; }
    /// Whether every bit of `member` is in this set.
    constexpr bool contains(Modifiers member) const { return (rawValue & member.rawValue) == member.rawValue; }

    constexpr Modifiers unionWith(Modifiers other) const { return Modifiers(rawValue | other.rawValue); }
    constexpr Modifiers intersection(Modifiers other) const { return Modifiers(rawValue & other.rawValue); }
    constexpr Modifiers symmetricDifference(Modifiers other) const { return Modifiers(rawValue ^ other.rawValue); }
    constexpr Modifiers subtracting(Modifiers other) const { return Modifiers(rawValue & ~other.rawValue); }
    constexpr bool isSubsetOf(Modifiers other) const { return (rawValue & ~other.rawValue) == 0; }
    constexpr bool isSupersetOf(Modifiers other) const { return other.isSubsetOf(*this); }
    constexpr bool isDisjointWith(Modifiers other) const { return (rawValue & other.rawValue) == 0; }

    /// Adds `member`; true when it was not already contained.
    constexpr bool insert(Modifiers member)
    {
        const bool inserted = !contains(member);
        rawValue |= member.rawValue;
        return inserted;
    }
    /// Removes the bits of `member`; the bits that were present, or nullopt when none were.
    constexpr std::optional<Modifiers> remove(Modifiers member)
    {
        const Modifiers removed = intersection(member);
        rawValue &= ~member.rawValue;
        if (removed.isEmpty())
            return std::nullopt;
        return removed;
    }

    constexpr Modifiers operator|(Modifiers other) const { return unionWith(other); }
    constexpr Modifiers operator&(Modifiers other) const { return intersection(other); }
    constexpr Modifiers operator^(Modifiers other) const { return symmetricDifference(other); }

    constexpr bool operator==(const Modifiers&) const = default;
};

inline constexpr Modifiers Modifiers::command { std::int64_t { 1 } };
inline constexpr Modifiers Modifiers::shift { std::int64_t { 2 } };
inline constexpr Modifiers Modifiers::option { std::int64_t { 4 } };
inline constexpr Modifiers Modifiers::control { std::int64_t { 8 } };
inline constexpr Modifiers Modifiers::globe { std::int64_t { 16 } };

/// Coded as the bare integer raw value.
void to_json(platform::JSON& json, const Modifiers& modifiers);
void from_json(const platform::JSON& json, Modifiers& modifiers);

/// A way in which a session gets text into the focused field.
enum class TextStrategy { hidKeyboard, runnerType, deviceInput, pasteboard, ime };

PEXIL_RAW_VALUE_ENUM(TextStrategy, { TextStrategy::hidKeyboard, "hidKeyboard" },
    { TextStrategy::runnerType, "runnerType" }, { TextStrategy::deviceInput, "deviceInput" },
    { TextStrategy::pasteboard, "pasteboard" }, { TextStrategy::ime, "ime" })

/// How far an action is known to have reached the phone, from no effect to a checked effect.
enum class Delivery { notSent, maybeSent, sent, checked };

PEXIL_RAW_VALUE_ENUM(Delivery, { Delivery::notSent, "notSent" }, { Delivery::maybeSent, "maybeSent" },
    { Delivery::sent, "sent" }, { Delivery::checked, "checked" })

} // namespace pexil::model

template <> struct std::hash<pexil::model::Key> {
    std::size_t operator()(const pexil::model::Key& key) const noexcept;
};

template <> struct std::hash<pexil::model::Modifiers> {
    std::size_t operator()(const pexil::model::Modifiers& modifiers) const noexcept
    {
        return std::hash<std::int64_t> {}(modifiers.rawValue);
    }
};
