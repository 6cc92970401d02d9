#pragma once

// A worded description of an element ("the blue Send button at the bottom") read into cues.

#include "PexilModel/ElementTree.h"
#include "PexilPlatform/Hash.h"
#include "PexilPlatform/JSON.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pexil::vision {

enum class DescriptionVertical { top, middle, bottom };
PEXIL_RAW_VALUE_ENUM(DescriptionVertical, { DescriptionVertical::top, "top" },
    { DescriptionVertical::middle, "middle" }, { DescriptionVertical::bottom, "bottom" })

enum class DescriptionHorizontal { left, center, right };
PEXIL_RAW_VALUE_ENUM(DescriptionHorizontal, { DescriptionHorizontal::left, "left" },
    { DescriptionHorizontal::center, "center" }, { DescriptionHorizontal::right, "right" })

enum class DescriptionRelation { below, above, rightOf, leftOf, near };
PEXIL_RAW_VALUE_ENUM(DescriptionRelation, { DescriptionRelation::below, "below" },
    { DescriptionRelation::above, "above" }, { DescriptionRelation::rightOf, "rightOf" },
    { DescriptionRelation::leftOf, "leftOf" }, { DescriptionRelation::near, "near" })

/// What a description says of the element it means.
struct DescriptionCues {
    using Vertical = DescriptionVertical;
    using Horizontal = DescriptionHorizontal;
    using Relation = DescriptionRelation;

    /// Quoted passages as written, in order.
    std::vector<std::string> quoted;
    /// Content words left after every other cue, lowercase, in order.
    std::vector<std::string> words;
    /// Wanted roles, the preferred first, without duplicates.
    std::vector<model::ElementRole> roles;
    std::optional<Vertical> vertical;
    std::optional<Horizontal> horizontal;
    /// Which of several equally good elements, in reading order from 0; -1 is the last.
    std::optional<std::int64_t> ordinal;
    /// Canonical colour names, as `RGB::name` gives them.
    std::vector<std::string> colors;
    std::vector<std::string> states;
    std::optional<Relation> relation;
    /// Words of the anchor element of `relation`.
    std::vector<std::string> anchorWords;

    bool isEmpty() const noexcept;
    bool operator==(const DescriptionCues&) const = default;
};

void to_json(platform::JSON& json, const DescriptionCues& cues);
void from_json(const platform::JSON& json, DescriptionCues& cues);

/// Reads descriptions with fixed English word tables: no locale, no model, no failure.
struct DescriptionResolver {
    static DescriptionCues parse(std::string_view description);
    /// Lowercase words of a text; "-" and apostrophes join their neighbours ("Wi-Fi" is "wifi").
    static std::vector<std::string> tokens(std::string_view text);

    static const std::map<std::string, std::vector<model::ElementRole>>& roleWords();
};

} // namespace pexil::vision

template <> struct std::hash<pexil::vision::DescriptionCues> {
    std::size_t operator()(const pexil::vision::DescriptionCues& c) const noexcept
    {
        return pexil::platform::hashValues(c.quoted, c.words, c.roles, c.vertical, c.horizontal, c.ordinal, c.colors,
            c.states, c.relation, c.anchorWords);
    }
};
