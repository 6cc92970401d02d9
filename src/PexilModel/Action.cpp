#include "PexilModel/Action.h"

#include "PexilPlatform/URL.h"

#include <string_view>
#include <type_traits>

namespace pexil::model {

namespace {

/// Hashes the coded values of one case, in the order of its coding keys (which list every value).
template <class Case> std::size_t hashCase(const Case& value)
{
    if constexpr (platform::HasCodingKeys<Case>) {
        return std::apply(
            [&](const auto&... fields) { return platform::hashValues(value.*(fields.member)...); }, Case::codingKeys());
    } else {
        static_assert(std::is_empty_v<Case>, "a case with values lists them in codingKeys()");
        return 0;
    }
}

template <class Variant> std::size_t hashCases(const Variant& value)
{
    std::size_t seed = value.index();
    platform::hashCombine(seed, std::visit([](const auto& current) { return hashCase(current); }, value));
    return seed;
}

} // namespace

std::string decodeURLText(const platform::JSONReader& reader)
{
    auto text = reader.as<std::string>();
    // An empty reference is valid in RFC 3986 but names nothing to open.
    if (text.empty() || !platform::parseURIReference(text))
        reader.failDataCorrupted("Invalid URL string.");
    return text;
}

void to_json(platform::JSON& json, const GesturePath& path)
{
    platform::encodeFields(json, path);
}

void from_json(const platform::JSON& json, GesturePath& path)
{
    platform::decodeFields(json, path);
}

void to_json(platform::JSON& json, const AppRef& app)
{
    json = platform::encodeCases(app.value);
}

void from_json(const platform::JSON& json, AppRef& app)
{
    app.value = platform::decodeCases<decltype(app.value)>(json);
}

void to_json(platform::JSON& json, const GeoLocation& location)
{
    platform::encodeFields(json, location);
}

void from_json(const platform::JSON& json, GeoLocation& location)
{
    platform::decodeFields(json, location);
}

void to_json(platform::JSON& json, const PushPayload& payload)
{
    platform::encodeFields(json, payload);
}

void from_json(const platform::JSON& json, PushPayload& payload)
{
    platform::decodeFields(json, payload);
}

ActionKind Action::kind() const
{
    struct KindOf {
        ActionKind operator()(const Tap& tap) const
        {
            if (tap.count == 2)
                return ActionKind::doubleTap;
            if (tap.count == 3)
                return ActionKind::tripleTap;
            return ActionKind::tap;
        }
        ActionKind operator()(const LongPress&) const { return ActionKind::longPress; }
        ActionKind operator()(const Swipe&) const { return ActionKind::swipe; }
        ActionKind operator()(const Drag&) const { return ActionKind::drag; }
        ActionKind operator()(const Gesture&) const { return ActionKind::multiTouch; }
        ActionKind operator()(const TypeText&) const { return ActionKind::typeText; }
        ActionKind operator()(const KeyPress&) const { return ActionKind::key; }
        ActionKind operator()(const PressButton&) const { return ActionKind::pressButton; }
        ActionKind operator()(const Open&) const { return ActionKind::openSurface; }
        ActionKind operator()(const LaunchApp&) const { return ActionKind::launchApp; }
        ActionKind operator()(const TerminateApp&) const { return ActionKind::terminateApp; }
        ActionKind operator()(const InstallApp&) const { return ActionKind::installApp; }
        ActionKind operator()(const UninstallApp&) const { return ActionKind::uninstallApp; }
        ActionKind operator()(const OpenURL&) const { return ActionKind::openURL; }
        ActionKind operator()(const SetClipboard&) const { return ActionKind::setClipboard; }
        ActionKind operator()(const GetClipboard&) const { return ActionKind::getClipboard; }
        ActionKind operator()(const Rotate&) const { return ActionKind::rotate; }
        ActionKind operator()(const SetLocation&) const { return ActionKind::setLocation; }
        ActionKind operator()(const RunShortcut&) const { return ActionKind::runShortcut; }
        ActionKind operator()(const SendTestPush&) const { return ActionKind::sendTestPush; }
        ActionKind operator()(const SetTextSize&) const { return ActionKind::setTextSize; }
        ActionKind operator()(const DismissKeyboard&) const { return ActionKind::dismissKeyboard; }
    };
    return std::visit(KindOf {}, value);
}

void to_json(platform::JSON& json, const Action& action)
{
    json = platform::encodeCases(action.value);
}

void from_json(const platform::JSON& json, Action& action)
{
    action.value = platform::decodeCases<decltype(action.value)>(json);
}

} // namespace pexil::model

std::size_t std::hash<pexil::model::AppRef>::operator()(const pexil::model::AppRef& app) const noexcept
{
    return pexil::model::hashCases(app.value);
}

std::size_t std::hash<pexil::model::Action>::operator()(const pexil::model::Action& action) const noexcept
{
    return pexil::model::hashCases(action.value);
}
