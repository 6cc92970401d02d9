#include "PexilPolicy/Redaction/RedactionRules.h"

#include "PexilModel/SecretMasking.h"
#include "PexilPlatform/Regex.h"
#include "PexilPlatform/TextExtras.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <stdexcept>

namespace pexil::policy {

void to_json(platform::JSON& json, const RedactionRegion& region)
{
    platform::encodeFields(json, region);
}
void from_json(const platform::JSON& json, RedactionRegion& region)
{
    platform::decodeFields(platform::JSONReader(json), region);
}
void to_json(platform::JSON& json, const RedactionPlan& plan)
{
    platform::encodeFields(json, plan);
}
void from_json(const platform::JSON& json, RedactionPlan& plan)
{
    platform::decodeFields(platform::JSONReader(json), plan);
}
void to_json(platform::JSON& json, const RecognizedText& text)
{
    platform::encodeFields(json, text);
}
void from_json(const platform::JSON& json, RecognizedText& text)
{
    platform::decodeFields(platform::JSONReader(json), text);
}

namespace {

const platform::Regex& oneTimeCode()
{
    static const platform::Regex pattern = [] {
        auto compiled = platform::Regex::compile("(?<![0-9])[0-9]{4,8}(?![0-9])");
        if (!compiled.ok())
            throw std::logic_error("the one-time-code pattern does not compile");
        return std::move(compiled).value();
    }();
    return pattern;
}

bool hasOneTimeCode(std::string_view text)
{
    const auto found = oneTimeCode().containsMatch(text);
    // A search cut off by the time limit is taken as a code: hiding too much is the safe side.
    return !found.ok() || found.value();
}

constexpr std::u32string_view secureDots = U"\u2022\u25CF\u2219\u00B7*\u2981\u26AB";

const std::string bullet = "\u2022";

std::string repeated(const std::string& piece, std::size_t count)
{
    std::string text;
    for (std::size_t i = 0; i < count; ++i)
        text += piece;
    return text;
}

bool showsSecureDots(const std::optional<std::string>& text)
{
    return text && (text->find(model::hiddenText) != std::string::npos || RedactionRules::isSecureDots(*text));
}

} // namespace

bool RedactionRules::isSecureDots(std::string_view text)
{
    std::size_t count = 0;
    for (const auto& cluster : platform::graphemeClusterScalars(text)) {
        for (const char32_t scalar : cluster) {
            if (u_isUWhiteSpace(static_cast<UChar32>(scalar)))
                continue;
            if (secureDots.find(scalar) == std::u32string_view::npos)
                return false;
            ++count;
        }
    }
    return count >= 3;
}

bool RedactionRules::isMasked(const std::optional<std::string>& appID) const
{
    return appID && maskedApps.contains(*appID);
}

RedactionPlan RedactionRules::plan(const std::optional<model::ElementSnapshot>& snapshot,
    const std::optional<std::string>& foregroundAppID, bool secretEntryActive,
    const std::vector<RecognizedText>& recognizedText) const
{
    const std::optional<std::string> app
        = foregroundAppID ? foregroundAppID : (snapshot ? snapshot->foregroundAppID : std::nullopt);
    if (isMasked(app))
        return RedactionPlan { true, {} };

    std::vector<model::UIElement> visible;
    if (snapshot)
        for (auto& element : snapshot->root.flattened())
            if (element.isVisible)
                visible.push_back(std::move(element));

    RedactionPlan plan;
    const auto textReason = [&](const std::optional<std::string>& text) -> std::optional<RedactionReason> {
        if (!text)
            return std::nullopt;
        if (maskCardNumbers && !model::cardNumberRanges(*text).empty())
            return RedactionReason::cardNumber;
        if (maskOneTimeCodes && hasOneTimeCode(*text))
            return RedactionReason::oneTimeCode;
        return std::nullopt;
    };
    for (const auto& element : visible) {
        std::optional<RedactionReason> reason;
        if (isMasked(element.appID))
            reason = RedactionReason::maskedApp;
        else if (element.role == model::ElementRole::secureTextField)
            reason = RedactionReason::secureField;
        else if (showsSecureDots(element.label) || showsSecureDots(element.value))
            reason = RedactionReason::secureDots;
        else if (auto fromLabel = textReason(element.label))
            reason = fromLabel;
        else
            reason = textReason(element.value);
        if (reason)
            plan.regions.push_back({ element.frame, *reason });
    }
    for (const auto& recognized : recognizedText) {
        std::optional<RedactionReason> reason;
        if (isSecureDots(recognized.text))
            reason = RedactionReason::secureDots;
        else
            reason = textReason(recognized.text);
        if (reason)
            plan.regions.push_back({ recognized.frame, *reason });
    }
    if (secretEntryActive) {
        bool keyboard = false;
        for (const auto& element : visible)
            if (element.role == model::ElementRole::keyboard) {
                plan.regions.push_back({ element.frame, RedactionReason::keyboard });
                keyboard = true;
            }
        if (!keyboard)
            plan.regions.push_back({ defaultKeyboardArea, RedactionReason::keyboard });
    }
    return plan;
}

std::pair<std::string, bool> RedactionRules::redact(std::string_view input) const
{
    std::string text(input);
    bool changed = false;
    if (maskCardNumbers) {
        auto ranges = model::cardNumberRanges(text);
        for (auto range = ranges.rbegin(); range != ranges.rend(); ++range) {
            std::string digits;
            for (const char c : text.substr(range->offset, range->length))
                if (c >= '0' && c <= '9')
                    digits += c;
            const std::size_t hidden = digits.size() > 4 ? digits.size() - 4 : 0;
            text.replace(range->offset, range->length, repeated(bullet, hidden) + digits.substr(hidden));
            changed = true;
        }
    }
    if (maskOneTimeCodes) {
        const auto matches = oneTimeCode().allMatches(text);
        if (matches.ok()) {
            const auto& found = matches.value();
            for (auto match = found.rbegin(); match != found.rend(); ++match) {
                const auto& whole = match->whole();
                // The digits are ASCII: one UTF-16 unit each.
                text.replace(whole.offset, whole.length, repeated(bullet, whole.length));
                changed = true;
            }
        }
    }
    return { std::move(text), changed };
}

namespace {

model::UIElement maskedAppElement(const model::UIElement& element, bool visible)
{
    model::UIElement masked;
    masked.id = element.id;
    masked.role = element.role;
    masked.label = std::string(RedactionRules::maskedAppLabel);
    masked.frame = element.frame;
    masked.isEnabled = true;
    masked.isVisible = visible;
    masked.appID = element.appID;
    return masked;
}

model::UIElement rewrite(
    const RedactionRules& rules, const model::UIElement& input, bool secretEntryActive, bool& masked)
{
    if (rules.isMasked(input.appID)) {
        masked = true;
        return maskedAppElement(input, input.isVisible);
    }
    model::UIElement element = input;
    if (element.role == model::ElementRole::secureTextField && element.value) {
        element.value.reset();
        masked = true;
    }
    for (auto* text : { &element.label, &element.value }) {
        if (!*text)
            continue;
        auto [redacted, changed] = rules.redact(**text);
        if (changed) {
            *text = std::move(redacted);
            masked = true;
        }
    }
    const bool keyboardKey = element.role == model::ElementRole::keyboardKey;
    if (secretEntryActive && (element.role == model::ElementRole::keyboard || keyboardKey)) {
        if (keyboardKey || !element.children.empty() || element.value)
            masked = true;
        element.children.clear();
        element.value.reset();
        if (keyboardKey)
            element.label.reset();
        return element;
    }
    for (auto& child : element.children)
        child = rewrite(rules, child, secretEntryActive, masked);
    return element;
}

} // namespace

RedactedSnapshot RedactionRules::redact(const model::ElementSnapshot& snapshot, bool secretEntryActive) const
{
    RedactedSnapshot result { snapshot, false };
    if (isMasked(snapshot.foregroundAppID) || isMasked(snapshot.root.appID)) {
        result.snapshot.root = maskedAppElement(snapshot.root, true);
        result.masked = true;
        return result;
    }
    result.snapshot.root = rewrite(*this, snapshot.root, secretEntryActive, result.masked);
    return result;
}

} // namespace pexil::policy
