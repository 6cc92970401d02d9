#pragma once

// What is on a phone's screen, as a tree of UI elements read by a device session, and how callers name one
// element of one reading.

#include "PexilModel/Geometry.h"
#include "PexilModel/HostTime.h"

#include "PexilPlatform/Hash.h"
#include "PexilPlatform/JSON.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

namespace pexil::model {

/// The platform-neutral kind of an element. `other` is a kind the session maps to none of the rest; the
/// element's `platformRole` then carries the platform's own name.
enum class ElementRole {
    application,
    window,
    button,
    link,
    text,
    textField,
    secureTextField,
    searchField,
    image,
    icon,
    cell,
    list,
    switchControl,
    slider,
    picker,
    tab,
    tabBar,
    navigationBar,
    toolbar,
    alert,
    sheet,
    keyboard,
    keyboardKey,
    webView,
    notificationBanner,
    other,
};
PEXIL_RAW_VALUE_ENUM(ElementRole, { ElementRole::application, "application" }, { ElementRole::window, "window" },
    { ElementRole::button, "button" }, { ElementRole::link, "link" }, { ElementRole::text, "text" },
    { ElementRole::textField, "textField" }, { ElementRole::secureTextField, "secureTextField" },
    { ElementRole::searchField, "searchField" }, { ElementRole::image, "image" }, { ElementRole::icon, "icon" },
    { ElementRole::cell, "cell" }, { ElementRole::list, "list" }, { ElementRole::switchControl, "switchControl" },
    { ElementRole::slider, "slider" }, { ElementRole::picker, "picker" }, { ElementRole::tab, "tab" },
    { ElementRole::tabBar, "tabBar" }, { ElementRole::navigationBar, "navigationBar" },
    { ElementRole::toolbar, "toolbar" }, { ElementRole::alert, "alert" }, { ElementRole::sheet, "sheet" },
    { ElementRole::keyboard, "keyboard" }, { ElementRole::keyboardKey, "keyboardKey" },
    { ElementRole::webView, "webView" }, { ElementRole::notificationBanner, "notificationBanner" },
    { ElementRole::other, "other" })

struct UIElement;

/// The children of an element: a vector whose copy, comparison and destruction walk the whole subtree below without
/// recursion, so that no depth of a tree (they come from outside) can exhaust the stack.
class ElementChildren : public std::vector<UIElement> {
public:
    using std::vector<UIElement>::vector;
    ElementChildren() noexcept;
    ElementChildren(std::vector<UIElement> elements) noexcept;
    ElementChildren(const ElementChildren& other);
    ElementChildren(ElementChildren&& other) noexcept;
    ElementChildren& operator=(const ElementChildren& other);
    ElementChildren& operator=(ElementChildren&& other) noexcept;
    ~ElementChildren();

    /// Equal sizes, and equal elements at each place, whole subtrees compared.
    friend bool operator==(const ElementChildren& a, const ElementChildren& b);
};

/// A tree's elements in pre-order, as references into the tree: valid while the tree lives unchanged.
class ElementList {
public:
    class Iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = UIElement;
        using difference_type = std::ptrdiff_t;
        using pointer = const UIElement*;
        using reference = const UIElement&;

        Iterator() = default;
        explicit Iterator(std::vector<const UIElement*>::const_iterator at)
            : at_(at)
        {
        }
        const UIElement& operator*() const { return **at_; }
        const UIElement* operator->() const { return *at_; }
        Iterator& operator++()
        {
            ++at_;
            return *this;
        }
        Iterator operator++(int) { return Iterator(at_++); }
        bool operator==(const Iterator&) const = default;

    private:
        std::vector<const UIElement*>::const_iterator at_;
    };

    explicit ElementList(std::vector<const UIElement*> elements)
        : elements_(std::move(elements))
    {
    }

    Iterator begin() const { return Iterator(elements_.begin()); }
    Iterator end() const { return Iterator(elements_.end()); }
    std::size_t size() const { return elements_.size(); }
    bool empty() const { return elements_.empty(); }
    const UIElement& operator[](std::size_t index) const { return *elements_[index]; }

private:
    std::vector<const UIElement*> elements_;
};

