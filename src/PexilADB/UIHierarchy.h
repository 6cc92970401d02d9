#pragma once

#include "PexilPlatform/Bytes.h"
#include "PexilPlatform/JSON.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pexil::adb {

/// A rectangle in device pixels; right and bottom are edges.
struct PixelRect {
    std::int64_t left = 0;
    std::int64_t top = 0;
    std::int64_t right = 0;
    std::int64_t bottom = 0;

    /// The rectangle of a uiautomator bounds text such as "[0,0][1080,2400]"; nothing unless it holds four integers.
    static std::optional<PixelRect> fromUIAutomator(std::string_view text);

    std::int64_t width() const { return right - left; }
    std::int64_t height() const { return bottom - top; }

    bool operator==(const PixelRect&) const = default;
};

void to_json(platform::JSON& json, const PixelRect& rect);
void from_json(const platform::JSON& json, PixelRect& rect);

/// One element of a UI dump.
struct AndroidNode {
    enum class Kind { node, window };

    explicit AndroidNode(Kind kind = Kind::node)
        : kind(kind)
    {
    }

    Kind kind;
    std::optional<std::string> className;
    std::optional<std::string> package;
    std::optional<std::string> text;
    std::optional<std::string> contentDescription;
    std::optional<std::string> resourceID;
    std::optional<std::string> hint;
    std::optional<std::string> stateDescription;
    std::optional<PixelRect> bounds;
    bool checkable = false;
    bool checked = false;
    bool clickable = false;
    bool enabled = true;
    bool focusable = false;
    bool focused = false;
    bool scrollable = false;
    bool longClickable = false;
    bool password = false;
    bool selected = false;
    bool editable = false;
    bool visibleToUser = true;
    std::optional<std::string> windowType;
    std::optional<std::string> windowTitle;
    std::vector<AndroidNode> children;

    /// This node and every descendant in pre-order, each with its children left in place.
    std::vector<AndroidNode> flattened() const;

    bool operator==(const AndroidNode&) const = default;
};

std::string_view rawValue(AndroidNode::Kind kind);

/// A whole UI dump: the root's attributes and its top-level elements.
struct UIHierarchy {
    std::optional<int> rotation;
    std::optional<int> width;
    std::optional<int> height;
    std::optional<std::string> foregroundPackage;
    std::vector<AndroidNode> roots;

    /// Elements nested deeper than this are refused: the tree is walked and torn down by recursion.
    static constexpr std::size_t maxDepth = 1024;

    /// ADBError::protocolViolation "no <hierarchy> in the UI dump: ..." or "the UI dump is not valid XML: ...".
    static UIHierarchy parse(const platform::Bytes& dump);
    /// Numeric character references to characters XML forbids become U+FFFD; surrogate pairs are joined.
    static std::string sanitizeCharacterReferences(std::string_view text);

    bool operator==(const UIHierarchy&) const = default;
};

} // namespace pexil::adb
