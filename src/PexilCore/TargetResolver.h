#pragma once

// Target resolution: how a query text is compared with the texts of an element.

#include "PexilModel/ElementQuery.h"
#include "PexilModel/ElementTree.h"

#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace pexil::core {

/// Resolves targets against element trees.
class TargetResolver {
public:
    TargetResolver() = delete;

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
