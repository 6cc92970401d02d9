#pragma once

// The answer of an element search: the snapshot that was searched and one entry per element the query matched,
// each ready to be passed back to act on exactly that element of exactly that snapshot.

#include "PexilModel/ElementTree.h"
#include "PexilModel/Geometry.h"
#include "PexilPlatform/Hash.h"
#include "PexilPlatform/JSON.h"

#include <cstddef>
#include <string>
#include <tuple>
#include <vector>

namespace pexil::core {

/// One element a query matched.
struct ElementMatch {
    /// The element's reference in text form: element id, "@", snapshot id.
    std::string ref;
    /// The matched node alone: no children, and no value when it is a secure text field.
    model::UIElement element;
    /// The centre of the element's frame, in the tree's own coordinates, unrounded.
    model::Point center;

    bool operator==(const ElementMatch&) const = default;

    static auto codingKeys()
    {
        return std::tuple { platform::field("ref", &ElementMatch::ref),
            platform::field("element", &ElementMatch::element), platform::field("center", &ElementMatch::center) };
    }
};

void to_json(platform::JSON& json, const ElementMatch& match);
void from_json(const platform::JSON& json, ElementMatch& match);

/// The elements of one snapshot that a query matched, in the order the query matching returns them.
struct FindResult {
    /// The snapshot that was searched; every `ref` of `matches` ends with it.
    std::string snapshotID;
    /// Empty when nothing matched; never truncated.
    std::vector<ElementMatch> matches;

    bool operator==(const FindResult&) const = default;

    static auto codingKeys()
    {
        return std::tuple { platform::field("snapshotID", &FindResult::snapshotID),
            platform::field("matches", &FindResult::matches) };
    }
};

void to_json(platform::JSON& json, const FindResult& result);
void from_json(const platform::JSON& json, FindResult& result);

} // namespace pexil::core

template <> struct std::hash<pexil::core::ElementMatch> {
    std::size_t operator()(const pexil::core::ElementMatch& match) const noexcept
    {
        return pexil::platform::hashValues(match.ref, match.element, match.center.x, match.center.y);
    }
};

template <> struct std::hash<pexil::core::FindResult> {
    std::size_t operator()(const pexil::core::FindResult& result) const noexcept
    {
        return pexil::platform::hashValues(result.snapshotID, result.matches);
    }
};