/// One node of a UI tree. Nothing is validated. Trees are walked in depth-first pre-order (a node, then its first
/// child's whole subtree, then the second's, ...); where ids repeat, the first element in that order wins.
struct UIElement {
    /// Unique within its snapshot; the session assigns it.
    std::string id;
    ElementRole role = ElementRole::other;
    /// The platform's own class or role name.
    std::optional<std::string> platformRole;
    /// The accessible label or visible text.
    std::optional<std::string> label;
    /// The current value: field content, switch state, slider value.
    std::optional<std::string> value;
    /// The app developer's accessibility identifier or resource id.
    std::optional<std::string> identifier;
    /// Hint or placeholder text.
    std::optional<std::string> hint;
    /// Normalized screen coordinates: fractions 0 to 1 of the screen as it is turned now, origin top-left.
    Rect frame;
    bool isEnabled = false;
    bool isSelected = false;
    bool isFocused = false;
    bool isVisible = false;
    /// Bundle id or package name of the app that owns the element.
    std::optional<std::string> appID;
    /// In the order the session read them.
    ElementChildren children;

    /// Every element of this subtree in pre-order, this one first; each entry still holds its own children. The
    /// entries refer into this tree and copy nothing. Uses no recursion, so the depth of a tree never limits it.
    ElementList flattened() const&;
    ElementList flattened() const&& = delete;

    /// The first element of this subtree, in pre-order, for which `predicate` holds; nullptr when none does. An
    /// exception thrown by the predicate ends the search and reaches the caller. The result points into this
    /// tree.
    template <class Predicate> const UIElement* first(Predicate&& predicate) const&;
    template <class Predicate> const UIElement* first(Predicate&&) const&& = delete;

    /// The first element of this subtree, in pre-order, whose id equals `id`: case counts, canonically
    /// equivalent texts are equal. nullptr when there is none. The result points into this tree.
    const UIElement* elementWithID(std::string_view id) const&;
    const UIElement* elementWithID(std::string_view) const&& = delete;

    // Secret masking; see SecretMasking.h for the rules and the text-level operations.

    /// A `secureTextField`, or a `textField`, `cell`, `text` or `other` whose label (or, failing that, hint)
    /// names a password.
    bool isPasswordBox() const;
    /// A copy of the whole subtree (built without recursion) with password-box values, texts that show part of a hidden
    /// secret and payment card numbers replaced by `hiddenText`. Ids, roles, platform roles, identifiers, frames, flags
    /// and app ids are copied unchanged.
    UIElement maskingSecrets() const;

    static auto codingKeys()
    {
        return std::tuple { platform::field("id", &UIElement::id), platform::field("role", &UIElement::role),
            platform::field("platformRole", &UIElement::platformRole), platform::field("label", &UIElement::label),
            platform::field("value", &UIElement::value), platform::field("identifier", &UIElement::identifier),
            platform::field("hint", &UIElement::hint), platform::field("frame", &UIElement::frame),
            platform::field("isEnabled", &UIElement::isEnabled), platform::field("isSelected", &UIElement::isSelected),
            platform::field("isFocused", &UIElement::isFocused), platform::field("isVisible", &UIElement::isVisible),
            platform::field("appID", &UIElement::appID), platform::field("children", &UIElement::children) };
    }
    bool operator==(const UIElement&) const = default;
};

template <class Predicate> const UIElement* UIElement::first(Predicate&& predicate) const&
{
    // Pre-order with an explicit stack, children pushed last first, so deep trees cannot exhaust the call stack.
    std::vector<const UIElement*> pending { this };
    while (!pending.empty()) {
        const UIElement* element = pending.back();
        pending.pop_back();
        if (predicate(*element))
            return element;
        for (auto child = element->children.rbegin(); child != element->children.rend(); ++child)
            pending.push_back(&*child);
    }
    return nullptr;
}

void to_json(platform::JSON& json, const UIElement& element);
void from_json(const platform::JSON& json, UIElement& element);

/// Where a tree came from.
enum class TreeSource {
    accessibility, ///< the platform's accessibility tree, read by the session
    vision, ///< built from a screen picture by screen understanding
    merged, ///< an accessibility tree merged with a vision tree
};
PEXIL_RAW_VALUE_ENUM(TreeSource, { TreeSource::accessibility, "accessibility" }, { TreeSource::vision, "vision" },
    { TreeSource::merged, "merged" })

/// One reading of the screen. A snapshot built with the six-field constructor never holds a secret in the clear:
/// it keeps the masked copy of the root it is given. Decoding keeps the root exactly as decoded.
struct ElementSnapshot {
    /// "snap_", a token of the session that read the tree, "_" and a counter of that session.
    std::string snapshotID;
    /// When the tree was read.
    HostTime capturedAt;
    TreeSource source = TreeSource::accessibility;
    /// The display the tree describes.
    DisplayInfo display;
    /// Bundle id or package of the app in front, when known.
    std::optional<std::string> foregroundAppID;
    /// Assigning it directly bypasses masking: build snapshots with the constructor.
    UIElement root;

