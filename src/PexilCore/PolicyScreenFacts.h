#pragma once

// The screen facts the safety policy decides on, read from element trees rather than pictures so that the same
// screen always gives the same facts.
//
// Tree order here is that of a stack walk which pushes each element's children in their stored order: an element
// comes first, then the subtree of its last child, then that of the one before it, and so on.

#include "PexilModel/ElementTree.h"

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace pexil::core {

/// Pure functions over element trees; none fails.
class PolicyScreen {
public:
    PolicyScreen() = delete;

    /// The role the policy uses for a target element: `tab` for a tab or anything inside a tab or tab bar of
    /// `snapshot`; `searchField` for a text field whose label, hint or identifier says search; else its own role.
    static model::ElementRole role(
        const model::UIElement& element, const std::optional<model::ElementSnapshot>& snapshot);
    /// The name the policy refers to an element by: its own label, else the label of its first visible `text`
    /// descendant, else its identifier; empty texts are passed over.
    static std::optional<std::string> label(const model::UIElement& element);
    /// The screen's title: the name of the first named visible alert, else sheet, else the last named visible
    /// navigation bar; absent in front of a system box.
    static std::optional<std::string> title(const model::ElementSnapshot& snapshot);
    /// The distinct non-empty labels and values of the visible elements, keyboard keys and password values left
    /// out, at most 200.
    static std::vector<std::string> text(const model::UIElement& element);
    /// The front app's display name: the root's label when the root is an application and no system box is in
    /// front.
    static std::optional<std::string> appName(const std::optional<model::ElementSnapshot>& snapshot);
    /// The elements from `element` down to the parent of the first element (in pre-order) with id `id`; empty when
    /// `element` itself has it, nullopt when none has. The entries point into `element`'s tree: nothing is copied,
    /// and the tree is walked once, without recursion.
    static std::optional<std::vector<const model::UIElement*>> ancestors(
        std::string_view id, const model::UIElement& element);

    /// The most texts `text` returns.
    static constexpr std::size_t maximumTexts = 200;
};

/// App ids whose windows are system boxes, in front of which no screen title or app name is reported. Membership
/// is exact text equality.
class SystemBoxApps {
public:
    SystemBoxApps() = delete;

    /// Operating-system authentication dialogs.
    static const std::set<std::string>& authentication();
    /// Permission dialogs.
    static const std::set<std::string>& permission();
    /// The two sets above plus the home screen and the system interface.
    static const std::set<std::string>& all();
};

} // namespace pexil::core
