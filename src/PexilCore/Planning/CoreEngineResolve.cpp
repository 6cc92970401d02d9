#include "PexilCore/CoreEngine.h"

#include "PexilCore/NumberText.h"

#include <cmath>

namespace pexil::core {

namespace {

[[noreturn]] void refuse(std::string message)
{
    throw model::PexilError(model::PexilErrorCode::invalidRequest, std::move(message), false, std::nullopt);
}

bool isUnit(double value)
{
    return value >= 0 && value <= 1;
}

// Arguments are tested before any tree is read; NaN fails every comparison and is refused.
void checkArguments(const model::Action& action)
{
    using model::Action;
    if (const auto* tap = std::get_if<Action::Tap>(&action.value)) {
        if (tap->count < 1 || tap->count > 3)
            refuse("tap count must be 1, 2 or 3");
    } else if (const auto* press = std::get_if<Action::LongPress>(&action.value)) {
        if (press->durationMs < 0)
            refuse("durationMs cannot be negative");
    } else if (const auto* swipe = std::get_if<Action::Swipe>(&action.value)) {
        if (!(swipe->distance > 0 && swipe->distance <= 1))
            refuse("swipe distance is a share of the screen, above 0 and at most 1");
    } else if (const auto* gesture = std::get_if<Action::Gesture>(&action.value)) {
        if (gesture->_0.empty() || std::ranges::any_of(gesture->_0, [](const model::GesturePath& path) {
                return path.points.empty() || path.durationMs < 0;
            }))
            refuse("a gesture needs at least one finger, each with at least one point");
        for (const model::GesturePath& path : gesture->_0)
            for (const model::Point& point : path.points)
                if (!isUnit(point.x) || !isUnit(point.y))
                    refuse("gesture points are normalized (0 to 1); (" + numberText(point.x) + ", "
                        + numberText(point.y) + ") is outside");
    } else if (const auto* key = std::get_if<Action::KeyPress>(&action.value)) {
        if (key->repeatCount < 1 || key->repeatCount > 100)
            refuse("repeat a key 1 to 100 times");
    } else if (const auto* location = std::get_if<Action::SetLocation>(&action.value)) {
        if (location->_0
            && !(location->_0->latitude >= -90 && location->_0->latitude <= 90 && location->_0->longitude >= -180
                && location->_0->longitude <= 180))
            refuse("latitude is -90 to 90 and longitude -180 to 180");
    }
}

} // namespace

ResolvedPlan CoreEngine::resolve(const model::Action& action, ManagedDevice& device, const model::Capabilities& caps,
    const model::DisplayInfo& display, model::Platform platform, TreeCache& trees, bool checksFocus)
{
    using model::Action;
    ResolvedPlan plan;
    checkArguments(action);
    const auto aimed = [](const ResolvedTarget& target, auto make) {
        return ResolvedStep { make(target.target),
            target.fallback ? std::optional(make(*target.fallback)) : std::nullopt, std::nullopt };
    };

    if (const auto* tap = std::get_if<Action::Tap>(&action.value)) {
        ResolvedTarget target;
        try {
            target = resolveTarget(tap->_0, device, caps, display, trees);
        } catch (const model::PexilError& error) {
            const auto* query = tap->_0.getIf<model::Target::Query>();
            if (error.code != model::PexilErrorCode::targetNotFound || tap->count != 1 || !query)
                throw;
            std::optional<model::SystemAlert> alert;
            try {
                if (const auto session = device.connectedSession())
                    if (const auto shown = session->systemAlert())
                        alert = shown->maskingSecrets();
            } catch (const model::PexilError& failure) {
                // Without a session there is no alert to press.
                if (failure.code == model::PexilErrorCode::cancelled)
                    throw;
            }
            std::optional<std::string> title;
            try {
                title = alertButton(query->_0, alert);
            } catch (const model::PexilError&) {
                // A pattern the alert's titles cannot be tested with names no button; the tap's own refusal stands.
            }
            if (!title)
                throw;
            model::UIElement button;
            button.id = "alert-button";
            button.role = model::ElementRole::button;
            button.label = *title;
            button.isEnabled = true;
            button.isVisible = true;
            plan.steps.push_back(ResolvedStep { action, std::nullopt, *title });
            plan.element = std::move(button);
            return plan;
        }
        plan.adopt(target);
        refuseUnderKeyboard(target);
        const auto count = tap->count;
        plan.steps.push_back(aimed(target, [count](const model::Target& t) { return Action::tap(t, count); }));
        return plan;
    }
    if (const auto* press = std::get_if<Action::LongPress>(&action.value)) {
        const auto target = resolveTarget(press->_0, device, caps, display, trees);
        plan.adopt(target);
        refuseUnderKeyboard(target);
        const auto duration = press->durationMs;
        plan.steps.push_back(
            aimed(target, [duration](const model::Target& t) { return Action::longPress(t, duration); }));
        return plan;
    }
    if (const auto* swipe = std::get_if<Action::Swipe>(&action.value)) {
        const auto target = resolveTarget(swipe->from, device, caps, display, trees);
        plan.adopt(target);
        const Action::Swipe asked = *swipe;
        plan.steps.push_back(aimed(target, [&asked](const model::Target& t) {
            return Action::swipe(t, asked.direction, asked.distance, asked.speed);
        }));
        return plan;
    }
    if (const auto* drag = std::get_if<Action::Drag>(&action.value)) {
        const auto from = resolveTarget(drag->from, device, caps, display, trees);
        plan.adopt(from);
        const auto to = resolveTarget(drag->to, device, caps, display, trees);
        ResolvedStep step { Action::drag(from.target, to.target, drag->holdMs, drag->speed), std::nullopt,
            std::nullopt };
        if (from.fallback || to.fallback)
            step.fallback = Action::drag(
                from.fallback.value_or(from.target), to.fallback.value_or(to.target), drag->holdMs, drag->speed);
        plan.steps.push_back(std::move(step));
        return plan;
    }
    if (const auto* typing = std::get_if<Action::TypeText>(&action.value)) {
        const TextPlan text
            = TextRouter::plan(typing->_0, typing->into, typing->clearFirst, typing->submit, caps, platform);
        if (checksFocus && !typing->into && (!typing->_0.empty() || typing->clearFirst))
            checkFocus(device, caps, display, trees);
        plan.textDelivery = text.strategy;
        for (const Action& step : text.steps) {
            const auto* part = std::get_if<Action::TypeText>(&step.value);
            if (!part || !part->into) {
                plan.steps.push_back(ResolvedStep { step, std::nullopt, std::nullopt });
                continue;
            }
            const auto target = resolveTarget(*part->into, device, caps, display, trees);
            plan.adopt(target);
            if (caps.text.tracksFocus && target.element && target.element->isFocused) {
                // The field already has the focus: type without touching it.
                plan.steps.push_back(
                    ResolvedStep { Action::typeText(part->_0, std::nullopt, part->clearFirst, part->submit),
                        std::nullopt, std::nullopt });
                continue;
            }
            plan.steps.push_back(aimed(target, [part](const model::Target& t) {
                return Action::typeText(part->_0, t, part->clearFirst, part->submit);
            }));
        }
        return plan;
    }

    // Apps named by their display name run as the app found.
    const auto named = [&](const model::AppRef& app) -> std::optional<model::AppRef> {
        if (const auto* name = std::get_if<model::AppRef::Name>(&app.value))
            return this->app(name->_0, device, caps);
        return std::nullopt;
    };
    std::optional<Action> runs;
    if (const auto* launchApp = std::get_if<Action::LaunchApp>(&action.value)) {
        if (const auto found = named(launchApp->_0))
            runs = Action::launchApp(*found, launchApp->arguments);
    } else if (const auto* terminate = std::get_if<Action::TerminateApp>(&action.value)) {
        if (const auto found = named(terminate->_0))
            runs = Action::terminateApp(*found);
    } else if (const auto* uninstall = std::get_if<Action::UninstallApp>(&action.value)) {
        if (const auto found = named(uninstall->_0))
            runs = Action::uninstallApp(*found);
    } else if (const auto* open = std::get_if<Action::OpenURL>(&action.value)) {
        plan.resolvedAction = launch(open->_0, platform);
    }
    if (runs) {
        plan.resolvedAction = runs;
        plan.steps.push_back(ResolvedStep { *runs, std::nullopt, std::nullopt });
    } else {
        plan.steps.push_back(ResolvedStep { action, std::nullopt, std::nullopt });
    }
    return plan;
}

} // namespace pexil::core
