#include "PexilModel/ElementTree.h"

#include "PexilPlatform/TextExtras.h"

#include <tuple>
#include <utility>

namespace pexil::model {

namespace {

// The coded fields of an element, children last; the walks below treat every field but the children one by one, so
// that a field added to the element is copied, compared, hashed and coded without touching them.
using Keys = decltype(UIElement::codingKeys());
constexpr std::size_t ownFieldCount = std::tuple_size_v<Keys> - 1;
using OwnFields = std::make_index_sequence<ownFieldCount>;

template <std::size_t... I> void copyOwnFields(const UIElement& from, UIElement& to, std::index_sequence<I...>)
{
    const Keys keys = UIElement::codingKeys();
    ((to.*std::get<I>(keys).member = from.*std::get<I>(keys).member), ...);
}

template <std::size_t... I> bool sameOwnFields(const UIElement& a, const UIElement& b, std::index_sequence<I...>)
{
    const Keys keys = UIElement::codingKeys();
    return ((a.*std::get<I>(keys).member == b.*std::get<I>(keys).member) && ...);
}

template <std::size_t... I> void hashOwnFields(std::size_t& seed, const UIElement& e, std::index_sequence<I...>)
{
    const Keys keys = UIElement::codingKeys();
    (platform::hashCombine(seed, platform::hashValue(e.*std::get<I>(keys).member)), ...);
}

template <std::size_t... I> void writeOwnFields(platform::JSON& json, const UIElement& e, std::index_sequence<I...>)
{
    const Keys keys = UIElement::codingKeys();
    (platform::detail::writeField(json, e, std::get<I>(keys)), ...);
}

template <std::size_t... I>
void readOwnFields(const platform::JSONReader& reader, UIElement& e, std::index_sequence<I...>)
{
    const Keys keys = UIElement::codingKeys();
    (platform::detail::readField(reader, e, std::get<I>(keys)), ...);
}

const std::string_view childrenKey = std::get<ownFieldCount>(UIElement::codingKeys()).name;

} // namespace

// MARK: - Children

ElementChildren::ElementChildren() noexcept = default;

ElementChildren::ElementChildren(std::vector<UIElement> elements) noexcept
    : std::vector<UIElement>(std::move(elements))
{
}

ElementChildren::ElementChildren(const ElementChildren& other)
    : std::vector<UIElement>()
{
    // Level by level: each element is copied without its children, whose copy is queued.
    std::vector<std::pair<const ElementChildren*, ElementChildren*>> pending { { &other, this } };
    while (!pending.empty()) {
        const auto [from, to] = pending.back();
        pending.pop_back();
        to->reserve(from->size());
        for (const UIElement& element : *from) {
            copyOwnFields(element, to->emplace_back(), OwnFields {});
        }
        for (std::size_t index = 0; index < from->size(); ++index)
            if (!(*from)[index].children.empty())
                pending.emplace_back(&(*from)[index].children, &(*to)[index].children);
    }
}

ElementChildren::ElementChildren(ElementChildren&& other) noexcept = default;

ElementChildren& ElementChildren::operator=(const ElementChildren& other)
{
    if (this != &other)
        *this = ElementChildren(other);
    return *this;
}

ElementChildren& ElementChildren::operator=(ElementChildren&& other) noexcept = default;

ElementChildren::~ElementChildren()
{
    // Grandchildren are moved out before their parents die, so every element is destroyed with no children left.
    std::vector<UIElement> pending;
    for (UIElement& child : *this) {
        for (UIElement& grandchild : child.children)
            pending.push_back(std::move(grandchild));
        child.children.clear();
    }
    while (!pending.empty()) {
        UIElement element = std::move(pending.back());
        pending.pop_back();
        for (UIElement& child : element.children)
            pending.push_back(std::move(child));
        element.children.clear();
    }
}

bool operator==(const ElementChildren& a, const ElementChildren& b)
{
    std::vector<std::pair<const ElementChildren*, const ElementChildren*>> pending { { &a, &b } };
    while (!pending.empty()) {
        const auto [left, right] = pending.back();
        pending.pop_back();
        if (left->size() != right->size())
            return false;
        for (std::size_t index = 0; index < left->size(); ++index) {
            if (!sameOwnFields((*left)[index], (*right)[index], OwnFields {}))
                return false;
            pending.emplace_back(&(*left)[index].children, &(*right)[index].children);
        }
    }
    return true;
}

// MARK: - Walks

ElementList UIElement::flattened() const&
{
    std::vector<const UIElement*> result;
    std::vector<const UIElement*> pending { this };
    while (!pending.empty()) {
        const UIElement* element = pending.back();
        pending.pop_back();
        result.push_back(element);
        for (auto child = element->children.rbegin(); child != element->children.rend(); ++child)
            pending.push_back(&*child);
    }
    return ElementList(std::move(result));
}

const UIElement* UIElement::elementWithID(std::string_view wanted) const&
{
    // Canonically equivalent ids are the same id.
    return first([wanted](const UIElement& element) { return platform::equalsCanonically(element.id, wanted); });
}

void to_json(platform::JSON& json, const UIElement& element)
{
    std::vector<std::pair<const UIElement*, platform::JSON*>> pending { { &element, &json } };
    while (!pending.empty()) {
        const auto [from, to] = pending.back();
        pending.pop_back();
        *to = platform::JSON::object();
        writeOwnFields(*to, *from, OwnFields {});
        platform::JSON& children = (*to)[std::string(childrenKey)];
        children = platform::JSON::array();
        for (std::size_t index = 0; index < from->children.size(); ++index)
            children.push_back(nullptr);
        // The array is complete, so the addresses of its entries hold while they are filled.
        for (std::size_t index = 0; index < from->children.size(); ++index)
            pending.emplace_back(&from->children[index], &children[index]);
    }
}

void from_json(const platform::JSON& json, UIElement& element)
{
    // Each element is read with a reader of its own, its path left empty so that reading a deep tree does not copy
    // ever longer paths; a failure gets the path of its element put in front, made from these links.
    struct Step {
        const platform::JSON* json;
        UIElement* element;
        std::size_t parent; // index into `steps`
        std::size_t index; // among the parent's children
    };
    constexpr std::size_t none = static_cast<std::size_t>(-1);
    std::vector<Step> steps { { &json, &element, none, 0 } };
    std::vector<std::size_t> pending { 0 };
    const auto pathTo = [&](std::size_t at) {
        platform::CodingPath path;
        for (; steps[at].parent != none; at = steps[at].parent) {
            path.emplace_back(steps[at].index);
            path.emplace_back(std::string(childrenKey));
        }
        return platform::CodingPath(path.rbegin(), path.rend());
    };
    while (!pending.empty()) {
        const std::size_t at = pending.back();
        pending.pop_back();
        const Step step = steps[at];
        try {
            const platform::JSONReader reader(*step.json);
            reader.expectObject();
            readOwnFields(reader, *step.element, OwnFields {});
            const platform::JSONReader children = reader.at(childrenKey);
            children.expectArray();
            const platform::JSON& childArray = step.json->at(std::string(childrenKey));
            const std::size_t count = childArray.size();
            step.element->children.clear();
            step.element->children.resize(count);
            // Pushed last first, so elements are read in pre-order and the first failure is the one a
            // recursive reading would meet.
            for (std::size_t index = count; index-- > 0;) {
                steps.push_back(Step { &childArray[index], &step.element->children[index], at, index });
                pending.push_back(steps.size() - 1);
            }
        } catch (const platform::DecodingError& error) {
            if (step.parent == none)
                throw;
            throw error.prefixed(pathTo(at));
        }
    }
}

ElementSnapshot::ElementSnapshot(std::string snapshotID, HostTime capturedAt, TreeSource source, DisplayInfo display,
    std::optional<std::string> foregroundAppID, const UIElement& root)
    : snapshotID(std::move(snapshotID))
    , capturedAt(capturedAt)
    , source(source)
    , display(std::move(display))
    , foregroundAppID(std::move(foregroundAppID))
    , root(root.maskingSecrets())
{
}

void to_json(platform::JSON& json, const ElementSnapshot& snapshot)
{
    platform::encodeFields(json, snapshot);
}

void from_json(const platform::JSON& json, ElementSnapshot& snapshot)
{
    platform::decodeFields(platform::JSONReader(json), snapshot);
}

void to_json(platform::JSON& json, const ScreenApps& apps)
{
    platform::encodeFields(json, apps);
}

void from_json(const platform::JSON& json, ScreenApps& apps)
{
    platform::decodeFields(platform::JSONReader(json), apps);
}

std::string ElementRef::description() const
{
    return elementID + "@" + snapshotID;
}

std::optional<ElementRef> ElementRef::parse(std::string_view text)
{
    const auto at = text.find('@');
    if (at == std::string_view::npos || text.find('@', at + 1) != std::string_view::npos)
        return std::nullopt;
    const std::string_view elementID = text.substr(0, at);
    const std::string_view snapshotID = text.substr(at + 1);
    if (elementID.empty() || snapshotID.empty())
        return std::nullopt;
    return ElementRef { std::string(snapshotID), std::string(elementID) };
}

void to_json(platform::JSON& json, const ElementRef& ref)
{
    platform::encodeFields(json, ref);
}

void from_json(const platform::JSON& json, ElementRef& ref)
{
    platform::decodeFields(platform::JSONReader(json), ref);
}

} // namespace pexil::model

std::size_t std::hash<pexil::model::UIElement>::operator()(const pexil::model::UIElement& root) const noexcept
{
    using pexil::model::UIElement;
    std::size_t seed = 0;
    std::vector<const UIElement*> pending { &root };
    while (!pending.empty()) {
        const UIElement* element = pending.back();
        pending.pop_back();
        pexil::model::hashOwnFields(seed, *element, pexil::model::OwnFields {});
        pexil::platform::hashCombine(seed, element->children.size());
        for (auto child = element->children.rbegin(); child != element->children.rend(); ++child)
            pending.push_back(&*child);
    }
    return seed;
}
