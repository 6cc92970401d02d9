#pragma once

// The screen facts a fill decision and the policy context need, read from one element tree.

#include "PexilModel/ElementTree.h"

#include <optional>
#include <string>

namespace pexil::core {

/// The screen facts of a fill. The focused element never carries its value or children.
struct FillScreen {
    std::optional<std::string> foregroundAppID;
    /// 1 for an accessibility tree, 0.5 for one read from pictures.
    double confidence = 0;
    /// The host a browser in front shows in its address bar.
    std::optional<std::string> browserHost;
    std::optional<model::UIElement> focused;

    /// Strips the focused element's value and children, so the facts never hold the field's text.
    FillScreen(std::optional<std::string> foregroundAppID, double confidence, std::optional<std::string> browserHost,
        std::optional<model::UIElement> focused);
};

class TreeFillContextReader {
public:
    /// The facts of `snapshot`; reads nothing else and cannot fail.
    static FillScreen screen(const model::ElementSnapshot& snapshot);
};

} // namespace pexil::core
