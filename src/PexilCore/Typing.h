#pragma once

// How a text goes into a device, and what the field shows afterwards.

#include "PexilCore/ActRequest.h"

#include "PexilModel/Action.h"
#include "PexilModel/Capabilities.h"
#include "PexilModel/ElementQuery.h"
#include "PexilModel/ElementTree.h"
#include "PexilModel/PexilError.h"
#include "PexilModel/SecretText.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pexil::core {

/// The device actions that deliver one text, and how the device will type it.
struct TextPlan {
    std::vector<model::Action> steps;
    /// None when the device names no strategy.
    std::optional<model::TextStrategy> strategy;

    bool operator==(const TextPlan&) const = default;
};

/// Plans the typing of texts and secrets. Stateless.
class TextRouter {
public:
    TextRouter() = delete;

    /// The steps that put `text` (or, when given, `secret`, which travels apart from the plan) into `into` or the
    /// focused field: chunked to the device's limit, pasted when the device cannot type the characters but can
    /// paste, or refused (`capabilityUnsupported`). A secret is never pasted or chunked.
    static TextPlan plan(const std::string& text, const std::optional<model::Target>& into, bool clearFirst,
        bool submit, const model::Capabilities& capabilities, model::Platform platform,
        const model::SecretText* secret = nullptr);

    /// `text` cut into pieces of `limit` characters (grapheme clusters), the last one shorter; the whole text as
    /// one piece when there is no limit, a limit below 1 or a text no longer than it.
    static std::vector<std::string> chunks(std::string_view text, std::optional<std::int64_t> limit);
};

/// Checks of focused fields, open keyboards and typed texts on element trees. Stateless.
class Typing {
public:
    Typing() = delete;

    /// The first focused text field, password box or search field of the tree in pre-order; nullopt when none has
    /// focus.
    static std::optional<model::UIElement> focusedField(const model::UIElement& root);

    /// Whether the tree shows a software keyboard: a visible keyboard element with a frame of positive size.
    static bool keyboardOpen(const model::UIElement& root);

    /// Whether typing would land somewhere: a field has focus, or a keyboard is open.
    static bool canTakeText(const model::UIElement& root);

    /// The text as compared after typing: lower-cased, typographic quotes and dashes made plain, whitespace and
    /// line breaks trimmed at the ends and each inner run made one space.
    static std::string plain(std::string_view text);

    /// Whether a field showing `shown` holds `typed`: equal after `clearFirst`, else containing it (both plain);
    /// an empty typed text always holds.
    static bool holds(std::string_view typed, std::string_view shown, bool clearFirst);

    /// What `field` shows after `typed` went into it; a secret field or a masked value reports no value.
    static TypedField result(const model::UIElement& field, std::string_view typed, bool clearFirst);

    /// The refusal of typing when no field has focus.
    static const model::PexilError& noFocus();
};

} // namespace pexil::core
