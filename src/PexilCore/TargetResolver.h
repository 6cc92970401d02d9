#pragma once

// Which on-screen element a query means, and where a point given in any space lands on the screen.

#include "PexilModel/Capabilities.h"
#include "PexilModel/ElementQuery.h"
#include "PexilModel/ElementTree.h"
#include "PexilModel/Geometry.h"

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace pexil::core {

/// Resolves targets against element trees. Stateless: every operation is pure and may run on any thread.
class TargetResolver {
public:
    TargetResolver() = delete;

    /// Strict matching takes texts at their word; lenient matching adds fallbacks to exact text queries that found
    /// nothing (identifier, folded substring, near spelling).
    enum class Mode { strict, lenient };

    /// The visible elements of `snapshot` (within the query's scope) that `query` matches, ranked by its
    /// description when it has one, else in reading order. Throws `staleElement` for a `within` outside the
    /// snapshot, `invalidRequest` for an empty query or a regular expression that does not compile.
    static std::vector<model::UIElement> matches(
        const model::ElementQuery& query, const model::ElementSnapshot& snapshot, Mode mode);

    /// The one element of `candidates` (as `matches` gave them) that an action should take, or `targetNotFound`
    /// / `targetAmbiguous` saying why there is none.
    static model::UIElement choose(const std::vector<model::UIElement>& candidates, const model::ElementQuery& query,
        const model::ElementSnapshot& snapshot);

    /// The element of an older snapshot found again in `snapshot`: by id when its role, label and identifier
    /// still agree, else among same-role elements with its identifier or label (any element with its label or
    /// value, lower-cased, when `anyRole`) whose centre moved at most 0.25; the nearest wins.
    static std::optional<model::UIElement> refind(
        const model::UIElement& element, const model::ElementSnapshot& snapshot, bool anyRole);

    /// How the driver is told about `element`: by reference when the session can address elements and the
    /// snapshot was not built from a picture, else as the normalized centre of its frame.
    static model::Target driverTarget(
        const model::UIElement& element, const model::ElementSnapshot& snapshot, const model::Capabilities& caps);

    /// A picture's pixel size and the orientation of the screen when it was taken.
    struct ImageFacts {
        model::Size size;
        model::Orientation orientation = model::Orientation::portrait;
    };
    /// Looks up a kept screenshot by id; nullopt when it was never kept or has expired.
    using ImageLookup = std::function<std::optional<ImageFacts>(const std::string& screenshotID)>;

    /// `point` given in `space`, as fractions of the screen (top left 0, bottom right 1). Refuses points outside
    /// the screen (`invalidRequest`), unknown or expired screenshots (`invalidRequest`) and screenshots taken in
    /// another orientation (`staleElement`). `imageInfo` is asked at most once, only for the image space.
    static model::Point normalize(model::Point point, const model::CoordinateSpace& space,
        const model::DisplayInfo& display, const ImageLookup& imageInfo);

    /// Case-, diacritic- and width-insensitive folding with whitespace runs made one space and the ends trimmed.
    static std::string folded(std::string_view text);

    /// How alike two texts are, 0 to 1: one minus the edit distance of their folded letters and digits over the
    /// longer one's length.
    static double similarity(std::string_view a, std::string_view b);

    /// How well `element` fits a description in words, or nullopt when it does not fit at all.
    static std::optional<double> descriptionScore(std::string_view description, const model::UIElement& element);

    /// Whether `elementText` matches `queryText` under `mode`: `exact` compares the texts as they are (case,
    /// accents and spacing count); `contains` and `caseInsensitive` compare their folded forms (case,
    /// diacritics and character width ignored, whitespace runs collapsed to one space, ends trimmed); `regex`
    /// reads `queryText` as an unanchored regular expression. Throws an `invalidRequest` PexilError when the
    /// expression does not compile.
    static bool matches(std::string_view elementText, std::string_view queryText, model::TextMatch mode);

    /// The texts of an element that a query text is compared with, in order: its label, then its value unless
    /// the element is a `secureTextField`; each only when present and not empty.
    static std::vector<std::string> texts(const model::UIElement& element);

    /// Whether any of the element's `texts` matches `queryText` under `mode`; a failing comparison ends the
    /// search and its error reaches the caller.
    static bool textMatches(const model::UIElement& element, std::string_view queryText, model::TextMatch mode);

    /// The query in words for summaries and messages: the parts that are set, joined with ", ": text “…” (with
    /// the match in parentheses unless exact), identifier …, role …, description “…”; "the query" when none is.
    /// `index` and `within` are never described.
    static std::string describe(const model::ElementQuery& query);

    /// The roles a person acts on: button, link, textField, secureTextField, searchField, cell, switchControl,
    /// slider, picker, tab, icon, keyboardKey, notificationBanner.
    static const std::set<model::ElementRole>& actionableRoles();

    /// The roles that take typed text: textField, secureTextField, searchField.
    static const std::set<model::ElementRole>& textEntryRoles();
};

} // namespace pexil::core
