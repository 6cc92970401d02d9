#include "PexilModel/ElementTree.h"

#include "PexilPlatform/TextExtras.h"

namespace pexil::model {

std::vector<UIElement> UIElement::flattened() const
{
    std::vector<UIElement> result;
    std::vector<const UIElement*> pending { this };
    while (!pending.empty()) {
        const UIElement* element = pending.back();
        pending.pop_back();
        result.push_back(*element);
        for (auto child = element->children.rbegin(); child != element->children.rend(); ++child)
            pending.push_back(&*child);
    }
    return result;
}

const UIElement* UIElement::elementWithID(std::string_view wanted) const&
{
    // Canonically equivalent ids are the same id.
    return first([wanted](const UIElement& element) { return platform::equalsCanonically(element.id, wanted); });
}

void to_json(platform::JSON& json, const UIElement& element)
{
    platform::encodeFields(json, element);
}

void from_json(const platform::JSON& json, UIElement& element)
{
    platform::decodeFields(platform::JSONReader(json), element);
}

ElementSnapshot::ElementSnapshot(std::string snapshotID, HostTime capturedAt, TreeSource source, DisplayInfo display,
    std::optional<std::string> foregroundAppID, const UIElement& root)
    : snapshotID(std::move(snapshotID))
    , capturedAt(capturedAt)
    , source(source)
    , display(std::move(display))
    , foregroundAppID(std::move(foregroundAppID))
    , root(root.maskingSecrets())
{
}

void to_json(platform::JSON& json, const ElementSnapshot& snapshot)
{
    platform::encodeFields(json, snapshot);
}

void from_json(const platform::JSON& json, ElementSnapshot& snapshot)
{
    platform::decodeFields(platform::JSONReader(json), snapshot);
}

void to_json(platform::JSON& json, const ScreenApps& apps)
{
    platform::encodeFields(json, apps);
}

void from_json(const platform::JSON& json, ScreenApps& apps)
{
    platform::decodeFields(platform::JSONReader(json), apps);
}

std::string ElementRef::description() const
{
    return elementID + "@" + snapshotID;
}

std::optional<ElementRef> ElementRef::parse(std::string_view text)
{
    const auto at = text.find('@');
    if (at == std::string_view::npos || text.find('@', at + 1) != std::string_view::npos)
        return std::nullopt;
    const std::string_view elementID = text.substr(0, at);
    const std::string_view snapshotID = text.substr(at + 1);
    if (elementID.empty() || snapshotID.empty())
        return std::nullopt;
    return ElementRef { std::string(snapshotID), std::string(elementID) };
}

void to_json(platform::JSON& json, const ElementRef& ref)
{
    platform::encodeFields(json, ref);
}

void from_json(const platform::JSON& json, ElementRef& ref)
{
    platform::decodeFields(platform::JSONReader(json), ref);
}

} // namespace pexil::model
