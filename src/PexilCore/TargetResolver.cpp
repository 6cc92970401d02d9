#include "PexilCore/TargetResolver.h"

#include "PexilCore/NumberText.h"

#include "PexilModel/PexilError.h"

#include "PexilPlatform/Regex.h"
#include "PexilPlatform/Text.h"
#include "PexilPlatform/TextExtras.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <stdexcept>
#include <unordered_map>

namespace pexil::core {

namespace {

bool isASCII(std::string_view text)
{
    for (const char c : text)
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    return true;
}

bool isASCIISpace(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// ASCII has nothing to fold but case, so the common texts skip the Unicode machinery.
std::string foldedASCII(std::string_view text)
{
    std::string result;
    result.reserve(text.size());
    bool pendingSpace = false;
    for (const char c : text) {
        if (isASCIISpace(c)) {
            pendingSpace = !result.empty();
            continue;
        }
        if (pendingSpace)
            result += ' ';
        pendingSpace = false;
        result += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    return result;
}

// The characters of a folded text that are letters or numbers, each as its own text; `keepOthers` keeps an empty
// entry where a separator stood, so callers can split at them.
std::vector<std::string> alphanumericCharacters(std::string_view foldedText, bool keepSeparators)
{
    std::vector<std::string> result;
    if (isASCII(foldedText)) {
        for (const char c : foldedText) {
            const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
            if (alnum)
                result.emplace_back(1, c);
            else if (keepSeparators)
                result.emplace_back();
        }
        return result;
    }
    for (const std::u32string& cluster : platform::graphemeClusterScalars(foldedText)) {
        if (!cluster.empty() && platform::isLetterOrNumber(cluster.front()))
            result.push_back(platform::utf8(cluster));
        else if (keepSeparators)
            result.emplace_back();
    }
    return result;
}

// The words of a text: its folded form split at every character that is neither a letter nor a number.
std::vector<std::string> words(std::string_view text)
{
    std::vector<std::string> result;
    std::string current;
    for (std::string& character : alphanumericCharacters(TargetResolver::folded(text), true)) {
        if (character.empty()) {
            if (!current.empty())
                result.push_back(std::move(current));
            current.clear();
        } else {
            current += character;
        }
    }
    if (!current.empty())
        result.push_back(std::move(current));
    return result;
}

const std::map<std::string, std::set<model::ElementRole>, std::less<>>& roleWords()
{
    using model::ElementRole;
    static const std::set<ElementRole> entry { ElementRole::textField, ElementRole::secureTextField,
        ElementRole::searchField };
    static const std::map<std::string, std::set<ElementRole>, std::less<>> table { { "button",
                                                                                       { ElementRole::button } },
        { "link", { ElementRole::link } }, { "field", entry }, { "input", entry }, { "box", entry },
        { "switch", { ElementRole::switchControl } }, { "toggle", { ElementRole::switchControl } },
        { "tab", { ElementRole::tab } }, { "icon", { ElementRole::icon } }, { "image", { ElementRole::image } },
        { "cell", { ElementRole::cell } }, { "row", { ElementRole::cell } }, { "slider", { ElementRole::slider } },
        { "picker", { ElementRole::picker } }, { "banner", { ElementRole::notificationBanner } } };
    return table;
}

const std::set<std::string, std::less<>>& stopWords()
{
    static const std::set<std::string, std::less<>> words { "the", "a", "an", "on", "in", "of", "at", "to", "with",
        "for", "and", "that", "says", "saying", "labeled", "labelled", "called", "named", "which", "is", "it", "this",
        "tap", "press", "click", "select" };
    return words;
}

bool sameText(const std::optional<std::string>& a, const std::optional<std::string>& b)
{
    if (!a || !b)
        return !a && !b;
    return platform::equalsCanonically(*a, *b);
}

// Pre-order over a subtree without copying it; the pointers stay valid as long as the tree does.
std::vector<const model::UIElement*> walk(const model::UIElement& root)
{
    std::vector<const model::UIElement*> result;
    std::vector<const model::UIElement*> pending { &root };
    while (!pending.empty()) {
        const model::UIElement* element = pending.back();
        pending.pop_back();
        result.push_back(element);
        for (auto child = element->children.rbegin(); child != element->children.rend(); ++child)
            pending.push_back(&*child);
    }
    return result;
}

using Candidates = std::vector<const model::UIElement*>;

void sortInReadingOrder(Candidates& candidates)
{
    std::stable_sort(candidates.begin(), candidates.end(), [](const model::UIElement* a, const model::UIElement* b) {
        const double dy = a->frame.origin.y - b->frame.origin.y;
        if (std::fabs(dy) > 0.005)
            return dy < 0;
        return a->frame.origin.x < b->frame.origin.x;
    });
}

Candidates ranked(std::string_view description, const Candidates& candidates)
{
    std::vector<std::pair<double, const model::UIElement*>> scored;
    for (const model::UIElement* candidate : candidates)
        if (const auto score = TargetResolver::descriptionScore(description, *candidate))
            scored.emplace_back(*score, candidate);
    std::stable_sort(scored.begin(), scored.end(), [](const auto& a, const auto& b) {
        if (a.first != b.first)
            return a.first > b.first;
        const double dy = a.second->frame.origin.y - b.second->frame.origin.y;
        if (std::fabs(dy) > 0.005)
            return dy < 0;
        return a.second->frame.origin.x < b.second->frame.origin.x;
    });
    Candidates result;
    result.reserve(scored.size());
    for (const auto& [score, element] : scored)
        result.push_back(element);
    return result;
}

Candidates byText(
    std::string_view text, model::TextMatch match, const Candidates& candidates, TargetResolver::Mode mode)
{
    Candidates result;
    for (const model::UIElement* candidate : candidates)
        if (TargetResolver::textMatches(*candidate, text, match))
            result.push_back(candidate);
    if (!result.empty() || mode == TargetResolver::Mode::strict || match != model::TextMatch::exact)
        return result;

    for (const model::UIElement* candidate : candidates)
        if (candidate->identifier && platform::equalsCanonically(*candidate->identifier, text))
            result.push_back(candidate);
    if (!result.empty())
        return result;

    const std::string wanted = TargetResolver::folded(text);
    for (const model::UIElement* candidate : candidates)
        for (const std::string& own : TargetResolver::texts(*candidate))
            if (TargetResolver::folded(own).find(wanted) != std::string::npos) {
                result.push_back(candidate);
                break;
            }
    if (!result.empty())
        return result;

    for (const model::UIElement* candidate : candidates)
        for (const std::string& own : TargetResolver::texts(*candidate))
            if (TargetResolver::similarity(own, text) >= 0.8) {
                result.push_back(candidate);
                break;
            }
    return result;
}

std::string candidateText(const model::UIElement& element, const model::ElementSnapshot& snapshot)
{
    const std::string name = element.label ? *element.label : element.identifier.value_or("");
    return model::ElementRef { snapshot.snapshotID, element.id }.description() + " "
        + std::string(rawValue(element.role)) + " \u201C" + name + "\u201D";
}

// The innermost of candidates that are all nested around one element, or nothing.
const model::UIElement* sameSpot(const std::vector<const model::UIElement*>& candidates)
{
    std::set<std::string, std::less<>> ids;
    for (const model::UIElement* candidate : candidates)
        ids.insert(candidate->id);
    const model::UIElement* leaf = nullptr;
    for (const model::UIElement* candidate : candidates) {
        std::size_t inside = 0;
        for (const model::UIElement* element : walk(*candidate))
            if (ids.contains(element->id))
                ++inside;
        if (inside != 1)
            continue;
        if (leaf)
            return nullptr;
        leaf = candidate;
    }
    if (!leaf)
        return nullptr;
    for (const model::UIElement* candidate : candidates)
        if (candidate->id != leaf->id && !candidate->elementWithID(leaf->id))
            return nullptr;
    return leaf;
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

std::string TargetResolver::folded(std::string_view text)
{
    if (isASCII(text))
        return foldedASCII(text);
    // Unicode folding is costly and the same screen texts are folded again for every query, so each thread
    // remembers its recent results; the memory is dropped whole when it grows large.
    thread_local std::unordered_map<std::string, std::string> remembered;
    if (const auto found = remembered.find(std::string(text)); found != remembered.end())
        return found->second;
    const std::string foldedText
        = platform::fold(platform::foldWidth(text), { .caseInsensitive = true, .diacriticInsensitive = true });
    std::string joined;
    for (const std::string& piece : platform::splitAtWhitespace(foldedText)) {
        if (!joined.empty())
            joined += ' ';
        joined += piece;
    }
    if (remembered.size() >= 20000)
        remembered.clear();
    remembered.emplace(std::string(text), joined);
    return joined;
}

bool TargetResolver::matches(std::string_view elementText, std::string_view queryText, model::TextMatch mode)
{
    switch (mode) {
    case model::TextMatch::exact:
        return platform::equalsCanonically(elementText, queryText);
    case model::TextMatch::contains:
        return folded(elementText).find(folded(queryText)) != std::string::npos;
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
    // The same texts as `texts`, without copying them.
    if (element.label && !element.label->empty() && matches(*element.label, queryText, mode))
        return true;
    return element.value && !element.value->empty() && element.role != model::ElementRole::secureTextField
        && matches(*element.value, queryText, mode);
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

double TargetResolver::similarity(std::string_view a, std::string_view b)
{
    const std::vector<std::string> first = alphanumericCharacters(folded(a), false);
    const std::vector<std::string> second = alphanumericCharacters(folded(b), false);
    if (first.empty())
        return second.empty() ? 1 : 0;
    if (second.empty())
        return 0;
    // One row of the edit-distance table at a time.
    std::vector<std::size_t> row(second.size() + 1);
    for (std::size_t j = 0; j <= second.size(); ++j)
        row[j] = j;
    for (std::size_t i = 1; i <= first.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= second.size(); ++j) {
            const std::size_t above = row[j];
            const std::size_t substitution = diagonal + (first[i - 1] == second[j - 1] ? 0 : 1);
            row[j] = std::min({ above + 1, row[j - 1] + 1, substitution });
            diagonal = above;
        }
    }
    const double longer = static_cast<double>(std::max(first.size(), second.size()));
    return 1 - static_cast<double>(row[second.size()]) / longer;
}

std::optional<double> TargetResolver::descriptionScore(std::string_view description, const model::UIElement& element)
{
    std::set<model::ElementRole> wantedRoles;
    std::vector<std::string> content;
    for (std::string& word : words(description)) {
        const auto roles = roleWords().find(word);
        if (roles != roleWords().end())
            wantedRoles.insert(roles->second.begin(), roles->second.end());
        else if (!stopWords().contains(word))
            content.push_back(std::move(word));
    }
    if (content.empty() && wantedRoles.empty())
        return std::nullopt;
    const double roleBonus = wantedRoles.contains(element.role) ? 0.25 : 0;
    if (content.empty())
        return roleBonus > 0 ? std::optional<double>(0.25) : std::nullopt;

    std::set<std::string, std::less<>> elementWords;
    const auto add = [&](const std::optional<std::string>& text) {
        if (text)
            for (std::string& word : words(*text))
                elementWords.insert(std::move(word));
    };
    add(element.label);
    add(element.identifier);
    add(element.hint);
    if (element.role != model::ElementRole::secureTextField)
        add(element.value);

    std::size_t matched = 0;
    for (const std::string& word : content) {
        if (elementWords.contains(word)) {
            ++matched;
            continue;
        }
        for (const std::string& own : elementWords)
            if (similarity(own, word) >= 0.85) {
                ++matched;
                break;
            }
    }
    const double coverage = static_cast<double>(matched) / static_cast<double>(content.size());
    if (coverage < 0.5)
        return std::nullopt;
    std::size_t extra = 0;
    const std::set<std::string, std::less<>> contentSet(content.begin(), content.end());
    for (const std::string& own : elementWords)
        if (!contentSet.contains(own))
            ++extra;
    return roleBonus + coverage - 0.01 * static_cast<double>(extra);
}

std::vector<model::UIElement> TargetResolver::matches(
    const model::ElementQuery& query, const model::ElementSnapshot& snapshot, Mode mode)
{
    const model::UIElement* scope = &snapshot.root;
    if (query.within) {
        const model::UIElement* found = query.within->snapshotID == snapshot.snapshotID
            ? snapshot.root.elementWithID(query.within->elementID)
            : nullptr;
        if (!found)
            throw model::PexilError(model::PexilErrorCode::staleElement,
                query.within->description() + " is not in snapshot " + snapshot.snapshotID, false, std::nullopt);
        scope = found;
    }
    if (!query.text && !query.identifier && !query.role && !query.description)
        throw model::PexilError(model::PexilErrorCode::invalidRequest,
            "an element query needs text, identifier, role or description", false, std::nullopt);

    Candidates candidates;
    for (const model::UIElement* element : walk(*scope)) {
        if (!element->isVisible || (query.role && element->role != *query.role))
            continue;
        if (query.identifier
            && !(element->identifier && platform::equalsCanonically(*element->identifier, *query.identifier)))
            continue;
        candidates.push_back(element);
    }

    Candidates result;
    if (query.text) {
        // A pattern that does not compile is refused even when no candidate has a text to try it on.
        if (query.match == model::TextMatch::regex)
            compiled(*query.text);
        result = byText(*query.text, query.match, candidates, mode);
        if (query.description)
            result = ranked(*query.description, result);
        else
            sortInReadingOrder(result);
    } else if (query.description) {
        result = ranked(*query.description, candidates);
    } else {
        result = std::move(candidates);
        sortInReadingOrder(result);
    }
    std::vector<model::UIElement> elements;
    elements.reserve(result.size());
    for (const model::UIElement* element : result)
        elements.push_back(*element);
    return elements;
}

model::UIElement TargetResolver::choose(const std::vector<model::UIElement>& candidates,
    const model::ElementQuery& query, const model::ElementSnapshot& snapshot)
{
    if (query.index) {
        const std::int64_t index = *query.index;
        if (index < 0 || static_cast<std::uint64_t>(index) >= candidates.size())
            throw model::PexilError(model::PexilErrorCode::targetNotFound,
                describe(query) + " matched " + std::to_string(candidates.size()) + " element(s); index "
                    + std::to_string(index) + " is out of range",
                false, std::nullopt);
        return candidates[static_cast<std::size_t>(index)];
    }
    if (candidates.empty())
        throw model::PexilError(
            model::PexilErrorCode::targetNotFound, "no visible element matches " + describe(query), true, std::nullopt);
    if (candidates.size() == 1)
        return candidates.front();
    if (query.description) {
        const auto first = descriptionScore(*query.description, candidates[0]);
        const auto second = descriptionScore(*query.description, candidates[1]);
        if (first && second && *first - *second > 0.001)
            return candidates.front();
    }
    std::vector<const model::UIElement*> shortlist;
    for (const model::UIElement& candidate : candidates)
        if (actionableRoles().contains(candidate.role))
            shortlist.push_back(&candidate);
    if (shortlist.empty())
        for (const model::UIElement& candidate : candidates)
            shortlist.push_back(&candidate);
    if (shortlist.size() == 1)
        return *shortlist.front();
    if (const model::UIElement* inner = sameSpot(shortlist))
        return *inner;

    std::string listed;
    for (std::size_t i = 0; i < shortlist.size() && i < 5; ++i) {
        if (i > 0)
            listed += "; ";
        listed += candidateText(*shortlist[i], snapshot);
    }
    throw model::PexilError(model::PexilErrorCode::targetAmbiguous,
        std::to_string(shortlist.size()) + " elements match " + describe(query) + "; pass index or a ref", false,
        std::nullopt, { { "candidates", listed }, { "count", std::to_string(shortlist.size()) } });
}

std::optional<model::UIElement> TargetResolver::refind(
    const model::UIElement& element, const model::ElementSnapshot& snapshot, bool anyRole)
{
    Candidates visible;
    for (const model::UIElement* candidate : walk(snapshot.root))
        if (candidate->isVisible)
            visible.push_back(candidate);

    for (const model::UIElement* candidate : visible)
        if (platform::equalsCanonically(candidate->id, element.id)) {
            if (candidate->role == element.role && sameText(candidate->label, element.label)
                && sameText(candidate->identifier, element.identifier))
                return *candidate;
            break;
        }

    Candidates found;
    if (anyRole) {
        const auto keyOf = [](const model::UIElement& e) -> std::optional<std::string> {
            const auto& text = e.label ? e.label : e.value;
            if (!text)
                return std::nullopt;
            return platform::lowercased(*text);
        };
        const auto key = keyOf(element);
        if (!key || key->empty())
            return std::nullopt;
        for (const model::UIElement* candidate : visible)
            if (const auto own = keyOf(*candidate); own && platform::equalsCanonically(*own, *key))
                found.push_back(candidate);
    } else if (element.identifier && !element.identifier->empty()) {
        for (const model::UIElement* candidate : visible)
            if (candidate->role == element.role && sameText(candidate->identifier, element.identifier))
                found.push_back(candidate);
        if (found.size() == 1)
            return *found.front();
    } else if (element.label) {
        for (const model::UIElement* candidate : visible)
            if (candidate->role == element.role && sameText(candidate->label, element.label))
                found.push_back(candidate);
    } else {
        return std::nullopt;
    }

    const model::Point centre = element.frame.center();
    const model::UIElement* nearest = nullptr;
    double nearestDistance = 0;
    for (const model::UIElement* candidate : found) {
        const model::Point other = candidate->frame.center();
        const double distance = std::hypot(other.x - centre.x, other.y - centre.y);
        if (distance <= 0.25 && (!nearest || distance < nearestDistance)) {
            nearest = candidate;
            nearestDistance = distance;
        }
    }
    if (!nearest)
        return std::nullopt;
    return *nearest;
}

model::Target TargetResolver::driverTarget(
    const model::UIElement& element, const model::ElementSnapshot& snapshot, const model::Capabilities& caps)
{
    if (caps.elementTargeting && snapshot.source != model::TreeSource::vision)
        return model::Target::element(model::ElementRef { snapshot.snapshotID, element.id });
    return model::Target::point(element.frame.center(), model::CoordinateSpace::normalized());
}

model::Point TargetResolver::normalize(model::Point point, const model::CoordinateSpace& space,
    const model::DisplayInfo& display, const ImageLookup& imageInfo)
{
    model::Point scaled = point;
    std::string spaceName;
    if (space.is<model::CoordinateSpace::Pixels>()) {
        spaceName = "pixels";
        scaled = { point.x / display.pixelSize.width, point.y / display.pixelSize.height };
    } else if (space.is<model::CoordinateSpace::Points>()) {
        spaceName = "points";
        scaled = { point.x / display.pointSize.width, point.y / display.pointSize.height };
    } else if (space.is<model::CoordinateSpace::Normalized>()) {
        spaceName = "normalized";
    } else {
        spaceName = "image";
        const std::string id = space.screenshotID().value_or("");
        const std::optional<ImageFacts> facts = imageInfo ? imageInfo(id) : std::nullopt;
        if (!facts)
            throw model::PexilError(model::PexilErrorCode::invalidRequest,
                "screenshot " + id + " is unknown or older than ten minutes; observe again", false, std::nullopt);
        if (facts->orientation != display.orientation)
            throw model::PexilError(model::PexilErrorCode::staleElement,
                "screenshot " + id + " was taken in " + std::string(rawValue(facts->orientation))
                    + "; the screen is now " + std::string(rawValue(display.orientation)),
                false, std::nullopt);
        scaled = { point.x / facts->size.width, point.y / facts->size.height };
    }
    const auto inside = [](double v) { return std::isfinite(v) && v >= 0 && v <= 1; };
    if (!inside(scaled.x) || !inside(scaled.y))
        throw model::PexilError(model::PexilErrorCode::invalidRequest,
            "point (" + numberText(point.x) + ", " + numberText(point.y) + ") in " + spaceName
                + " space is outside the screen",
            false, std::nullopt);
    return scaled;
}

} // namespace pexil::core
