#include "PexilCore/Typing.h"

#include <vector>

namespace pexil::core {

namespace {

bool isTextEntry(model::ElementRole role)
{
    return role == model::ElementRole::textField || role == model::ElementRole::secureTextField
        || role == model::ElementRole::searchField;
}

} // namespace

std::optional<model::UIElement> Typing::focusedField(const model::UIElement& root)
{
    // Children are pushed in stored order, so the last child's subtree is walked first.
    std::vector<const model::UIElement*> pending { &root };
    while (!pending.empty()) {
        const model::UIElement* element = pending.back();
        pending.pop_back();
        if (element->isFocused && isTextEntry(element->role))
            return *element;
        for (const model::UIElement& child : element->children)
            pending.push_back(&child);
    }
    return std::nullopt;
}

} // namespace pexil::core
