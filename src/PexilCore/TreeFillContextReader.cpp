#include "PexilCore/TreeFillContextReader.h"

#include <utility>
#include <vector>

namespace pexil::core {

FillScreen::FillScreen(std::optional<std::string> foregroundAppID, double confidence,
    std::optional<std::string> browserHost, std::optional<model::UIElement> focused)
    : foregroundAppID(std::move(foregroundAppID))
    , confidence(confidence)
    , browserHost(std::move(browserHost))
    , focused(std::move(focused))
{
    if (this->focused) {
        this->focused->value.reset();
        this->focused->children.clear();
    }
}

FillScreen TreeFillContextReader::screen(const model::ElementSnapshot& snapshot)
{
    // The first visible focused element, walking each element before the subtree of its last child.
    std::optional<model::UIElement> focused;
    std::vector<const model::UIElement*> pending { &snapshot.root };
    while (!pending.empty() && !focused) {
        const model::UIElement* element = pending.back();
        pending.pop_back();
        if (element->isVisible && element->isFocused)
            focused = *element;
        for (const model::UIElement& child : element->children)
            pending.push_back(&child);
    }
    auto foregroundAppID = snapshot.foregroundAppID ? snapshot.foregroundAppID : snapshot.root.appID;
    const double confidence = snapshot.source == model::TreeSource::accessibility ? 1.0 : 0.5;
    // The browser host needs the known-browser list and the address-bar host rules of the credential vault,
    // which this module does not have yet; until then no host is reported.
    return FillScreen(std::move(foregroundAppID), confidence, std::nullopt, std::move(focused));
}

} // namespace pexil::core
