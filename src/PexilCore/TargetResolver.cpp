#include "PexilCore/TargetResolver.h"

#include "PexilModel/PexilError.h"

#include "PexilPlatform/Regex.h"
#include "PexilPlatform/Text.h"
#include "PexilPlatform/TextExtras.h"

#include <optional>
#include <stdexcept>

namespace pexil::core {

namespace {

// Without regard to case, diacritics and width, with no locale; then whitespace runs become one space and the
// ends are trimmed, so spacing never decides a match.
std::string folded(std::string_view text)
{
    const std::string foldedText
        = platform::fold(platform::foldWidth(text), { .caseInsensitive = true, .diacriticInsensitive = true });
    std::string joined;
    for (const std::string& piece : platform::splitAtWhitespace(foldedText)) {
        if (!joined.empty())
            joined += ' ';
        joined += piece;
    }
    return joined;
}

model::PexilError invalidExpression(std::string_view expression, std::string_view what)
{
    return model::PexilError(model::PexilErrorCode::invalidRequest,
        "\"" + std::string(expression) + "\" " + std::string(what), false, std::nullopt, {});
}

// One query text is compared with every candidate's texts in turn, so the last expression is kept compiled.
const platform::Regex& compiled(std::string_view expression)
{
    thread_local std::optional<platform::Regex> last;
    if (last && last->pattern() == expression)
        return *last;
    auto result = platform::Regex::compile(expression);
    if (!result.ok())
        throw invalidExpression(expression, "is not a valid regular expression");
    last = std::move(result).value();
    return *last;
}

} // namespace

bool TargetResolver::matches(std::string_view elementText, std::string_view queryText, model::TextMatch mode)
{
    switch (mode) {
    case model::TextMatch::exact:
        return platform::equals(elementText, queryText);
    case model::TextMatch::contains:
        return platform::contains(folded(elementText), folded(queryText));
    case model::TextMatch::caseInsensitive:
        return folded(elementText) == folded(queryText);
    case model::TextMatch::regex: {
        const auto found = compiled(queryText).containsMatch(elementText);
        // A runaway expression is stopped by the engine's time limit; that too is the caller's expression.
        if (!found.ok())
            throw invalidExpression(queryText, "could not be matched: " + found.error().message);
        return *found;
    }
    }
    throw std::logic_error("TargetResolver::matches: unknown TextMatch");
}

std::vector<std::string> TargetResolver::texts(const model::UIElement& element)
{
    std::vector<std::string> result;
    if (element.label && !element.label->empty())
        result.push_back(*element.label);
    if (element.value && !element.value->empty() && element.role != model::ElementRole::secureTextField)
        result.push_back(*element.value);
    return result;
}

bool TargetResolver::textMatches(const model::UIElement& element, std::string_view queryText, model::TextMatch mode)
{
    for (const std::string& text : texts(element))
        if (matches(text, queryText, mode))
            return true;
    return false;
}

std::string TargetResolver::describe(const model::ElementQuery& query)
{
    std::vector<std::string> parts;
    if (query.text) {
        std::string part = "text \u201C" + *query.text + "\u201D";
        if (query.match != model::TextMatch::exact)
            part += " (" + std::string(rawValue(query.match)) + ")";
        parts.push_back(std::move(part));
    }
    if (query.identifier)
        parts.push_back("identifier " + *query.identifier);
    if (query.role)
        parts.push_back("role " + std::string(rawValue(*query.role)));
    if (query.description)
        parts.push_back("description \u201C" + *query.description + "\u201D");
    if (parts.empty())
        return "the query";
    std::string joined;
    for (const std::string& part : parts) {
        if (!joined.empty())
            joined += ", ";
        joined += part;
    }
    return joined;
}

const std::set<model::ElementRole>& TargetResolver::actionableRoles()
{
    using model::ElementRole;
    static const std::set<ElementRole> roles { ElementRole::button, ElementRole::link, ElementRole::textField,
        ElementRole::secureTextField, ElementRole::searchField, ElementRole::cell, ElementRole::switchControl,
        ElementRole::slider, ElementRole::picker, ElementRole::tab, ElementRole::icon, ElementRole::keyboardKey,
        ElementRole::notificationBanner };
    return roles;
}

const std::set<model::ElementRole>& TargetResolver::textEntryRoles()
{
    using model::ElementRole;
    static const std::set<ElementRole> roles { ElementRole::textField, ElementRole::secureTextField,
        ElementRole::searchField };
    return roles;
}

} // namespace pexil::core
