#include "PexilPolicy/PolicyEngine/ActionPhrase.h"

#include "PexilModel/Action.h"
#include "PexilPlatform/Regex.h"
#include "PexilPlatform/Text.h"

#include <algorithm>
#include <stdexcept>
#include <type_traits>

namespace pexil::policy {

namespace {

std::string appText(const model::AppRef& app)
{
    if (const auto* bundle = app.getIf<model::AppRef::BundleID>())
        return bundle->_0;
    return std::get<model::AppRef::Name>(app.value)._0;
}

// The last component of a file path, as a path is read: trailing slashes do not count.
std::string lastPathComponent(std::string_view path)
{
    if (path.empty())
        return {};
    const auto last = path.find_last_not_of('/');
    if (last == std::string_view::npos)
        return "/";
    path = path.substr(0, last + 1);
    const auto slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string targetPart(const std::optional<std::string>& label)
{
    if (!label)
        return {};
    return " '" + ActionPhrase::shortened(*label) + "'";
}

} // namespace

std::string ActionPhrase::shortened(std::string_view text)
{
    if (platform::graphemeCount(text) <= 40)
        return std::string(text);
    return platform::graphemePrefix(text, 39) + "\u2026";
}

std::string ActionPhrase::describe(const model::Action& action, const std::optional<std::string>& targetLabel)
{
    using model::Action;
    return std::visit(
        [&](const auto& value) -> std::string {
            using Case = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<Case, Action::Tap>) {
                const char* verb = value.count <= 1 ? "Tap" : value.count == 2 ? "Double-tap" : "Triple-tap";
                return verb + targetPart(targetLabel);
            } else if constexpr (std::is_same_v<Case, Action::LongPress>) {
                return "Long-press" + targetPart(targetLabel);
            } else if constexpr (std::is_same_v<Case, Action::Swipe>) {
                return "Swipe " + std::string(rawValue(value.direction)) + targetPart(targetLabel);
            } else if constexpr (std::is_same_v<Case, Action::Drag>) {
                return "Drag" + targetPart(targetLabel);
            } else if constexpr (std::is_same_v<Case, Action::Gesture>) {
                return std::to_string(value._0.size()) + "-finger gesture";
            } else if constexpr (std::is_same_v<Case, Action::TypeText>) {
                std::string phrase = value._0.empty() ? "Type" : "Type '" + shortened(value._0) + "'";
                if (value.submit)
                    phrase += " and submit";
                if (targetLabel)
                    phrase += " into" + targetPart(targetLabel);
                return phrase;
            } else if constexpr (std::is_same_v<Case, Action::KeyPress>) {
                if (const auto named = value._0.namedKey())
                    return "Press " + std::string(rawValue(*named));
                return "Press '" + shortened(std::get<model::Key::Character>(value._0.value)._0) + "'";
            } else if constexpr (std::is_same_v<Case, Action::PressButton>) {
                return "Press the " + std::string(rawValue(value._0)) + " button";
            } else if constexpr (std::is_same_v<Case, Action::Open>) {
                return "Open " + std::string(rawValue(value._0));
            } else if constexpr (std::is_same_v<Case, Action::LaunchApp>) {
                return "Open " + appText(value._0);
            } else if constexpr (std::is_same_v<Case, Action::TerminateApp>) {
                return "Close " + appText(value._0);
            } else if constexpr (std::is_same_v<Case, Action::InstallApp>) {
                return "Install " + lastPathComponent(value.path);
            } else if constexpr (std::is_same_v<Case, Action::UninstallApp>) {
                return "Uninstall " + appText(value._0);
            } else if constexpr (std::is_same_v<Case, Action::OpenURL>) {
                return "Open " + shortened(value._0);
            } else if constexpr (std::is_same_v<Case, Action::SetClipboard>) {
                return "Set the clipboard";
            } else if constexpr (std::is_same_v<Case, Action::Rotate>) {
                return "Rotate to " + std::string(rawValue(value._0));
            } else if constexpr (std::is_same_v<Case, Action::SetLocation>) {
                return value._0 ? "Set the location" : "Clear the location";
            } else if constexpr (std::is_same_v<Case, Action::RunShortcut>) {
                return "Run the Shortcut '" + shortened(value.name) + "'";
            } else if constexpr (std::is_same_v<Case, Action::SendTestPush>) {
                return "Send a test push to " + value._0.appID;
            } else if constexpr (std::is_same_v<Case, Action::SetTextSize>) {
                return "Set text size to " + std::string(rawValue(value._0));
            } else if constexpr (std::is_same_v<Case, Action::GetClipboard>) {
                return "Read the clipboard";
            } else {
                static_assert(std::is_same_v<Case, Action::DismissKeyboard>);
                return "Close the keyboard";
            }
        },
        action.value);
}

namespace {

const platform::Regex& amountPattern()
{
    static const platform::Regex pattern = [] {
        const std::string symbols = "[$€£¥₹₩₽₺₪฿]|US\\$|A\\$|C\\$|NZ\\$|HK\\$|R\\$";
        const std::string codes = "USD|EUR|GBP|JPY|CHF|CAD|AUD|NZD|SEK|NOK|DKK|PLN|INR|CNY|BRL|MXN|ZAR|kr|zł";
        const std::string number = "\\d{1,3}(?:[.,\\u00a0 ]\\d{3})*(?:[.,]\\d{1,2})?|\\d+(?:[.,]\\d{1,2})?";
        const std::string text = "(?:(?:" + symbols + ")\\s?(?:" + number + "))|(?:(?:" + number + ")\\s?(?:" + symbols
            + "|" + codes + "))|(?:\\b(?:" + codes + ")\\s?(?:" + number + "))";
        auto compiled = platform::Regex::compile(text);
        if (!compiled.ok())
            throw std::logic_error("the amount pattern does not compile: " + compiled.error().message);
        return std::move(compiled).value();
    }();
    return pattern;
}

} // namespace

std::vector<std::string> PaymentAmounts::find(const std::vector<std::string>& texts)
{
    constexpr std::size_t limit = 5;
    std::vector<std::string> amounts;
    for (const auto& text : texts) {
        const auto matches = amountPattern().allMatches(text);
        // A search cut off by the pattern's time limit finds nothing in that text.
        if (!matches.ok())
            continue;
        for (const auto& match : matches.value()) {
            std::string amount = platform::trimmingWhitespaceAndNewlines(match.whole().text);
            if (std::find(amounts.begin(), amounts.end(), amount) == amounts.end())
                amounts.push_back(std::move(amount));
            if (amounts.size() == limit)
                return amounts;
        }
    }
    return amounts;
}

} // namespace pexil::policy
