#include "PexilDriverAndroid/AndroidElements.h"

#include "PexilPlatform/Text.h"

#include <algorithm>

namespace pexil::driverandroid::AndroidElements {

using model::ElementRole;

namespace {

bool endsWith(std::string_view text, std::string_view suffix)
{
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

bool endsWithAny(std::string_view text, std::initializer_list<std::string_view> suffixes)
{
    return std::any_of(suffixes.begin(), suffixes.end(), [&](std::string_view s) { return endsWith(text, s); });
}

struct Screen {
    std::int64_t width;
    std::int64_t height;
};

std::optional<model::UIElement> element(const adb::AndroidNode& node, const Screen& screen,
    std::optional<ElementRole> parentRole, bool parentInKeyboard, bool visibleOnly, int& counter)
{
    const bool isWindow = node.kind == adb::AndroidNode::Kind::window;
    if (visibleOnly && !node.visibleToUser)
        return std::nullopt;
    const adb::PixelRect own = node.bounds.value_or(adb::PixelRect { 0, 0, screen.width, screen.height });
    const adb::PixelRect clipped { std::max<std::int64_t>(own.left, 0), std::max<std::int64_t>(own.top, 0),
        std::min(own.right, screen.width), std::min(own.bottom, screen.height) };
    const bool hasArea = clipped.right - clipped.left >= 1 && clipped.bottom - clipped.top >= 1;
    if (visibleOnly && !isWindow && !hasArea)
        return std::nullopt;
    const bool inKeyboard = parentInKeyboard || node.windowType == "input_method";
    const ElementRole nodeRole = role(node, parentRole, inKeyboard);

    model::UIElement result;
    result.id = "e" + std::to_string(counter++);
    for (const adb::AndroidNode& child : node.children)
        if (auto mapped = element(child, screen, nodeRole, inKeyboard, visibleOnly, counter))
            result.children.push_back(std::move(*mapped));

    const adb::PixelRect used = hasArea ? clipped : adb::PixelRect { own.left, own.top, own.left, own.top };
    const auto W = static_cast<double>(screen.width);
    const auto H = static_cast<double>(screen.height);
    result.frame = model::Rect { { std::clamp(static_cast<double>(used.left) / W, 0.0, 1.0),
                                     std::clamp(static_cast<double>(used.top) / H, 0.0, 1.0) },
        { static_cast<double>(std::max<std::int64_t>(used.right - used.left, 0)) / W,
            static_cast<double>(std::max<std::int64_t>(used.bottom - used.top, 0)) / H } };

    auto [label, value] = labelAndValue(node, nodeRole);
    result.role = nodeRole;
    result.platformRole = isWindow ? std::optional("window:" + node.windowType.value_or("other")) : node.className;
    result.label = std::move(label);
    result.value = std::move(value);
    result.identifier = node.resourceID;
    result.hint = node.hint;
    result.isEnabled = node.enabled;
    result.isSelected = node.selected || node.checked;
    result.isFocused = node.focused;
    result.isVisible = node.visibleToUser && (isWindow || hasArea);
    result.appID = node.package;
    return result;
}

} // namespace

ElementRole role(const adb::AndroidNode& node, std::optional<ElementRole> parentRole, bool inKeyboard)
{
    if (node.kind == adb::AndroidNode::Kind::window)
        return node.windowType == "input_method" ? ElementRole::keyboard : ElementRole::window;
    const std::string className = node.className.value_or("");
    const std::size_t dot = className.rfind('.');
    const std::string_view name
        = dot == std::string::npos ? std::string_view(className) : std::string_view(className).substr(dot + 1);
    if (node.password)
        return ElementRole::secureTextField;
    if (inKeyboard && (node.clickable || node.longClickable))
        return ElementRole::keyboardKey;
    if (node.editable || endsWith(name, "EditText") || endsWith(name, "AutoCompleteTextView")
        || name.find("SearchAutoComplete") != std::string_view::npos)
        return platform::lowercased(className).find("search") != std::string::npos ? ElementRole::searchField
                                                                                   : ElementRole::textField;
    if (endsWithAny(name,
            { "Switch", "SwitchCompat", "SwitchMaterial", "CheckBox", "RadioButton", "ToggleButton",
                "CheckedTextView" }))
        return ElementRole::switchControl;
    if (endsWithAny(name, { "Button", "Chip" }))
        return ElementRole::button;
    if (endsWithAny(name, { "SeekBar", "RatingBar", "Slider" }))
        return ElementRole::slider;
    if (endsWithAny(name, { "Spinner", "Picker" }))
        return ElementRole::picker;
    if (endsWith(name, "WebView"))
        return ElementRole::webView;
    if (endsWithAny(name, { "TabWidget", "TabLayout" }))
        return ElementRole::tabBar;
    if (endsWith(name, "TabView") || name == "Tab")
        return ElementRole::tab;
    if (endsWithAny(name, { "Toolbar", "ActionBar" }))
        return ElementRole::toolbar;
    if (endsWithAny(name, { "RecyclerView", "ListView", "GridView", "ScrollView", "ViewPager", "ViewPager2" }))
        return ElementRole::list;
    if (parentRole == ElementRole::list && (node.clickable || node.longClickable))
        return ElementRole::cell;
    if (endsWith(name, "ImageView"))
        return node.clickable ? ElementRole::button : ElementRole::image;
    if (endsWith(name, "TextView"))
        return node.clickable && !node.text ? ElementRole::button : ElementRole::text;
    return ElementRole::other;
}

std::pair<std::optional<std::string>, std::optional<std::string>> labelAndValue(
    const adb::AndroidNode& node, ElementRole role)
{
    if (role == ElementRole::textField || role == ElementRole::searchField)
        return { node.contentDescription ? node.contentDescription : node.hint, node.text };
    if (role == ElementRole::secureTextField)
        return { node.contentDescription ? node.contentDescription : node.hint, std::nullopt };
    std::optional<std::string> label = node.contentDescription ? node.contentDescription
        : node.text                                            ? node.text
                                                               : node.windowTitle;
    std::optional<std::string> value;
    if (node.stateDescription)
        value = node.stateDescription;
    else if (node.checkable)
        value = node.checked ? "1" : "0";
    else if (node.contentDescription && node.text && *node.contentDescription != *node.text)
        value = node.text;
    return { std::move(label), std::move(value) };
}

model::UIElement tree(const adb::UIHierarchy& hierarchy, std::int64_t width, std::int64_t height, bool visibleOnly)
{
    const Screen screen { std::max<std::int64_t>(width, 1), std::max<std::int64_t>(height, 1) };
    model::UIElement root;
    root.id = "screen";
    root.role = ElementRole::application;
    root.platformRole = "screen";
    root.frame = model::Rect::unit;
    root.isEnabled = true;
    root.isVisible = true;
    root.appID = hierarchy.foregroundPackage;
    if (!root.appID) {
        for (const adb::AndroidNode& candidate : hierarchy.roots) {
            if (candidate.windowType == "application" || candidate.kind == adb::AndroidNode::Kind::node) {
                root.appID = candidate.package;
                break;
            }
        }
    }
    int counter = 0;
    for (const adb::AndroidNode& node : hierarchy.roots)
        if (auto mapped = element(node, screen, std::nullopt, false, visibleOnly, counter))
            root.children.push_back(std::move(*mapped));
    return root;
}

} // namespace pexil::driverandroid::AndroidElements
