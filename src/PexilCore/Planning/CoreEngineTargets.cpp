#include "PexilCore/CoreEngine.h"

#include "PexilCore/Observing/ScreenReader.h"
#include "PexilCore/TargetResolver.h"

#include "PexilVision/ScreenDiff.h"

#include <cmath>

namespace pexil::core {

namespace {

model::PexilError stale(std::string message)
{
    return model::PexilError(model::PexilErrorCode::staleElement, std::move(message), false, std::nullopt);
}

model::Target centre(const model::UIElement& element)
{
    return model::Target::point(element.frame.center(), model::CoordinateSpace::normalized());
}

} // namespace

bool CoreEngine::seenScreenChanged(const ScreenSignature& seen, const ScreenSignature& now,
    std::optional<model::Platform> platform, double pointHeight)
{
    // The status bar and the two side strips change on their own (clock, signal, scroll indicators).
    const vision::ScreenDiff diff { vision::ScreenDiff::Options { 10,
        { vision::ScreenDiff::Options::statusBar(platform, pointHeight), model::Rect { { 0, 0 }, { 1.0 / 36, 1 } },
            model::Rect { { 35.0 / 36, 0 }, { 1.0 / 36, 1 } } },
        true, 0.0004 } };
    return diff.compare(seen, now).isChanged;
}

TreeCache::Capture CoreEngine::settleCapture(ManagedDevice&, model::HostTime)
{
    // Small screen captures for settling arrive with the screen-settling work; until then the seen screen is never
    // trusted, and the caller reads a fresh tree instead.
    return model::PexilError(model::PexilErrorCode::capabilityUnsupported,
        "a small screen capture is not available in this engine yet", false, std::nullopt);
}

model::ElementSnapshot CoreEngine::currentTree(ManagedDevice& device, const model::Capabilities& caps, TreeCache& trees)
{
    if (trees.snapshot)
        return *trees.snapshot;
    auto reading = ScreenReader(*this).readTree(device, caps, true, !trees.readAgain);
    trees.snapshot = reading.snapshot;
    return std::move(reading.snapshot);
}

model::ElementSnapshot CoreEngine::refTree(
    ManagedDevice& device, const model::Capabilities& caps, const model::DisplayInfo& display, TreeCache& trees)
{
    if (trees.snapshot)
        return *trees.snapshot;
    if (options_.actOnSeenScreen && !trees.readAgain) {
        if (auto seen = device.seenScreen()) {
            trees.capture = settleCapture(device, trees.deadline);
            const auto* signature = std::get_if<ScreenSignature>(&*trees.capture);
            if (!signature || seenScreenChanged(seen->second, *signature, trees.platform, display.pointSize.height)) {
                trees.readAgain = true;
            } else {
                trees.snapshot = seen->first;
                trees.isSeen = true;
                return std::move(seen->first);
            }
        }
    }
    return currentTree(device, caps, trees);
}

ResolvedTarget CoreEngine::resolveTarget(const model::Target& target, ManagedDevice& device,
    const model::Capabilities& caps, const model::DisplayInfo& display, TreeCache& trees)
{
    if (const auto* point = target.getIf<model::Target::Point>()) {
        const auto lookup = [this](const std::string& id) -> std::optional<TargetResolver::ImageFacts> {
            const auto info = screenshots_->imageInfo(id);
            if (!info)
                return std::nullopt;
            return TargetResolver::ImageFacts { info->size, info->orientation };
        };
        const model::Point normalized = TargetResolver::normalize(point->_0, point->space, display, lookup);
        return ResolvedTarget { model::Target::point(normalized, model::CoordinateSpace::normalized()), std::nullopt,
            normalized, std::nullopt, std::nullopt };
    }

    if (const auto* reference = target.getIf<model::Target::Element>()) {
        const model::ElementRef& ref = reference->_0;
        const auto stored = device.storedSnapshot(ref.snapshotID);
        const model::UIElement* original = stored ? stored->root.elementWithID(ref.elementID) : nullptr;
        if (!original)
            throw stale(ref.description() + " is not from a recent snapshot of this device; observe again");

        if (stored->source == model::TreeSource::vision && caps.tree && device.unchanged(ref.snapshotID)) {
            const model::Target driven = TargetResolver::driverTarget(*original, *stored, caps);
            const bool isElement = driven.is<model::Target::Element>();
            return ResolvedTarget { driven, isElement ? std::optional(centre(*original)) : std::nullopt,
                original->frame.center(), *original, *stored };
        }

        const model::ElementSnapshot tree = refTree(device, caps, display, trees);
        std::optional<model::UIElement> found;
        if (tree.snapshotID == ref.snapshotID) {
            found = *original;
        } else {
            const bool anyRole
                = (stored->source == model::TreeSource::vision) != (tree.source == model::TreeSource::vision);
            found = TargetResolver::refind(*original, tree, anyRole);
        }
        if (!found) {
            const std::string name = original->label ? *original->label : original->identifier.value_or("");
            throw stale(ref.description() + " (" + std::string(rawValue(original->role)) + " \u201C" + name
                + "\u201D) is no longer on screen; observe again");
        }
        const model::Target driven = TargetResolver::driverTarget(*found, tree, caps);
        const bool withFallback = driven.is<model::Target::Element>() && !trees.isSeen;
        return ResolvedTarget { driven, withFallback ? std::optional(centre(*found)) : std::nullopt,
            found->frame.center(), *found, tree };
    }

    const model::ElementQuery& query = target.getIf<model::Target::Query>()->_0;
    const model::ElementSnapshot tree = currentTree(device, caps, trees);
    auto candidates = TargetResolver::matches(query, tree, TargetResolver::Mode::lenient);
    if (candidates.empty() && query.description && vision_) {
        std::optional<driverkit::Screenshot> picture;
        try {
            picture = device.screenshot(driverkit::ScreenshotOptions {});
        } catch (const model::PexilError& error) {
            // Ranking runs without a picture; only cancellation ends the resolution.
            if (error.code == model::PexilErrorCode::cancelled)
                throw;
        }
        candidates = vision_->rank(*query.description, tree, picture);
    }
    const model::UIElement chosen = TargetResolver::choose(candidates, query, tree);
    const model::Target driven = TargetResolver::driverTarget(chosen, tree, caps);
    const bool isElement = driven.is<model::Target::Element>();
    return ResolvedTarget { driven, isElement ? std::optional(centre(chosen)) : std::nullopt, chosen.frame.center(),
        chosen, tree };
}

void CoreEngine::checkFocus(
    ManagedDevice& device, const model::Capabilities& caps, const model::DisplayInfo& display, TreeCache& trees)
{
    if (!caps.text.tracksFocus || !caps.tree)
        return;
    const auto passes = [](const model::ElementSnapshot& tree) {
        return tree.source != model::TreeSource::accessibility || Typing::canTakeText(tree.root);
    };
    if (passes(refTree(device, caps, display, trees)))
        return;
    if (!trees.isSeen)
        throw Typing::noFocus();
    // The seen screen may be out of date by a keyboard: look once more at a fresh tree.
    trees.snapshot.reset();
    trees.isSeen = false;
    trees.readAgain = true;
    if (!passes(currentTree(device, caps, trees)))
        throw Typing::noFocus();
}

std::optional<TypedField> CoreEngine::typedField(const model::Action& action,
    const std::optional<model::UIElement>& target, ManagedDevice& device, const model::Capabilities& caps)
{
    const auto* typing = std::get_if<model::Action::TypeText>(&action.value);
    if (!typing || typing->_0.empty() || !caps.tree)
        return std::nullopt;
    if (!caps.text.tracksFocus && !target)
        return std::nullopt;
    model::ElementSnapshot tree;
    try {
        tree = ScreenReader(*this).readTree(device, caps, true, true).snapshot;
    } catch (const model::PexilError& error) {
        if (error.code == model::PexilErrorCode::cancelled)
            throw;
        return std::nullopt;
    }
    if (tree.source != model::TreeSource::accessibility)
        return std::nullopt;
    std::optional<model::UIElement> field;
    if (caps.text.tracksFocus)
        field = Typing::focusedField(tree.root);
    if (!field && target && TargetResolver::textEntryRoles().contains(target->role))
        field = TargetResolver::refind(*target, tree, false);
    if (!field)
        return std::nullopt;
    if (typing->submit && (!field->value || field->value->empty() || field->value == field->hint))
        return std::nullopt;
    return Typing::result(*field, typing->_0, typing->clearFirst);
}

} // namespace pexil::core
