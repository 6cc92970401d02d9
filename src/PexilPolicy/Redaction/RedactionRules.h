#pragma once
// What is hidden before a picture of a screen or its element tree leaves the engine: masked apps, secure fields,
// secure dots, card numbers, one-time codes and the keyboard while a secret is typed. Plans only; draws nothing.

#include "PexilModel/ElementTree.h"
#include "PexilModel/Geometry.h"
#include "PexilPlatform/Hash.h"
#include "PexilPlatform/JSON.h"

#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

namespace pexil::policy {

enum class RedactionReason { secureField, secureDots, keyboard, maskedApp, cardNumber, oneTimeCode };

PEXIL_RAW_VALUE_ENUM(RedactionReason, { RedactionReason::secureField, "secureField" },
    { RedactionReason::secureDots, "secureDots" }, { RedactionReason::keyboard, "keyboard" },
    { RedactionReason::maskedApp, "maskedApp" }, { RedactionReason::cardNumber, "cardNumber" },
    { RedactionReason::oneTimeCode, "oneTimeCode" })

struct RedactionRegion {
    model::Rect rect;
    RedactionReason reason = RedactionReason::secureField;

    static auto codingKeys()
    {
        return std::tuple { platform::field("rect", &RedactionRegion::rect),
            platform::field("reason", &RedactionRegion::reason) };
    }
    bool operator==(const RedactionRegion&) const = default;
};

void to_json(platform::JSON& json, const RedactionRegion& region);
void from_json(const platform::JSON& json, RedactionRegion& region);

/// The masking of one screen: the whole picture, or rectangles in normalized screen coordinates.
struct RedactionPlan {
    bool wholeFrame = false;
    /// In the order found.
    std::vector<RedactionRegion> regions;

    bool masked() const { return wholeFrame || !regions.empty(); }

    static auto codingKeys()
    {
        return std::tuple { platform::field("wholeFrame", &RedactionPlan::wholeFrame),
            platform::field("regions", &RedactionPlan::regions) };
    }
    bool operator==(const RedactionPlan&) const = default;
};

void to_json(platform::JSON& json, const RedactionPlan& plan);
void from_json(const platform::JSON& json, RedactionPlan& plan);

/// A piece of text read from a picture.
struct RecognizedText {
    std::string text;
    model::Rect frame;

    static auto codingKeys()
    {
        return std::tuple { platform::field("text", &RecognizedText::text),
            platform::field("frame", &RecognizedText::frame) };
    }
    bool operator==(const RecognizedText&) const = default;
};

void to_json(platform::JSON& json, const RecognizedText& text);
void from_json(const platform::JSON& json, RecognizedText& text);

struct RedactedSnapshot {
    model::ElementSnapshot snapshot;
    /// Something was hidden.
    bool masked = false;

    bool operator==(const RedactedSnapshot&) const = default;
};

struct RedactionRules {
    std::set<std::string> maskedApps;
    bool maskCardNumbers = false;
    /// Runs of 4 to 8 digits.
    bool maskOneTimeCodes = false;

    /// The lower 45 % of the screen, standing for the keyboard when no keyboard element is visible.
    static constexpr model::Rect defaultKeyboardArea { model::Point { 0, 0.55 }, model::Size { 1, 0.45 } };
    static constexpr std::string_view maskedAppLabel = "Hidden: this app is masked";

    bool isMasked(const std::optional<std::string>& appID) const;
    /// `foregroundAppID`, when given, overrides the snapshot's own foreground app.
    RedactionPlan plan(const std::optional<model::ElementSnapshot>& snapshot,
        const std::optional<std::string>& foregroundAppID, bool secretEntryActive,
        const std::vector<RecognizedText>& recognizedText) const;
    RedactedSnapshot redact(const model::ElementSnapshot& snapshot, bool secretEntryActive) const;
    /// The text with card numbers and one-time codes hidden as the switches say, and whether anything changed.
    std::pair<std::string, bool> redact(std::string_view text) const;
    /// Three or more characters, white space aside, all of them secure dots.
    static bool isSecureDots(std::string_view text);

    bool operator==(const RedactionRules&) const = default;
};

} // namespace pexil::policy

template <> struct std::hash<pexil::policy::RedactionRules> {
    std::size_t operator()(const pexil::policy::RedactionRules& rules) const noexcept
    {
        return pexil::platform::hashValues(rules.maskedApps, rules.maskCardNumbers, rules.maskOneTimeCodes);
    }
};
