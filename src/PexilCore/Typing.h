#pragma once

// Typing into the field that has focus.

#include "PexilModel/ElementTree.h"

#include <optional>

namespace pexil::core {

class Typing {
public:
    Typing() = delete;

    /// The first focused text field, password box or search field of the tree, walking each element before the
    /// subtree of its last child, then the one before; nullopt when none has focus.
    static std::optional<model::UIElement> focusedField(const model::UIElement& root);
};

} // namespace pexil::core
