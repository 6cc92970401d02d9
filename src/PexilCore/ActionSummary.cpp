#include "PexilCore/ActionSummary.h"

#include "PexilCore/PolicyScreenFacts.h"
#include "PexilCore/TargetResolver.h"
#include "PexilPlatform/URL.h"
#include "PexilPlatform/Regex.h"
#include "PexilPlatform/Text.h"

#include <array>
#include <cstdio>
#include <functional>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

namespace pexil::core {

namespace {

using model::Action;
using model::ElementRole;
using model::Target;
using model::UIElement;

constexpr std::string_view openQuote = "\u201C";
constexpr std::string_view closeQuote = "\u201D";

std::string inQuotes(std::string_view text)
{
    return std::string(openQuote) + std::string(text) + std::string(closeQuote);
}

std::string count(std::size_t number)
{
    return std::to_string(number);
}

/// A coordinate as printf's "%.3g": three significant digits, exponent form from 1e+03 on.
std::string threeDigits(double value)
{
    std::array<char, 64> buffer {};
    std::snprintf(buffer.data(), buffer.size(), "%.3g", value);
    return buffer.data();
}

std::string spaceName(const model::CoordinateSpace& space)
{
    return std::visit([](const auto& current) { return std::string(current.caseName); }, space.value);
}

/// A target in words when no element was resolved for it.
std::string named(const Target& target)
{
    if (const auto* point = target.getIf<Target::Point>())
        return "point (" + threeDigits(point->_0.x) + ", " + threeDigits(point->_0.y) + ") in "
            + spaceName(point->space) + " space";
    if (const auto* element = target.getIf<Target::Element>())
        return "element " + element->_0.description();
    return TargetResolver::describe(target.getIf<Target::Query>()->_0);
}

/// The resolved element in an audit summary: its role and its label, identifier or id between quotes.
std::string elementWords(const UIElement& element)
{
    const std::string& name = element.label ? *element.label : element.identifier ? *element.identifier : element.id;
    return std::string(rawValue(element.role)) + " " + inQuotes(name);
}

bool presentAndNotEmpty(const std::optional<std::string>& text)
{
    return text && !text->empty();
}

/// An element named for the person: "the “Email” text box", or "“OK”" for a role without a noun.
std::string thing(const UIElement& element, ElementRole role)
{
    std::string name = element.id;
    if (TargetResolver::textEntryRoles().contains(role)) {
        for (const auto* candidate : { &element.label, &element.hint, &element.identifier })
            if (presentAndNotEmpty(*candidate)) {
                name = **candidate;
                break;
            }
    } else if (const auto label = PolicyScreen::label(element); presentAndNotEmpty(label)) {
        name = *label;
    }
    if (const auto word = ActionSummary::noun(role))
        return "the " + inQuotes(name) + " " + *word;
    return inQuotes(name);
}

std::string appWords(const model::AppRef& app)
{
    if (const auto* bundle = app.getIf<model::AppRef::BundleID>())
        return bundle->_0;
    return inQuotes(app.getIf<model::AppRef::Name>()->_0);
}

/// The last component of a file path, as a path's `lastPathComponent`: trailing slashes do not count.
std::string lastPathComponent(std::string_view path)
{
    while (path.size() > 1 && path.back() == '/')
        path.remove_suffix(1);
    if (path == "/")
        return "/";
    const std::size_t slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

/// The action's phrase; `words` names a target.
std::string phrase(const Action& action, const std::function<std::string(const Target&)>& words)
{
    return std::visit(
        [&](const auto& act) -> std::string {
            using Case = std::decay_t<decltype(act)>;
            if constexpr (std::is_same_v<Case, Action::Tap>) {
                const std::string verb = act.count == 2 ? "double-tap " : act.count == 3 ? "triple-tap " : "tap ";
                return verb + words(act._0);
            } else if constexpr (std::is_same_v<Case, Action::LongPress>) {
                return "long-press " + words(act._0) + " for " + std::to_string(act.durationMs) + " ms";
            } else if constexpr (std::is_same_v<Case, Action::Swipe>) {
                return "swipe " + std::string(rawValue(act.direction)) + " from " + words(act.from);
            } else if constexpr (std::is_same_v<Case, Action::Drag>) {
                return "drag from " + words(act.from);
            } else if constexpr (std::is_same_v<Case, Action::Gesture>) {
                return "multi-touch gesture with " + count(act._0.size()) + " finger" + (act._0.size() == 1 ? "" : "s");
            } else if constexpr (std::is_same_v<Case, Action::TypeText>) {
                const std::size_t characters = platform::graphemeCount(act._0);
                std::string result = "type " + count(characters) + " character" + (characters == 1 ? "" : "s");
                if (act.into)
                    result += " into " + words(*act.into);
                if (act.submit)
                    result += " and submit";
                return result;
            } else if constexpr (std::is_same_v<Case, Action::KeyPress>) {
                const auto key = act._0.namedKey();
                std::string result = "press " + (key ? std::string(rawValue(*key)) : std::string("a character key"));
                if (!act.modifiers.isEmpty())
                    result += " with modifiers";
                if (act.repeatCount >= 2)
                    result += " " + std::to_string(act.repeatCount) + " times";
                return result;
            } else if constexpr (std::is_same_v<Case, Action::PressButton>) {
                return "press the " + std::string(rawValue(act._0)) + " button";
            } else if constexpr (std::is_same_v<Case, Action::Open>) {
                return "open " + std::string(rawValue(act._0));
            } else if constexpr (std::is_same_v<Case, Action::LaunchApp>) {
                return "launch " + appWords(act._0);
            } else if constexpr (std::is_same_v<Case, Action::TerminateApp>) {
                return "quit " + appWords(act._0);
            } else if constexpr (std::is_same_v<Case, Action::InstallApp>) {
                return "install the app build " + lastPathComponent(act.path);
            } else if constexpr (std::is_same_v<Case, Action::UninstallApp>) {
                return "uninstall " + appWords(act._0);
            } else if constexpr (std::is_same_v<Case, Action::OpenURL>) {
                // Path and query may carry personal data, so only the scheme and host are named.
                const auto url = platform::parseURIReference(act._0).value_or(platform::URIReference {});
                return "open a " + url.scheme.value_or("") + " link" + (url.host ? " to " + *url.host : std::string());
            } else if constexpr (std::is_same_v<Case, Action::SetClipboard>) {
                return "set the clipboard (" + count(platform::graphemeCount(act._0)) + " characters)";
            } else if constexpr (std::is_same_v<Case, Action::GetClipboard>) {
                return "read the clipboard";
            } else if constexpr (std::is_same_v<Case, Action::Rotate>) {
                return "rotate to " + std::string(rawValue(act._0));
            } else if constexpr (std::is_same_v<Case, Action::SetLocation>) {
                return act._0 ? "set a simulated location" : "clear the simulated location";
            } else if constexpr (std::is_same_v<Case, Action::RunShortcut>) {
                return "run the shortcut " + inQuotes(act.name);
            } else if constexpr (std::is_same_v<Case, Action::SendTestPush>) {
                return "send a test push to " + act._0.appID;
            } else if constexpr (std::is_same_v<Case, Action::SetTextSize>) {
                return "set the text size to " + std::string(rawValue(act._0));
            } else {
                static_assert(std::is_same_v<Case, Action::DismissKeyboard>, "every action case has a phrase");
                return "close the keyboard";
            }
        },
        action.value);
}

/// Actions that work inside an app's screen, so the question names the app.
bool actsInApp(const Action& action)
{
    return action.is<Action::Tap>() || action.is<Action::LongPress>() || action.is<Action::Swipe>()
        || action.is<Action::Drag>() || action.is<Action::Gesture>() || action.is<Action::TypeText>()
        || action.is<Action::KeyPress>() || action.is<Action::DismissKeyboard>();
}

std::string joined(const std::vector<WaitCondition>& conditions)
{
    std::string result;
    for (const WaitCondition& condition : conditions) {
        if (!result.empty())
            result += "; ";
        result += ActionSummary::describe(condition);
    }
    return result;
}

/// Each uppercase letter becomes "_" and its lowercase form: "longPress" gives "long_press".
std::string snakeCase(std::string_view text)
{
    std::string result;
    const std::size_t characters = platform::graphemeCount(text);
    for (std::size_t index = 0; index < characters; ++index) {
        const std::string character = platform::graphemeSlice(text, index, 1);
        // Uppercase: changed by lowercasing, unchanged by uppercasing.
        const std::string lower = platform::lowercased(character);
        if (lower != character && platform::uppercased(character) == character)
            result += "_" + lower;
        else
            result += character;
    }
    return result;
}

/// Target words read back into a label and, when they name one, a role.
std::pair<std::optional<std::string>, std::optional<std::string>> targetWords(std::string_view words)
{
    const std::size_t space = words.find(' ');
    const std::size_t open = words.find(openQuote);
    if (space != std::string_view::npos && words.ends_with(closeQuote) && open == space + 1) {
        const std::string_view roleWord = words.substr(0, space);
        const std::size_t labelStart = open + openQuote.size();
        const std::string label(words.substr(labelStart, words.size() - closeQuote.size() - labelStart));
        if (model::ElementRoleRawValues.fromRaw(roleWord))
            return { label, std::string(roleWord) };
        if (roleWord == "description")
            return { label, std::nullopt };
    }
    const std::string textPrefix = "text " + std::string(openQuote);
    if (words.starts_with(textPrefix)) {
        const std::string_view rest = words.substr(textPrefix.size());
        if (const std::size_t close = rest.find(closeQuote); close != std::string_view::npos)
            return { std::string(rest.substr(0, close)), std::nullopt };
    }
    if (words.starts_with("identifier ")) {
        const std::string_view rest = words.substr(std::string_view("identifier ").size());
        return { std::string(rest.substr(0, rest.find(','))), std::nullopt };
    }
    for (const std::string& prefix : { std::string(openQuote), "the " + std::string(openQuote) }) {
        if (words.starts_with(prefix)) {
            const std::string_view rest = words.substr(prefix.size());
            const std::size_t close = rest.find(closeQuote);
            if (close == std::string_view::npos)
                return { std::nullopt, std::nullopt };
            return { std::string(rest.substr(0, close)), std::nullopt };
        }
    }
    return { std::nullopt, std::nullopt };
}

/// One read-back pattern of an act summary.
struct Pattern {
    platform::Regex regex;
    /// Builds the step from the match's groups (absent when a group took no part).
    std::function<SummaryStep(const std::vector<std::optional<std::string>>&)> build;
};

std::string orEmpty(const std::optional<std::string>& text)
{
    return text ? *text : std::string();
}

/// An app argument without its surrounding typographic quotes.
std::string unquotedApp(const std::optional<std::string>& group)
{
    const std::string text = orEmpty(group);
    if (text.starts_with(openQuote) && text.ends_with(closeQuote) && platform::graphemeCount(text) >= 2)
        return text.substr(openQuote.size(), text.size() - openQuote.size() - closeQuote.size());
    return text;
}

SummaryStep withTarget(
    std::string tool, std::map<std::string, std::string> arguments, const std::optional<std::string>& words)
{
    SummaryStep step { std::move(tool), std::move(arguments), std::nullopt, std::nullopt };
    if (words) {
        auto [label, role] = targetWords(*words);
        step.targetLabel = std::move(label);
        step.targetRole = std::move(role);
    }
    return step;
}

const std::vector<Pattern>& patterns()
{
    using Groups = std::vector<std::optional<std::string>>;
    static const std::vector<Pattern> table = [] {
        const auto make = [](std::string_view expression, std::function<SummaryStep(const Groups&)> build) {
            // Anchored at both ends; "." also crosses line breaks.
            auto compiled = platform::Regex::compile(
                "\\A(?:" + std::string(expression) + ")\\z", { .dotMatchesLineSeparators = true });
            if (!compiled.ok())
                throw std::logic_error("ActionSummary: bad pattern " + std::string(expression));
            return Pattern { std::move(compiled).value(), std::move(build) };
        };
        std::vector<Pattern> result;
        result.push_back(
            make("(?:double-|triple-)?tap (.+)", [](const Groups& g) { return withTarget("tap", {}, g[1]); }));
        result.push_back(
            make("long-press (.+) for \\d+ ms", [](const Groups& g) { return withTarget("long_press", {}, g[1]); }));
        result.push_back(make("swipe (\\w+) from (.+)", [](const Groups& g) {
            return withTarget("swipe", { { "direction", orEmpty(g[1]) } }, g[2]);
        }));
        result.push_back(make("drag from (.+)", [](const Groups& g) { return withTarget("drag", {}, g[1]); }));
        result.push_back(
            make("multi-touch gesture with .+", [](const Groups&) { return withTarget("gesture", {}, {}); }));
        result.push_back(make("type \\d+ characters?(?: into (.+?))?( and submit)?", [](const Groups& g) {
            std::map<std::string, std::string> arguments;
            if (g[2])
                arguments["submit"] = "true";
            return withTarget("type_text", std::move(arguments), g[1]);
        }));
        result.push_back(make("press the (\\w+) button", [](const Groups& g) {
            return withTarget("press_button", { { "button", orEmpty(g[1]) } }, {});
        }));
        result.push_back(
            make("press a character key.*", [](const Groups&) { return withTarget("press_key", {}, {}); }));
        result.push_back(make("press (\\w+)(?: with modifiers)?(?: \\d+ times)?", [](const Groups& g) {
            return withTarget("press_key", { { "key", orEmpty(g[1]) } }, {});
        }));
        result.push_back(make("launch (.+)", [](const Groups& g) {
            return withTarget("launch_app", { { "app", unquotedApp(g[1]) } }, {});
        }));
        result.push_back(make("quit (.+)", [](const Groups& g) {
            return withTarget("terminate_app", { { "app", unquotedApp(g[1]) } }, {});
        }));
        result.push_back(make("open a (\\w*) link(?: to (.+))?", [](const Groups& g) {
            std::map<std::string, std::string> arguments;
            if (g[2])
                arguments["url"] = (g[1] ? *g[1] : std::string("https")) + "://" + *g[2];
            return withTarget("open_url", std::move(arguments), {});
        }));
        result.push_back(make("open (\\w+)", [](const Groups& g) {
            return withTarget("open", { { "surface", orEmpty(g[1]) } }, {});
        }));
        result.push_back(make("rotate to (\\w+)", [](const Groups& g) {
            return withTarget("rotate", { { "orientation", orEmpty(g[1]) } }, {});
        }));
        // "close the keyboard" is compared as plain text between these two (see step()).
        result.push_back(make("run the shortcut \u201C(.*)\u201D", [](const Groups& g) {
            return withTarget("run_shortcut", { { "name", orEmpty(g[1]) } }, {});
        }));
        result.push_back(
            make("set the text size to .+", [](const Groups&) { return withTarget("set_text_size", {}, {}); }));
        result.push_back(make("read the clipboard", [](const Groups&) { return withTarget("get_clipboard", {}, {}); }));
        return result;
    }();
    return table;
}

/// Index in `patterns()` before which the plain comparison with "close the keyboard" is tried.
constexpr std::size_t closeKeyboardPosition = 14;

std::optional<SummaryStep> actStep(std::string_view summary)
{
    const auto& table = patterns();
    for (std::size_t index = 0; index < table.size(); ++index) {
        if (index == closeKeyboardPosition && summary == "close the keyboard")
            return withTarget("dismiss_keyboard", {}, {});
        const auto found = table[index].regex.firstMatch(summary);
        // Reading back cannot fail: a summary that runs into the matcher's limits counts as not matching.
        if (!found.ok() || !*found)
            continue;
        std::vector<std::optional<std::string>> groups;
        for (const auto& group : (*found)->groups)
            groups.push_back(group ? std::optional(group->text) : std::nullopt);
        return table[index].build(groups);
    }
    return std::nullopt;
}

} // namespace

std::string ActionSummary::describe(const WaitCondition& condition)
{
    return std::visit(
        [](const auto& current) -> std::string {
            using Case = std::decay_t<decltype(current)>;
            if constexpr (std::is_same_v<Case, WaitCondition::Visible>)
                return TargetResolver::describe(current._0) + " visible";
            else if constexpr (std::is_same_v<Case, WaitCondition::Gone>)
                return TargetResolver::describe(current._0) + " gone";
            else if constexpr (std::is_same_v<Case, WaitCondition::TextVisible>)
                return "text visible (" + std::string(rawValue(current.match)) + ")";
            else if constexpr (std::is_same_v<Case, WaitCondition::AppForeground>)
                return current._0 + " in front";
            else if constexpr (std::is_same_v<Case, WaitCondition::Notification>)
                return "a notification" + (current.appID ? " from " + *current.appID : std::string());
            else if constexpr (std::is_same_v<Case, WaitCondition::ScreenStable>)
                return "the screen still for " + std::to_string(current.forMs) + " ms";
            else if constexpr (std::is_same_v<Case, WaitCondition::ValueEquals>)
                return "the value of " + TargetResolver::describe(current._0);
            else if constexpr (std::is_same_v<Case, WaitCondition::All>)
                return "all of (" + joined(current._0) + ")";
            else if constexpr (std::is_same_v<Case, WaitCondition::Any>)
                return "any of (" + joined(current._0) + ")";
            else {
                static_assert(std::is_same_v<Case, WaitCondition::None>, "every condition has a phrase");
                return "none of (" + joined(current._0) + ")";
            }
        },
        condition.value);
}

std::string ActionSummary::describe(const model::Action& action, const std::optional<model::UIElement>& element)
{
    return phrase(action, [&](const Target& target) { return element ? elementWords(*element) : named(target); });
}

std::string ActionSummary::ask(const model::Action& action, const std::optional<model::UIElement>& element,
    const std::optional<model::ElementRole>& role, const std::optional<std::string>& app, const std::string& device)
{
    std::string question = phrase(action,
        [&](const Target& target) { return element ? thing(*element, role.value_or(element->role)) : named(target); });
    if (app && actsInApp(action))
        question += " in " + *app;
    return question + " on " + device;
}

SummaryStep ActionSummary::step(std::string_view summary, std::string_view operation)
{
    const auto id = OperationIDRawValues.fromRaw(operation);
    if (id == OperationID::act || id == OperationID::actBatch) {
        if (auto found = actStep(summary))
            return *found;
    } else if (id) {
        if (const auto call = calls().find(*id); call != calls().end())
            return SummaryStep { call->second, {}, std::nullopt, std::nullopt };
    }
    return SummaryStep { snakeCase(operation), {}, std::nullopt, std::nullopt };
}

const std::map<OperationID, std::string>& ActionSummary::calls()
{
    static const std::map<OperationID, std::string> table {
        { OperationID::createLease, "claim_devices" },
        { OperationID::releaseLease, "release_devices" },
        { OperationID::renewLease, "renew_lease" },
        { OperationID::observe, "observe" },
        { OperationID::screenshot, "observe" },
        { OperationID::getElements, "observe" },
        { OperationID::findElements, "observe" },
        { OperationID::waitFor, "wait_for" },
        { OperationID::check, "check" },
        { OperationID::listDevices, "list_devices" },
        { OperationID::getDevice, "list_devices" },
        { OperationID::listApps, "list_apps" },
        { OperationID::fillCredential, "fill_credential" },
        { OperationID::requestPersonLogin, "request_person_login" },
        { OperationID::setClipboard, "set_clipboard" },
        { OperationID::getClipboard, "get_clipboard" },
        { OperationID::setLocation, "set_location" },
        { OperationID::clearLocation, "set_location" },
        { OperationID::installApp, "install_app" },
        { OperationID::uninstallApp, "uninstall_app" },
        { OperationID::sendTestPush, "send_test_push" },
    };
    return table;
}

std::optional<std::string> ActionSummary::noun(model::ElementRole role)
{
    switch (role) {
    case ElementRole::application:
    case ElementRole::window:
    case ElementRole::text:
    case ElementRole::other:
        return std::nullopt;
    case ElementRole::textField:
        return "text box";
    case ElementRole::secureTextField:
        return "password box";
    case ElementRole::searchField:
        return "search box";
    case ElementRole::image:
        return "picture";
    case ElementRole::cell:
        return "row";
    case ElementRole::switchControl:
        return "switch";
    case ElementRole::tabBar:
        return "tab bar";
    case ElementRole::navigationBar:
        return "top bar";
    case ElementRole::keyboardKey:
        return "key";
    case ElementRole::webView:
        return "web page";
    case ElementRole::notificationBanner:
        return "notification";
    default:
        return std::string(rawValue(role));
    }
}

} // namespace pexil::core
