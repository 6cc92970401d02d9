#pragma once

// The flat list of short element descriptions that observations, actions and waits hand to callers in place of a
// whole element tree; each entry carries a reference the caller can send back as a target.

#include "PexilCore/Actor.h"
#include "PexilCore/Observation.h"
#include "PexilModel/ElementTree.h"
#include "PexilModel/Geometry.h"

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace pexil::core {

/// Pure functions that turn elements into `CompactElement`s, with the fixed role and operation sets that go
/// with them.
struct CompactElements {
    CompactElements() = delete;

    /// The compact elements of `snapshot` at `detail`, in the order of the root's `flattened()` list, visible
    /// elements only: `none` gives none; `interactive` keeps actionable roles, and readable roles that carry a
    /// non-empty label; `all` keeps every element but the root. With `imageSize` the centres are whole pixels of
    /// that picture.
    static std::vector<CompactElement> compact(
        const model::ElementSnapshot& snapshot, ElementDetail detail, const std::optional<model::Size>& imageSize);

    /// One element of the snapshot `snapshotID` in compact form. Its text is the label (even an empty one), else
    /// the value unless it is a secure text field; its centre is the frame's, scaled to `imageSize` and rounded
    /// (halves away from zero) when a picture size is given, else in fractions of the screen.
    static CompactElement compactElement(
        const model::UIElement& element, const std::string& snapshotID, const std::optional<model::Size>& imageSize);

    /// The value worth showing beside the label: present only when the element has a label, is no secure text
    /// field, and its value is non-empty and differs from both its label and its hint.
    static std::optional<std::string> shownValue(const model::UIElement& element);

    /// Roles kept at the interactive detail when they carry a label: text, image, alert, sheet, navigationBar,
    /// notificationBanner.
    static const std::set<model::ElementRole>& readableRoles();

    /// The operations that count as a look at the screen: observe, screenshot, getElements, findElements,
    /// waitFor, check.
    static const std::set<OperationID>& screenReads();
};

} // namespace pexil::core
