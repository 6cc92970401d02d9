#include "PexilCore/FillLanding.h"

#include "PexilModel/SecretMasking.h"
#include "PexilPlatform/Text.h"

#include <vector>

namespace pexil::core {

namespace {

/// Characters a field shows, as a person counts them; a value that is only the placeholder counts as none.
std::int64_t shownLength(const model::UIElement& field)
{
    if (!field.value || (field.hint && platform::equals(*field.value, *field.hint)))
        return 0;
    return static_cast<std::int64_t>(platform::graphemeCount(*field.value));
}

/// The first element under `root` (root included) for which `predicate` holds, walking a stack onto which each
/// element's children are pushed in their stored order: after a node, its later children's subtrees come before
/// its earlier ones, so of two matching siblings the later one is found.
template <class Predicate>
const model::UIElement* firstInSearchOrder(const model::UIElement& root, Predicate&& predicate)
{
    std::vector<const model::UIElement*> pending { &root };
    while (!pending.empty()) {
        const model::UIElement* element = pending.back();
        pending.pop_back();
        if (predicate(*element))
            return element;
        for (const model::UIElement& child : element->children)
            pending.push_back(&child);
    }
    return nullptr;
}

} // namespace

std::optional<model::UIElement> FillLanding::same(const model::UIElement& earlier, const model::UIElement& root)
{
    // The candidates are the visible elements of the same role, in search order.
    const auto firstCandidate = [&](auto&& predicate) -> std::optional<model::UIElement> {
        const model::UIElement* found = firstInSearchOrder(root, [&](const model::UIElement& element) {
            return element.role == earlier.role && element.isVisible && predicate(element);
        });
        return found ? std::optional(*found) : std::nullopt;
    };

    if (earlier.identifier && !earlier.identifier->empty()) {
        if (auto found = firstCandidate([&](const model::UIElement& candidate) {
                return candidate.identifier && platform::equals(*candidate.identifier, *earlier.identifier);
            }))
            return found;
    }
    if (auto found
        = firstCandidate([&](const model::UIElement& candidate) { return candidate.frame == earlier.frame; }))
        return found;
    return firstCandidate([](const model::UIElement& candidate) { return candidate.isFocused; });
}

std::optional<FillCheck> FillLanding::check(
    const model::UIElement& before, const model::ElementSnapshot& after, std::int64_t typed)
{
    if (after.source != model::TreeSource::accessibility)
        return std::nullopt;
    const auto field = same(before, after.root);
    if (!field || !field->value)
        return std::nullopt;
    // A plain field showing the mask hides what it holds; a secure field's mask characters are its content.
    if (field->role != model::ElementRole::secureTextField && platform::contains(*field->value, model::hiddenText))
        return std::nullopt;
    return shownLength(*field) - shownLength(before) == typed ? FillCheck::landed : FillCheck::notLanded;
}

} // namespace pexil::core
