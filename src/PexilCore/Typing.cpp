#include "PexilCore/Typing.h"

#include "PexilCore/TargetResolver.h"

#include "PexilModel/SecretMasking.h"

#include "PexilPlatform/Text.h"
#include "PexilPlatform/TextExtras.h"

#include <algorithm>

namespace pexil::core {

namespace {

model::PexilError unsupported(std::string message, std::map<std::string, std::string> details = {})
{
    return model::PexilError(
        model::PexilErrorCode::capabilityUnsupported, std::move(message), false, std::nullopt, std::move(details));
}

// A CR LF pair, or one scalar below U+0080.
bool isASCIICharacter(const std::u32string& cluster)
{
    return (cluster.size() == 1 && cluster[0] < 0x80) || cluster == U"\r\n";
}

// The characters that are not ASCII, in text order.
std::vector<std::string> nonASCII(std::string_view text)
{
    std::vector<std::string> result;
    for (const std::u32string& cluster : platform::graphemeClusterScalars(text))
        if (!isASCIICharacter(cluster))
            result.push_back(platform::utf8(cluster));
    return result;
}

bool allASCII(std::string_view text)
{
    // Every byte below 128 means only single ASCII scalars; otherwise look at the characters.
    if (std::ranges::all_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
        return true;
    return nonASCII(text).empty();
}

bool isLineBreakOrSpace(char32_t c)
{
    return platform::isWhitespace(c) || (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

} // namespace

std::vector<std::string> TextRouter::chunks(std::string_view text, std::optional<std::int64_t> limit)
{
    if (!limit || *limit < 1 || static_cast<std::uint64_t>(*limit) >= platform::graphemeCount(text))
        return { std::string(text) };
    std::vector<std::string> pieces;
    std::string piece;
    std::int64_t count = 0;
    for (const std::u32string& cluster : platform::graphemeClusterScalars(text)) {
        piece += platform::utf8(cluster);
        if (++count == *limit) {
            pieces.push_back(std::move(piece));
            piece.clear();
            count = 0;
        }
    }
    if (!piece.empty())
        pieces.push_back(std::move(piece));
    return pieces;
}

TextPlan TextRouter::plan(const std::string& text, const std::optional<model::Target>& into, bool clearFirst,
    bool submit, const model::Capabilities& capabilities, model::Platform platform, const model::SecretText* secret)
{
    const auto& text_ = capabilities.text;
    std::vector<model::TextStrategy> usable;
    for (const model::TextStrategy strategy : text_.strategies)
        if (strategy != model::TextStrategy::pasteboard)
            usable.push_back(strategy);
    if (!capabilities.actions.contains(model::ActionKind::typeText))
        throw unsupported("this device cannot type text");

    if (secret) {
        if (!text_.secureEntry || usable.empty())
            throw unsupported("this device has no secure way to type a secret; hand the login to the person");
        if (!text_.unicode && !secret->withString([](const std::string& value) { return allASCII(value); }))
            throw unsupported("this device cannot type every character of the secret; hand the login to the person");
        return TextPlan { { model::Action::typeText("", into, clearFirst, submit) }, usable.front() };
    }

    const bool typable = text_.unicode || allASCII(text);
    if (typable && (text_.strategies.empty() || !usable.empty())) {
        const auto pieces = chunks(text, text_.maxCharactersPerCall);
        TextPlan plan;
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            const bool first = i == 0;
            const bool last = i + 1 == pieces.size();
            plan.steps.push_back(
                model::Action::typeText(pieces[i], first ? into : std::nullopt, first && clearFirst, last && submit));
        }
        if (!usable.empty())
            plan.strategy = usable.front();
        return plan;
    }

    const bool canPaste = std::ranges::find(text_.strategies, model::TextStrategy::pasteboard) != text_.strategies.end()
        && capabilities.actions.contains(model::ActionKind::setClipboard)
        && capabilities.actions.contains(model::ActionKind::key);
    if (canPaste) {
        TextPlan plan;
        if (into || clearFirst)
            plan.steps.push_back(model::Action::typeText("", into, clearFirst, false));
        plan.steps.push_back(model::Action::setClipboard(text));
        plan.steps.push_back(model::Action::key(model::Key::character("v"),
            platform == model::Platform::ios ? model::Modifiers::command : model::Modifiers::control, 1));
        if (submit)
            plan.steps.push_back(model::Action::key(model::Key::named(model::NamedKey::enter), model::Modifiers {}, 1));
        plan.strategy = model::TextStrategy::pasteboard;
        return plan;
    }

    std::string characters;
    const auto foreign = nonASCII(text);
    for (std::size_t i = 0; i < foreign.size() && i < 8; ++i)
        characters += foreign[i];
    throw unsupported("this device can only type ASCII characters; it cannot type \u201C" + characters + "\u201D",
        { { "unsupportedCharacters", characters } });
}

std::optional<model::UIElement> Typing::focusedField(const model::UIElement& root)
{
    const auto& entry = TargetResolver::textEntryRoles();
    const model::UIElement* found = root.first(
        [&](const model::UIElement& element) { return element.isFocused && entry.contains(element.role); });
    if (!found)
        return std::nullopt;
    return *found;
}

bool Typing::keyboardOpen(const model::UIElement& root)
{
    return root.first([](const model::UIElement& element) {
        return element.role == model::ElementRole::keyboard && element.isVisible && element.frame.size.width > 0
            && element.frame.size.height > 0;
    }) != nullptr;
}

bool Typing::canTakeText(const model::UIElement& root)
{
    return focusedField(root).has_value() || keyboardOpen(root);
}

std::string Typing::plain(std::string_view text)
{
    std::string result;
    bool pendingSpace = false;
    for (const std::u32string& cluster : platform::graphemeClusterScalars(platform::lowercased(text))) {
        if (cluster.empty())
            continue;
        if (isLineBreakOrSpace(cluster.front())) {
            pendingSpace = !result.empty();
            continue;
        }
        if (pendingSpace)
            result += ' ';
        pendingSpace = false;
        if (cluster.size() == 1) {
            switch (cluster[0]) {
            case 0x2018:
            case 0x2019:
            case 0x201B:
                result += '\'';
                continue;
            case 0x201C:
            case 0x201D:
            case 0x201F:
                result += '"';
                continue;
            case 0x2013:
            case 0x2014:
                result += '-';
                continue;
            default:
                break;
            }
        }
        result += platform::utf8(cluster);
    }
    return result;
}

bool Typing::holds(std::string_view typed, std::string_view shown, bool clearFirst)
{
    const std::string wanted = plain(typed);
    if (wanted.empty())
        return true;
    const std::string seen = plain(shown);
    if (clearFirst)
        return platform::equalsCanonically(seen, wanted);
    return seen.find(wanted) != std::string::npos;
}

TypedField Typing::result(const model::UIElement& field, std::string_view typed, bool clearFirst)
{
    TypedField result;
    result.role = field.role;
    for (const auto* name : { &field.label, &field.identifier, &field.hint })
        if (*name && !(*name)->empty()) {
            result.name = **name;
            break;
        }
    if (field.role == model::ElementRole::secureTextField)
        return result;
    if (field.value && field.value->find(model::hiddenText) != std::string::npos)
        return result;
    std::string shown = field.value.value_or("");
    if (field.hint && field.value && *field.value == *field.hint)
        shown.clear();
    result.value = platform::graphemeCount(shown) <= 500 ? shown : platform::graphemePrefix(shown, 500) + "\u2026";
    result.matches = holds(typed, shown, clearFirst);
    return result;
}

const model::PexilError& Typing::noFocus()
{
    static const model::PexilError error(model::PexilErrorCode::targetNotFound,
        "no field has focus, so nothing was typed; tap the field first, or pass target", false, std::nullopt,
        { { "focus", "none" } });
    return error;
}

} // namespace pexil::core
