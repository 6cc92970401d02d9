#pragma once

// Which element of a snapshot a worded description means: scored candidates with their reasons and an outcome.

#include "PexilModel/ElementTree.h"
#include "PexilModel/Geometry.h"
#include "PexilPlatform/JSON.h"
#include "PexilVision/DescriptionCues.h"
#include "PexilVision/Raster.h"

#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace pexil::vision {

/// What a picture-built tree knows of an element's colours.
struct ElementEvidence {
    std::optional<RGB> fillColor;
    std::optional<RGB> textColor;
    /// A colour name given to the element; `RGB::name` of `fillColor` when it names the fill.
    std::optional<std::string> colorName;

    bool operator==(const ElementEvidence&) const = default;
};

struct DescriptionCandidate {
    std::string elementID;
    model::ElementRole role = model::ElementRole::other;
    /// The label, else the value.
    std::optional<std::string> label;
    model::Rect frame;
    /// Rounded to three decimals.
    double score = 0;
    std::vector<std::string> reasons;

    bool operator==(const DescriptionCandidate&) const = default;
};

void to_json(platform::JSON& json, const DescriptionCandidate& candidate);
void from_json(const platform::JSON& json, DescriptionCandidate& candidate);

enum class DescriptionOutcome { unique, ambiguous, notFound };
PEXIL_RAW_VALUE_ENUM(DescriptionOutcome, { DescriptionOutcome::unique, "unique" },
    { DescriptionOutcome::ambiguous, "ambiguous" }, { DescriptionOutcome::notFound, "notFound" })

struct DescriptionResolution {
    using Outcome = DescriptionOutcome;

    Outcome outcome = Outcome::notFound;
    /// Best first, present whatever the outcome.
    std::vector<DescriptionCandidate> candidates;
    DescriptionCues cues;

    /// The first candidate of a unique outcome.
    std::optional<DescriptionCandidate> best() const;
    bool operator==(const DescriptionResolution&) const = default;
};

void to_json(platform::JSON& json, const DescriptionResolution& resolution);
void from_json(const platform::JSON& json, DescriptionResolution& resolution);

/// Reads worded descriptions with fixed English word tables (no locale, no model, no failure) and finds the element
/// of a snapshot that one means.
struct DescriptionResolver {
    struct Options {
        double minimumScore = 0;
        double margin = 0;
        std::int64_t limit = 0;
        bool operator==(const Options&) const = default;
    };

    Options options;

    DescriptionResolution resolve(std::string_view description, const model::ElementSnapshot& snapshot,
        const std::map<std::string, ElementEvidence>& evidence) const;

    static DescriptionCues parse(std::string_view description);
    /// Lowercase words of a text; "-" and apostrophes join their neighbours ("Wi-Fi" is "wifi").
    static std::vector<std::string> tokens(std::string_view text);
    static const std::map<std::string, std::vector<model::ElementRole>>& roleWords();

    static std::vector<std::string> words(const model::UIElement& element);
    static std::set<std::string> expanded(const std::vector<std::string>& words);
    static std::int64_t editDistance(std::string_view a, std::string_view b);
    static std::int64_t matched(const std::vector<std::string>& query, const std::set<std::string>& words);
    static double textScore(const std::vector<std::string>& query, const std::vector<std::string>& element);
    static const model::UIElement* anchor(const std::vector<std::string>& anchorWords,
        const std::vector<const model::UIElement*>& elements, const std::vector<model::ElementRole>& avoiding);
    static double relationScore(const model::Rect& element, DescriptionRelation relation, const model::Rect& anchor);
    static std::pair<double, std::vector<std::string>> score(const model::UIElement& element,
        const DescriptionCues& cues, const ElementEvidence* evidence, const model::UIElement* anchor,
        double wordWeight);
};

void to_json(platform::JSON& json, const DescriptionResolver::Options& options);
void from_json(const platform::JSON& json, DescriptionResolver::Options& options);

} // namespace pexil::vision