    /// An empty snapshot; decoding starts from it.
    ElementSnapshot() = default;
    /// Stores `root.maskingSecrets()` in place of `root`; every other field as given.
    ElementSnapshot(std::string snapshotID, HostTime capturedAt, TreeSource source, DisplayInfo display,
        std::optional<std::string> foregroundAppID, const UIElement& root);

    static auto codingKeys()
    {
        return std::tuple { platform::field("snapshotID", &ElementSnapshot::snapshotID),
            platform::field("capturedAt", &ElementSnapshot::capturedAt),
            platform::field("source", &ElementSnapshot::source), platform::field("display", &ElementSnapshot::display),
            platform::field("foregroundAppID", &ElementSnapshot::foregroundAppID),
            platform::field("root", &ElementSnapshot::root) };
    }
    bool operator==(const ElementSnapshot&) const = default;
};

void to_json(platform::JSON& json, const ElementSnapshot& snapshot);
void from_json(const platform::JSON& json, ElementSnapshot& snapshot);

/// Which apps are on screen right now, as far as the session can tell.
struct ScreenApps {
    /// Ids of the apps that show a window on the screen.
    std::vector<std::string> windows;
    /// Ids of the apps the device reports as active, the home screen's own app left out.
    std::vector<std::string> active;
    /// How many notification banners are on the screen.
    std::int64_t notices = 0;

    static auto codingKeys()
    {
        return std::tuple { platform::field("windows", &ScreenApps::windows),
            platform::field("active", &ScreenApps::active), platform::field("notices", &ScreenApps::notices) };
    }
    bool operator==(const ScreenApps&) const = default;
};

void to_json(platform::JSON& json, const ScreenApps& apps);
void from_json(const platform::JSON& json, ScreenApps& apps);

/// One element of one snapshot. Coded as an object {"snapshotID", "elementID"}; the text form
/// "<elementID>@<snapshotID>" is for places where one string names an element (agent tools, API bodies).
struct ElementRef {
    std::string snapshotID;
    std::string elementID;

    /// The text form: elementID, "@", snapshotID.
    std::string description() const;
    /// Reads the text form: exactly one "@" with text on both sides; anything else gives nullopt. So an id that
    /// holds "@" cannot travel in this form.
    static std::optional<ElementRef> parse(std::string_view text);

    static auto codingKeys()
    {
        return std::tuple { platform::field("snapshotID", &ElementRef::snapshotID),
            platform::field("elementID", &ElementRef::elementID) };
    }
    bool operator==(const ElementRef&) const = default;
};

void to_json(platform::JSON& json, const ElementRef& ref);
void from_json(const platform::JSON& json, ElementRef& ref);

} // namespace pexil::model

/// Hashes the raw text.
template <> struct std::hash<pexil::model::ElementRole> {
    std::size_t operator()(pexil::model::ElementRole role) const noexcept
    {
        return std::hash<std::string_view> {}(rawValue(role));
    }
};

/// Hashes the raw text.
template <> struct std::hash<pexil::model::TreeSource> {
    std::size_t operator()(pexil::model::TreeSource source) const noexcept
    {
        return std::hash<std::string_view> {}(rawValue(source));
    }
};

/// Hashes the whole subtree without recursion.
template <> struct std::hash<pexil::model::UIElement> {
    std::size_t operator()(const pexil::model::UIElement& e) const noexcept;
};

template <> struct std::hash<pexil::model::ElementSnapshot> {
    std::size_t operator()(const pexil::model::ElementSnapshot& s) const noexcept
    {
        return pexil::platform::hashValues(
            s.snapshotID, s.capturedAt.nanoseconds, rawValue(s.source), s.display, s.foregroundAppID, s.root);
    }
};

template <> struct std::hash<pexil::model::ScreenApps> {
    std::size_t operator()(const pexil::model::ScreenApps& a) const noexcept
    {
        return pexil::platform::hashValues(a.windows, a.active, a.notices);
    }
};

template <> struct std::hash<pexil::model::ElementRef> {
    std::size_t operator()(const pexil::model::ElementRef& r) const noexcept
    {
        return pexil::platform::hashValues(r.snapshotID, r.elementID);
    }
};
