#pragma once

// Whether a credential typed into a field arrived, told without reading the secret back: only the length of the
// field's text before typing is compared with its length in the tree read after typing.

#include "PexilCore/CredentialFill.h"
#include "PexilModel/ElementTree.h"

#include <cstdint>
#include <optional>

namespace pexil::core {

/// The landing check after a credential fill, as pure functions.
struct FillLanding {
    FillLanding() = delete;

    /// The element of the tree under `root` taken to be the same field as `earlier`: among the visible elements
    /// of the same role, the first with the same non-empty identifier, else the first with exactly the same
    /// frame, else the first focused one; absent when none qualifies. "First" is in the order of a stack walk
    /// that pushes children in their stored order, so a later sibling's subtree comes before an earlier one's.
    static std::optional<model::UIElement> same(const model::UIElement& earlier, const model::UIElement& root);

    /// `landed` when the field found again in `after` grew by exactly `typed` characters (grapheme clusters) from
    /// `before`, `notLanded` when it grew by another number. Absent when the later tree did not come from the
    /// accessibility tree, the field is not found again, it has no value, or a field other than a secure text
    /// field shows the secret mask. A value equal to the field's hint (its placeholder) counts as empty.
    static std::optional<FillCheck> check(
        const model::UIElement& before, const model::ElementSnapshot& after, std::int64_t typed);
};

} // namespace pexil::core
