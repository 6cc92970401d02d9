#include "PexilADB/UIHierarchy.h"

#include "PexilADB/ADBError.h"
#include "PexilADB/ADBWire.h"

#include <pugixml.hpp>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>

namespace pexil::adb {

namespace {

constexpr std::string_view replacement = "\xEF\xBF\xBD";

std::optional<std::int64_t> readInteger(std::string_view text, bool allowPlus)
{
    if (allowPlus && !text.empty() && text.front() == '+')
        text.remove_prefix(1);
    if (text.empty() || text.front() == '+')
        return std::nullopt;
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

std::optional<int> readInt(const char* text)
{
    const auto value = readInteger(text, true);
    if (!value || *value < std::numeric_limits<int>::min() || *value > std::numeric_limits<int>::max())
        return std::nullopt;
    return static_cast<int>(*value);
}

// An unsigned 32-bit number in `base`: digits of the base, an optional "+", "-" only for zero.
std::optional<std::uint32_t> readUInt32(std::string_view text, int base)
{
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty())
        return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : text) {
        int digit = -1;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        if (digit < 0 || digit >= base)
            return std::nullopt;
        value = value * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(digit);
        if (value > 0xFFFFFFFFULL)
            return std::nullopt;
    }
    if (negative && value != 0)
        return std::nullopt;
    return static_cast<std::uint32_t>(value);
}

bool allowedInXML(std::uint32_t v)
{
    return v == 0x9 || v == 0xA || v == 0xD || (v >= 0x20 && v <= 0xD7FF) || (v >= 0xE000 && v <= 0xFFFD)
        || (v >= 0x10000 && v <= 0x10FFFF);
}

std::optional<std::string> textAttribute(const pugi::xml_node& element, const char* name)
{
    const pugi::xml_attribute attribute = element.attribute(name);
    if (!attribute || *attribute.value() == '\0')
        return std::nullopt;
    return std::string(attribute.value());
}

bool flagAttribute(const pugi::xml_node& element, const char* name, bool fallback)
{
    const pugi::xml_attribute attribute = element.attribute(name);
    if (!attribute)
        return fallback;
    return std::strcmp(attribute.value(), "true") == 0;
}

AndroidNode makeNode(const pugi::xml_node& element, AndroidNode::Kind kind)
{
    AndroidNode node(kind);
    node.className = textAttribute(element, "class");
    node.package = textAttribute(element, "package");
    node.text = textAttribute(element, "text");
    node.contentDescription = textAttribute(element, "content-desc");
    node.resourceID = textAttribute(element, "resource-id");
    node.hint = textAttribute(element, "hint");
    node.stateDescription = textAttribute(element, "state-description");
    if (const pugi::xml_attribute bounds = element.attribute("bounds"))
        node.bounds = PixelRect::fromUIAutomator(bounds.value());
    node.checkable = flagAttribute(element, "checkable", false);
    node.checked = flagAttribute(element, "checked", false);
    node.clickable = flagAttribute(element, "clickable", false);
    node.enabled = flagAttribute(element, "enabled", true);
    node.focusable = flagAttribute(element, "focusable", false);
    node.focused = flagAttribute(element, "focused", false);
    node.scrollable = flagAttribute(element, "scrollable", false);
    node.longClickable = flagAttribute(element, "long-clickable", false);
    node.password = flagAttribute(element, "password", false);
    node.selected = flagAttribute(element, "selected", false);
    node.editable = flagAttribute(element, "editable", false);
    node.visibleToUser = flagAttribute(element, "visible-to-user", true);
    node.windowType = textAttribute(element, "type");
    node.windowTitle = textAttribute(element, "title");
    return node;
}

std::optional<AndroidNode::Kind> nodeKind(const pugi::xml_node& element)
{
    if (std::strcmp(element.name(), "node") == 0)
        return AndroidNode::Kind::node;
    if (std::strcmp(element.name(), "window") == 0)
        return AndroidNode::Kind::window;
    return std::nullopt;
}

[[noreturn]] void notXML(const std::string& reason)
{
    throw ADBError::protocolViolation("the UI dump is not valid XML: " + reason);
}

} // namespace

