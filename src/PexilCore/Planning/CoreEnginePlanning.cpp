#include "PexilCore/CoreEngine.h"

#include "PexilCore/TargetResolver.h"

#include "PexilModel/AppNames.h"

#include "PexilPlatform/TextExtras.h"

#include <cctype>

namespace pexil::core {

namespace {

// The keyboard and the window that holds it, found depth first in child order.
const model::UIElement* findKeyboard(
    const model::UIElement& element, const model::UIElement* window, const model::UIElement** hostWindow)
{
    // An explicit stack keeps deep trees from exhausting the call stack.
    struct Visit {
        const model::UIElement* element;
        const model::UIElement* window;
    };
    std::vector<Visit> pending { { &element, window } };
    while (!pending.empty()) {
        const Visit visit = pending.back();
        pending.pop_back();
        const model::UIElement& current = *visit.element;
        if (current.role == model::ElementRole::keyboard && current.isVisible && current.frame.size.width > 0
            && current.frame.size.height > 0) {
            *hostWindow = visit.window ? visit.window : &current;
            return &current;
        }
        const model::UIElement* carried = current.role == model::ElementRole::window ? &current : visit.window;
        for (auto child = current.children.rbegin(); child != current.children.rend(); ++child)
            pending.push_back({ &*child, carried });
    }
    return nullptr;
}

// Letters and digits of the folded text only, so "OK." and "ok" compare equal.
std::string reduced(std::string_view text)
{
    std::string result;
    for (const std::u32string& cluster : platform::graphemeClusterScalars(TargetResolver::folded(text)))
        if (!cluster.empty() && platform::isLetterOrNumber(cluster.front()))
            result += platform::utf8(cluster);
    return result;
}

} // namespace

std::optional<CoreEngine::KeyboardHost> CoreEngine::keyboardHost(const model::UIElement& root)
{
    const model::UIElement* window = nullptr;
    const model::UIElement* keyboard = findKeyboard(root, nullptr, &window);
    if (!keyboard)
        return std::nullopt;
    return KeyboardHost { *keyboard, *window };
}

void CoreEngine::refuseUnderKeyboard(const ResolvedTarget& target)
{
    if (!target.element || !target.snapshot || target.snapshot->source == model::TreeSource::vision)
        return;
    const auto host = keyboardHost(target.snapshot->root);
    if (!host || !host->keyboard.frame.contains(target.point))
        return;
    if (host->window.elementWithID(target.element->id))
        return;
    const model::UIElement& element = *target.element;
    std::string naming;
    if (element.identifier)
        naming = "#" + *element.identifier;
    else if (element.label)
        naming = "\u201C" + *element.label + "\u201D";
    else
        naming = std::string(rawValue(element.role));
    throw model::PexilError(model::PexilErrorCode::actionFailed,
        "the on-screen keyboard covers " + naming + ", so a tap there would press a key instead. "
            + "Close the keyboard first (dismiss_keyboard), or press return to send what was typed",
        false, std::nullopt, { { "covered", "keyboard" } });
}

std::optional<std::string> CoreEngine::alertButton(
    const model::ElementQuery& query, const std::optional<model::SystemAlert>& alert)
{
    if (!alert || !query.text || query.identifier || query.description || query.within)
        return std::nullopt;
    if ((query.index && *query.index != 0) || (query.role && *query.role != model::ElementRole::button))
        return std::nullopt;
    // A dialog that asks for a secret is for the person, whatever the query says.
    if (alert->asksForSecret())
        return std::nullopt;

    std::vector<const std::string*> named;
    for (const std::string& title : alert->buttons)
        if (TargetResolver::matches(title, *query.text, query.match))
            named.push_back(&title);
    if (named.size() == 1)
        return *named.front();
    if (!named.empty() || query.match != model::TextMatch::exact)
        return std::nullopt;

    const std::string wanted = reduced(*query.text);
    for (const std::string& title : alert->buttons) {
        const std::string own = reduced(title);
        if (!own.empty() && own == wanted)
            named.push_back(&title);
    }
    if (named.size() == 1)
        return *named.front();
    return std::nullopt;
}

std::optional<model::Action> CoreEngine::launch(const std::string& url, model::Platform platform)
{
    // A scheme is a letter followed by letters, digits, "+", "-" or ".", ended by a colon.
    const auto colon = url.find(':');
    if (colon == std::string::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(url[0])))
        return std::nullopt;
    std::string scheme;
    for (std::size_t i = 0; i < colon; ++i) {
        const auto c = static_cast<unsigned char>(url[i]);
        if (!std::isalnum(c) && c != '+' && c != '-' && c != '.')
            return std::nullopt;
        scheme += static_cast<char>(std::tolower(c));
    }
    if (scheme != "http" && scheme != "https")
        return std::nullopt;
    const std::string browser = platform == model::Platform::ios ? "com.apple.mobilesafari" : "com.android.chrome";
    return model::Action::launchApp(model::AppRef::bundleID(browser), {});
}

model::AppRef CoreEngine::app(const std::string& name, ManagedDevice& device, const model::Capabilities& caps)
{
    if (!caps.appList)
        return model::AppRef::name(name);
    const auto installed = device.installedApps();
    const auto found
        = model::AppNames::matches(name, installed, [](const model::InstalledApp& app) { return app.name; });
    if (found.size() == 1)
        return model::AppRef::bundleID(found.front().appID);
    if (found.empty())
        throw model::PexilError(
            model::PexilErrorCode::targetNotFound, "no app named \"" + name + "\" is installed", false, std::nullopt);
    std::string candidates;
    for (const auto& app : found) {
        if (!candidates.empty())
            candidates += ",";
        candidates += app.appID;
    }
    throw model::PexilError(model::PexilErrorCode::targetAmbiguous,
        std::to_string(found.size()) + " apps are named \"" + name + "\"", false, std::nullopt,
        { { "candidates", candidates } });
}

} // namespace pexil::core
