#pragma once

#include "PexilADB/UIHierarchy.h"
#include "PexilModel/ElementTree.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace pexil::driverandroid {

/// Maps a parsed UI dump to the system's element tree with normalized frames.
namespace AndroidElements {

/// The "screen" root holding every kept root; `width` and `height` are the screen in device pixels (at least 1).
model::UIElement tree(const adb::UIHierarchy& hierarchy, std::int64_t width, std::int64_t height, bool visibleOnly);
model::ElementRole role(const adb::AndroidNode& node, std::optional<model::ElementRole> parentRole, bool inKeyboard);
std::pair<std::optional<std::string>, std::optional<std::string>> labelAndValue(
    const adb::AndroidNode& node, model::ElementRole role);

} // namespace AndroidElements

} // namespace pexil::driverandroid
