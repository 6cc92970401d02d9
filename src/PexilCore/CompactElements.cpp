#include "PexilCore/CompactElements.h"

#include "PexilCore/TargetResolver.h"
#include "PexilPlatform/Text.h"
#include "PexilPlatform/TextExtras.h"

#include <cmath>

namespace pexil::core {

namespace {

bool kept(const model::UIElement& element, ElementDetail detail, const model::UIElement& root)
{
    switch (detail) {
    case ElementDetail::none:
        return false;
    case ElementDetail::interactive:
        // Actionable first: a notification banner stays even without a label.
        if (TargetResolver::actionableRoles().contains(element.role))
            return true;
        return CompactElements::readableRoles().contains(element.role) && element.label && !element.label->empty();
    case ElementDetail::all:
        return !platform::equalsCanonically(element.id, root.id);
    }
    return false;
}

} // namespace

std::vector<CompactElement> CompactElements::compact(
    const model::ElementSnapshot& snapshot, ElementDetail detail, const std::optional<model::Size>& imageSize)
{
    std::vector<CompactElement> result;
    if (detail == ElementDetail::none)
        return result;
    for (const model::UIElement& element : snapshot.root.flattened())
        if (element.isVisible && kept(element, detail, snapshot.root))
            result.push_back(compactElement(element, snapshot.snapshotID, imageSize));
    return result;
}

CompactElement CompactElements::compactElement(
    const model::UIElement& element, const std::string& snapshotID, const std::optional<model::Size>& imageSize)
{
    CompactElement result;
    result.ref = model::ElementRef { snapshotID, element.id }.description();
    result.role = element.role;
    if (element.label)
        result.text = element.label;
    else if (element.role != model::ElementRole::secureTextField)
        result.text = element.value;
    result.value = shownValue(element);
    result.identifier = element.identifier;
    result.center = element.frame.center();
    if (imageSize)
        result.center = model::Point { std::round(result.center.x * imageSize->width),
            std::round(result.center.y * imageSize->height) };
    result.enabled = element.isEnabled;
    return result;
}

std::optional<std::string> CompactElements::shownValue(const model::UIElement& element)
{
    if (!element.label || element.role == model::ElementRole::secureTextField)
        return std::nullopt;
    if (!element.value || element.value->empty() || platform::equals(*element.value, *element.label))
        return std::nullopt;
    if (element.hint && platform::equals(*element.value, *element.hint))
        return std::nullopt;
    return element.value;
}

const std::set<model::ElementRole>& CompactElements::readableRoles()
{
    using model::ElementRole;
    static const std::set<ElementRole> roles { ElementRole::text, ElementRole::image, ElementRole::alert,
        ElementRole::sheet, ElementRole::navigationBar, ElementRole::notificationBanner };
    return roles;
}

const std::set<OperationID>& CompactElements::screenReads()
{
    static const std::set<OperationID> operations { OperationID::observe, OperationID::screenshot,
        OperationID::getElements, OperationID::findElements, OperationID::waitFor, OperationID::check };
    return operations;
}

} // namespace pexil::core
