#pragma once

// Where an action goes or which element a caller waits for: a point on the screen, an element of a snapshot the
// caller has seen, or a query resolved against the tree read at the moment of acting. These are plain values;
// target resolution in the engine checks and resolves them.

#include "PexilModel/ElementTree.h"
#include "PexilModel/Geometry.h"

#include "PexilPlatform/Hash.h"
#include "PexilPlatform/JSON.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

namespace pexil::model {

/// How a query text is compared with an element's texts (its label, and its value unless it is a
/// `secureTextField`). Folding ignores case, diacritics and character width, and collapses whitespace.
enum class TextMatch {
    exact, ///< equal texts: case, accents and spacing all count
    contains, ///< the folded element text contains the folded query text
    regex, ///< the query text, as a regular expression, matches somewhere in the element text
    caseInsensitive, ///< the folded texts are equal
};
PEXIL_RAW_VALUE_ENUM(TextMatch, { TextMatch::exact, "exact" }, { TextMatch::contains, "contains" },
    { TextMatch::regex, "regex" }, { TextMatch::caseInsensitive, "caseInsensitive" })

/// A description of the element wanted. The value checks nothing: resolution rejects a query with none of text,
/// identifier, role and description, an index outside the matches and a `within` outside the snapshot. Only
/// visible elements are candidates.
struct ElementQuery {
    /// Text shown by the element, compared under `match`.
    std::optional<std::string> text;
    /// Must equal the element's identifier exactly.
    std::optional<std::string> identifier;
    std::optional<ElementRole> role;
    /// A description in words of the element wanted; candidates are ranked against it.
    std::optional<std::string> description;
    /// How `text` is compared; always give it.
    TextMatch match = TextMatch::exact;
    /// Which of several matches to take: 0 is the first in reading order.
    std::optional<std::int64_t> index;
    /// Search only the subtree of this element, which must belong to the snapshot searched.
    std::optional<ElementRef> within;

    static auto codingKeys()
    {
        return std::tuple { platform::field("text", &ElementQuery::text),
            platform::field("identifier", &ElementQuery::identifier), platform::field("role", &ElementQuery::role),
            platform::field("description", &ElementQuery::description), platform::field("match", &ElementQuery::match),
            platform::field("index", &ElementQuery::index), platform::field("within", &ElementQuery::within) };
    }
    bool operator==(const ElementQuery&) const = default;
};

void to_json(platform::JSON& json, const ElementQuery& query);
void from_json(const platform::JSON& json, ElementQuery& query);

/// Where an action goes. JSON: {"point": {"_0": Point, "space": CoordinateSpace}}, {"element": {"_0": ElementRef}}
/// or {"query": {"_0": ElementQuery}}.
struct Target {
    /// A point given in the named coordinate space.
    struct Point {
        static constexpr std::string_view caseName = "point";
        model::Point _0;
        CoordinateSpace space;
        static auto codingKeys()
        {
            return std::tuple { platform::field("_0", &Point::_0), platform::field("space", &Point::space) };
        }
        bool operator==(const Point&) const = default;
    };
    /// An element of a snapshot the caller has seen.
    struct Element {
        static constexpr std::string_view caseName = "element";
        ElementRef _0;
        static auto codingKeys() { return std::tuple { platform::field("_0", &Element::_0) }; }
        bool operator==(const Element&) const = default;
    };
    /// The element that the query finds in the tree at the time of acting.
    struct Query {
        static constexpr std::string_view caseName = "query";
        ElementQuery _0;
        static auto codingKeys() { return std::tuple { platform::field("_0", &Query::_0) }; }
        bool operator==(const Query&) const = default;
    };

    std::variant<Point, Element, Query> value;

    static Target point(model::Point point, CoordinateSpace space) { return { Point { point, std::move(space) } }; }
    static Target element(ElementRef ref) { return { Element { std::move(ref) } }; }
    static Target query(ElementQuery query) { return { Query { std::move(query) } }; }

    template <class Case> bool is() const { return std::holds_alternative<Case>(value); }
    /// The payload of `Case`, or nullptr when the target is another case.
    template <class Case> const Case* getIf() const { return std::get_if<Case>(&value); }

    bool operator==(const Target&) const = default;
};

void to_json(platform::JSON& json, const Target& target);
void from_json(const platform::JSON& json, Target& target);

} // namespace pexil::model

/// Hashes the raw text.
template <> struct std::hash<pexil::model::TextMatch> {
    std::size_t operator()(pexil::model::TextMatch match) const noexcept
    {
        return std::hash<std::string_view> {}(rawValue(match));
    }
};

template <> struct std::hash<pexil::model::ElementQuery> {
    std::size_t operator()(const pexil::model::ElementQuery& q) const noexcept
    {
        const auto role = q.role ? std::optional<std::string_view>(rawValue(*q.role)) : std::nullopt;
        return pexil::platform::hashValues(
            q.text, q.identifier, role, q.description, rawValue(q.match), q.index, q.within);
    }
};

template <> struct std::hash<pexil::model::Target> {
    std::size_t operator()(const pexil::model::Target& target) const noexcept
    {
        using pexil::model::Target;
        std::size_t seed = target.value.index();
        const std::size_t payload = std::visit(
            [](const auto& current) -> std::size_t {
                using Case = std::decay_t<decltype(current)>;
                if constexpr (std::is_same_v<Case, Target::Point>)
                    return pexil::platform::hashValues(current._0, current.space);
                else
                    return pexil::platform::hashValues(current._0);
            },
            target.value);
        pexil::platform::hashCombine(seed, payload);
        return seed;
    }
};