std::optional<PixelRect> PixelRect::fromUIAutomator(std::string_view text)
{
    std::vector<std::int64_t> numbers;
    std::string piece;
    auto finish = [&] {
        if (!piece.empty())
            if (auto value = readInteger(piece, false))
                numbers.push_back(*value);
        piece.clear();
    };
    std::int32_t i = 0;
    const auto length = static_cast<std::int32_t>(text.size());
    while (i < length) {
        const std::int32_t start = i;
        UChar32 c = 0;
        U8_NEXT(text.data(), i, length, c);
        const bool numeric = c >= 0 && u_getNumericValue(c) != U_NO_NUMERIC_VALUE;
        if (numeric || c == '-')
            piece.append(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
        else
            finish();
    }
    finish();
    if (numbers.size() != 4)
        return std::nullopt;
    return PixelRect { numbers[0], numbers[1], numbers[2], numbers[3] };
}

void to_json(platform::JSON& json, const PixelRect& rect)
{
    json = platform::JSON { { "left", rect.left }, { "top", rect.top }, { "right", rect.right },
        { "bottom", rect.bottom } };
}

void from_json(const platform::JSON& json, PixelRect& rect)
{
    const platform::JSONReader reader(json);
    rect = PixelRect { reader.required<std::int64_t>("left"), reader.required<std::int64_t>("top"),
        reader.required<std::int64_t>("right"), reader.required<std::int64_t>("bottom") };
}

std::string_view rawValue(AndroidNode::Kind kind)
{
    return kind == AndroidNode::Kind::node ? "node" : "window";
}

std::vector<AndroidNode> AndroidNode::flattened() const
{
    std::vector<AndroidNode> result;
    std::vector<const AndroidNode*> stack { this };
    while (!stack.empty()) {
        const AndroidNode* node = stack.back();
        stack.pop_back();
        result.push_back(*node);
        for (auto child = node->children.rbegin(); child != node->children.rend(); ++child)
            stack.push_back(&*child);
    }
    return result;
}

std::string UIHierarchy::sanitizeCharacterReferences(std::string_view text)
{
    if (text.find("&#") == std::string_view::npos)
        return std::string(text);
    std::string out;
    out.reserve(text.size());
    std::optional<std::uint32_t> pendingHigh;
    auto flushPending = [&] {
        if (pendingHigh) {
            out += replacement;
            pendingHigh.reset();
        }
    };
    std::size_t i = 0;
    while (i < text.size()) {
        if (text.compare(i, 2, "&#") == 0) {
            const std::size_t semicolon = text.find(';', i);
            std::optional<std::uint32_t> value;
            if (semicolon != std::string_view::npos && semicolon - i <= 12 && semicolon > i + 2) {
                const std::string_view body = text.substr(i + 2, semicolon - i - 2);
                if (body.front() == 'x' || body.front() == 'X')
                    value = body.size() > 1 ? readUInt32(body.substr(1), 16) : std::nullopt;
                else
                    value = readUInt32(body, 10);
            }
            if (value) {
                const std::uint32_t v = *value;
                i = semicolon + 1;
                if (v >= 0xDC00 && v <= 0xDFFF) {
                    if (pendingHigh) {
                        const std::uint32_t scalar = 0x10000 + (*pendingHigh - 0xD800) * 0x400 + (v - 0xDC00);
                        out += "&#" + std::to_string(scalar) + ";";
                        pendingHigh.reset();
                    } else {
                        out += replacement;
                    }
                } else if (v >= 0xD800 && v <= 0xDBFF) {
                    flushPending();
                    pendingHigh = v;
                } else {
                    flushPending();
                    if (allowedInXML(v))
                        out += "&#" + std::to_string(v) + ";";
                    else
                        out += replacement;
                }
                continue;
            }
        }
        // An ordinary character (a lone "&" included), copied whole.
        flushPending();
        std::size_t length = 1;
        const auto lead = static_cast<unsigned char>(text[i]);
        if (lead >= 0xF0)
            length = 4;
        else if (lead >= 0xE0)
            length = 3;
        else if (lead >= 0xC0)
            length = 2;
        out.append(text.substr(i, length));
        i += length;
    }
    flushPending();
    return out;
}

UIHierarchy UIHierarchy::parse(const platform::Bytes& dump)
{
    const std::string decoded = decodeUTF8Lossy(dump);
    const std::size_t start = decoded.find("<hierarchy");
    if (start == std::string::npos)
        throw ADBError::protocolViolation(
            "no <hierarchy> in the UI dump: " + ADBWire::printable(platform::bytesFromString(decoded)));
    std::string_view rest = std::string_view(decoded).substr(start);
    constexpr std::string_view closing = "</hierarchy>";
    if (const std::size_t end = rest.find(closing); end != std::string_view::npos)
        rest = rest.substr(0, end + closing.size());
    const std::string prepared = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + sanitizeCharacterReferences(rest);

    // No DOCTYPE is kept and no entity other than XML's own is expanded; character data is not read.
    pugi::xml_document document;
    const pugi::xml_parse_result parsed = document.load_buffer(prepared.data(), prepared.size(),
        pugi::parse_escapes | pugi::parse_wconv_attribute | pugi::parse_eol, pugi::encoding_utf8);
    if (!parsed) {
        std::size_t line = 1;
        std::size_t column = 1;
        const auto offset = static_cast<std::size_t>(std::max<std::ptrdiff_t>(parsed.offset, 0));
        for (std::size_t k = 0; k < offset && k < prepared.size(); ++k) {
            if (prepared[k] == '\n') {
                ++line;
                column = 1;
            } else {
                ++column;
            }
        }
        notXML(std::string(parsed.description()) + " at line " + std::to_string(line) + ", column "
            + std::to_string(column));
    }

    // Walks the elements in document order as a reader of start and end events would, without recursion.
    std::optional<UIHierarchy> result;
    UIHierarchy header;
    std::vector<AndroidNode> stack;
    std::vector<AndroidNode> roots;
    struct Frame {
        pugi::xml_node element;
        bool pushed;
    };
    std::vector<Frame> walk;
    auto open = [&](const pugi::xml_node& element) {
        if (walk.size() >= maxDepth)
            notXML("elements nested deeper than " + std::to_string(maxDepth));
        bool pushed = false;
        if (std::strcmp(element.name(), "hierarchy") == 0) {
            header.rotation = readInt(element.attribute("rotation").value());
            header.width = readInt(element.attribute("width").value());
            header.height = readInt(element.attribute("height").value());
            header.foregroundPackage = textAttribute(element, "foreground");
        } else if (const auto kind = nodeKind(element)) {
            stack.push_back(makeNode(element, *kind));
            pushed = true;
        }
        walk.push_back({ element, pushed });
    };
    auto close = [&] {
        const Frame frame = walk.back();
        walk.pop_back();
        if (frame.pushed) {
            AndroidNode node = std::move(stack.back());
            stack.pop_back();
            if (!stack.empty())
                stack.back().children.push_back(std::move(node));
            else
                roots.push_back(std::move(node));
        } else if (std::strcmp(frame.element.name(), "hierarchy") == 0) {
            header.roots = roots;
            result = header;
        }
    };
    auto nextElement = [](pugi::xml_node node) {
        while (node && node.type() != pugi::node_element)
            node = node.next_sibling();
        return node;
    };
    for (pugi::xml_node top = nextElement(document.first_child()); top; top = nextElement(top.next_sibling())) {
        open(top);
        while (!walk.empty()) {
            // Descend into the first child element, else close and move to the next sibling.
            pugi::xml_node child = nextElement(walk.back().element.first_child());
            if (child) {
                open(child);
                continue;
            }
            for (;;) {
                const pugi::xml_node finished = walk.back().element;
                close();
                if (walk.empty())
                    break;
                if (const pugi::xml_node sibling = nextElement(finished.next_sibling())) {
                    open(sibling);
                    break;
                }
            }
        }
    }
    if (!result)
        notXML("unknown");
    return std::move(*result);
}

} // namespace pexil::adb
