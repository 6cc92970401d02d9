#include "PexilCore/CoreEngine.h"

#include "PexilCore/Observing/ScreenReader.h"
#include "PexilCore/TargetResolver.h"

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

// The strip at the top that shows the clock and the bars, as a share of the screen's height.
double statusBarHeight(std::optional<model::Platform> platform, double pointHeight)
{
    double points = 50;
    if (platform == model::Platform::android)
        points = 40;
    else if (platform == model::Platform::ios)
        points = pointHeight / 393 >= 1.9 ? 59 : 20;
    return std::min(points / std::max(pointHeight, 1.0), 0.1);
}

} // namespace

bool CoreEngine::seenScreenChanged(const ScreenSignature& seen, const ScreenSignature& now,
    std::optional<model::Platform> platform, double pointHeight)
{
    if (seen.gridWidth != now.gridWidth || seen.gridHeight != now.gridHeight || seen.cells.size() != now.cells.size())
        return true;
    const std::int64_t width = seen.gridWidth;
    const std::int64_t height = seen.gridHeight;
    if (width <= 0 || height <= 0 || static_cast<std::size_t>(width * height) != seen.cells.size())
        return true;
    // The status bar and the rounded side edges change on their own (clock, signal, scroll indicators).
    const std::vector<model::Rect> ignored { { { 0, 0 }, { 1, statusBarHeight(platform, pointHeight) } },
        { { 0, 0 }, { 1.0 / 36, 1 } }, { { 35.0 / 36, 0 }, { 1.0 / 36, 1 } } };
    std::vector<bool> changed(seen.cells.size(), false);
    for (std::size_t i = 0; i < seen.cells.size(); ++i) {
        if (std::abs(int(seen.cells[i]) - int(now.cells[i])) <= 10)
            continue;
        const model::Point cell { (double(i % std::size_t(width)) + 0.5) / double(width),
            (double(i / std::size_t(width)) + 0.5) / double(height) };
        if (std::ranges::any_of(ignored, [&](const model::Rect& rect) { return rect.contains(cell); }))
            continue;
        changed[i] = true;
    }
    // Changed regions (4-connected) shaped like a blinking text caret do not count.
    std::vector<bool> seenCell(changed.size(), false);
    std::size_t total = 0;
    for (std::size_t start = 0; start < changed.size(); ++start) {
        if (!changed[start] || seenCell[start])
            continue;
        std::vector<std::size_t> pending { start };
        seenCell[start] = true;
        std::size_t count = 0;
        std::int64_t minX = width, maxX = -1, minY = height, maxY = -1;
        while (!pending.empty()) {
            const std::size_t i = pending.back();
            pending.pop_back();
            ++count;
            const auto x = std::int64_t(i % std::size_t(width));
            const auto y = std::int64_t(i / std::size_t(width));
            minX = std::min(minX, x);
            maxX = std::max(maxX, x);
            minY = std::min(minY, y);
            maxY = std::max(maxY, y);
            const auto visit = [&](std::int64_t nx, std::int64_t ny) {
                if (nx < 0 || ny < 0 || nx >= width || ny >= height)
                    return;
                const auto j = std::size_t(ny * width + nx);
                if (changed[j] && !seenCell[j]) {
                    seenCell[j] = true;
                    pending.push_back(j);
                }
            };
            visit(x - 1, y);
            visit(x + 1, y);
            visit(x, y - 1);
            visit(x, y + 1);
        }
        const std::int64_t boxWidth = maxX - minX + 1;
        const std::int64_t boxHeight = maxY - minY + 1;
        const bool caret = boxWidth <= 2 && boxHeight >= 2 && boxHeight >= 2 * boxWidth
            && double(boxHeight) <= 0.06 * double(height);
        if (!caret)
            total += count;
    }
    const double fraction = double(total) / double(changed.size());
    return total > 0 && fraction >= 0.0004;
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
