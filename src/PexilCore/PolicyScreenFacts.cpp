#include "PexilCore/PolicyScreenFacts.h"

#include "PexilCore/PolicyGate.h"
#include "PexilCore/TreeFillContextReader.h"
#include "PexilCore/Typing.h"
#include "PexilPlatform/Regex.h"

#include <algorithm>
#include <array>
#include <utility>

namespace pexil::core {

using model::ElementRole;
using model::UIElement;

namespace {

/// The subtree of `element` in tree order, `element` first; the pointers point into `element`.
std::vector<const UIElement*> treeOrder(const UIElement& element)
{
    std::vector<const UIElement*> order;
    std::vector<const UIElement*> pending { &element };
    while (!pending.empty()) {
        const UIElement* next = pending.back();
        pending.pop_back();
        order.push_back(next);
        for (const UIElement& child : next->children)
            pending.push_back(&child);
    }
    return order;
}

bool nonEmpty(const std::optional<std::string>& text)
{
    return text && !text->empty();
}

/// The word "search" in any case at the start or after a non-letter, or "Search" right after a lowercase
/// letter (appSearchBox).
bool saysSearch(const std::string& text)
{
    static const platform::Regex pattern
        = platform::Regex::compile(R"((?:^|[^\p{L}])(?i:search)|\p{Ll}Search)").value();
    const auto found = pattern.containsMatch(text);
    // The fixed pattern cannot fail on screen texts short of ICU's step limit; such a text is no search field.
    return found.ok() && found.value();
}

/// `label` with the text-label search over `searched` (the descendants, or the whole subtree).
std::optional<std::string> nameAmong(const UIElement& element, const std::vector<const UIElement*>& searched)
{
    std::optional<std::string> textLabel;
    for (const UIElement* candidate : searched) {
        if (candidate->role == ElementRole::text && candidate->isVisible && nonEmpty(candidate->label)) {
            textLabel = candidate->label;
            break;
        }
    }
    const std::array<const std::optional<std::string>*, 3> names { &element.label, &textLabel, &element.identifier };
    for (const auto* text : names)
        if (nonEmpty(*text))
            return *text;
    return std::nullopt;
}

/// Same result as `label`; the title reads it this way.
std::optional<std::string> name(const UIElement& element)
{
    return nameAmong(element, treeOrder(element));
}

std::optional<std::string> frontApp(const model::ElementSnapshot& snapshot)
{
    return snapshot.foregroundAppID ? snapshot.foregroundAppID : snapshot.root.appID;
}

bool systemBoxInFront(const model::ElementSnapshot& snapshot)
{
    const auto app = frontApp(snapshot);
    return app && SystemBoxApps::all().contains(*app);
}

} // namespace

std::optional<std::vector<const UIElement*>> PolicyScreen::ancestors(std::string_view id, const UIElement& element)
{
    // Depth first in pre-order; the stack holds the path from `element` to the element being looked at, each entry
    // with the next of its children to visit.
    if (element.id == id)
        return std::vector<const UIElement*> {};
    std::vector<std::pair<const UIElement*, std::size_t>> path { { &element, 0 } };
    while (!path.empty()) {
        auto& [parent, next] = path.back();
        if (next == parent->children.size()) {
            path.pop_back();
            continue;
        }
        const UIElement& child = parent->children[next++];
        if (child.id == id) {
            std::vector<const UIElement*> chain;
            chain.reserve(path.size());
            for (const auto& step : path)
                chain.push_back(step.first);
            return chain;
        }
        if (!child.children.empty())
            path.emplace_back(&child, 0);
    }
    return std::nullopt;
}

ElementRole PolicyScreen::role(const UIElement& element, const std::optional<model::ElementSnapshot>& snapshot)
{
    if (element.role == ElementRole::tab)
        return ElementRole::tab;
    if (snapshot) {
        if (const auto chain = ancestors(element.id, snapshot->root)) {
            for (const UIElement* ancestor : *chain)
                if (ancestor->role == ElementRole::tab || ancestor->role == ElementRole::tabBar)
                    return ElementRole::tab;
        }
    }
    if (element.role != ElementRole::textField)
        return element.role;
    for (const auto* text : { &element.label, &element.hint, &element.identifier })
        if (*text && saysSearch(**text))
            return ElementRole::searchField;
    return ElementRole::textField;
}

std::optional<std::string> PolicyScreen::label(const UIElement& element)
{
    auto descendants = treeOrder(element);
    descendants.erase(descendants.begin());
    return nameAmong(element, descendants);
}

std::optional<std::string> PolicyScreen::title(const model::ElementSnapshot& snapshot)
{
    if (systemBoxInFront(snapshot))
        return std::nullopt;
    std::vector<const UIElement*> visible;
    for (const UIElement* element : treeOrder(snapshot.root))
        if (element->isVisible)
            visible.push_back(element);
    for (const ElementRole role : { ElementRole::alert, ElementRole::sheet, ElementRole::navigationBar }) {
        std::vector<const UIElement*> withRole;
        for (const UIElement* element : visible)
            if (element->role == role)
                withRole.push_back(element);
        // The navigation bar met last is the innermost one on screen.
        if (role == ElementRole::navigationBar)
            std::reverse(withRole.begin(), withRole.end());
        for (const UIElement* element : withRole)
            if (auto found = name(*element))
                return found;
    }
    return std::nullopt;
}

std::vector<std::string> PolicyScreen::text(const UIElement& element)
{
    std::vector<std::string> result;
    std::set<std::string> seen;
    for (const UIElement* next : treeOrder(element)) {
        if (!next->isVisible || next->role == ElementRole::keyboardKey)
            continue;
        // A password box's value is never a screen text; its label is.
        std::array<const std::optional<std::string>*, 2> candidates { &next->label,
            next->role == ElementRole::secureTextField ? nullptr : &next->value };
        for (const auto* candidate : candidates) {
            if (!candidate || !nonEmpty(*candidate) || !seen.insert(**candidate).second)
                continue;
            result.push_back(**candidate);
            if (result.size() == maximumTexts)
                return result;
        }
    }
    return result;
}

std::optional<std::string> PolicyScreen::appName(const std::optional<model::ElementSnapshot>& snapshot)
{
    if (!snapshot || snapshot->root.role != ElementRole::application || systemBoxInFront(*snapshot))
        return std::nullopt;
    if (nonEmpty(snapshot->root.label))
        return snapshot->root.label;
    return std::nullopt;
}

const std::set<std::string>& SystemBoxApps::authentication()
{
    static const std::set<std::string> apps { "com.apple.CoreAuthUI", "com.apple.LocalAuthenticationUIService" };
    return apps;
}

const std::set<std::string>& SystemBoxApps::permission()
{
    static const std::set<std::string> apps { "com.google.android.permissioncontroller",
        "com.android.permissioncontroller" };
    return apps;
}

const std::set<std::string>& SystemBoxApps::all()
{
    static const std::set<std::string> apps = [] {
        std::set<std::string> all { "com.apple.springboard", "com.android.systemui" };
        all.insert(authentication().begin(), authentication().end());
        all.insert(permission().begin(), permission().end());
        return all;
    }();
    return apps;
}

void PolicyContext::read(const std::optional<model::ElementSnapshot>& snapshot)
{
    if (!snapshot)
        return;
    if (!targetRole && action) {
        const auto* typing = action->getIf<model::Action::TypeText>();
        if (action->is<model::Action::KeyPress>() || (typing && !typing->into)) {
            if (const auto focused = Typing::focusedField(snapshot->root))
                targetRole = PolicyScreen::role(*focused, snapshot);
        }
    }
    screenTitle = PolicyScreen::title(*snapshot);
    screenText = PolicyScreen::text(snapshot->root);
    browserDomain = TreeFillContextReader::screen(*snapshot).browserHost;
}

} // namespace pexil::core
