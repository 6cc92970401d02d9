#include "PexilCore/Observing/ScreenReader.h"

#include "PexilCore/CompactElements.h"
#include "PexilCore/CoreEngine.h"

#include <utility>

namespace pexil::core {

ScreenReader::ScreenReader(const CoreEngine& engine)
    : engine_(engine)
{
}

const std::string& ScreenReader::noTreeMessage()
{
    static const std::string message
        = "this device has no element tree and vision is not available yet; target a point instead";
    return message;
}

TreeReading ScreenReader::readTree(
    ManagedDevice& device, const model::Capabilities& caps, bool visibleOnly, bool allowCached) const
{
    if (!caps.tree) {
        if (const auto& vision = engine_.vision())
            return TreeReading { pictureTree(device, *vision, std::nullopt), std::nullopt };
        throw model::PexilError(model::PexilErrorCode::capabilityUnsupported, noTreeMessage(), false, std::nullopt);
    }
    if (allowCached && visibleOnly)
        if (auto fresh = device.freshSnapshot(engine_.options().snapshotMaxAge))
            return TreeReading { std::move(fresh->first), std::move(fresh->second) };
    return TreeReading { device.snapshot(visibleOnly, std::nullopt), std::nullopt };
}

model::ElementSnapshot ScreenReader::pictureTree(
    ManagedDevice& device, VisionFallback& vision, const std::optional<std::string>& note) const
{
    // The epoch from before the picture: a screen that changes meanwhile leaves this tree stored as old.
    const auto epoch = device.epoch();
    const auto readID = device.beginPictureRead();
    model::ElementSnapshot tree;
    try {
        const auto picture = device.screenshot(driverkit::ScreenshotOptions { .format = driverkit::ImageFormat::png });
        tree = vision.tree(picture, device.id());
    } catch (...) {
        device.pictureReadFailed(readID);
        throw;
    }
    if (!tree.foregroundAppID)
        tree.foregroundAppID = device.foreground().appID;
    device.remember(tree, epoch, note, readID);
    return tree;
}

RedactionResult ScreenReader::maskAndKeep(driverkit::Screenshot screenshot,
    const std::optional<model::ElementSnapshot>& snapshot, const model::DeviceID& device) const
{
    auto redacted = engine_.redactor()->redact(std::move(screenshot), snapshot, device);
    redacted.screenshot = engine_.screenshots()->store(std::move(redacted.screenshot), device);
    return redacted;
}

Observation ScreenReader::observe(
    ManagedDevice& device, const ReturnSpec& returning, const model::Capabilities& caps) const
{
    const bool wantsTree
        = returning.elements != ElementDetail::none || (returning.screenshot && engine_.redactor()->needsElementTree());
    std::optional<TreeReading> reading;
    if (wantsTree && (caps.tree || engine_.vision()))
        reading = readTree(device, caps, true, true);

    // The tree comes first, so the redactor masks the picture with a tree of the same moment or just before.
    std::optional<driverkit::Screenshot> kept;
    bool masked = false;
    if (returning.screenshot) {
        driverkit::ScreenshotOptions options { .format = *returning.screenshot, .maxLongEdge = returning.maxLongEdge };
        if (*returning.screenshot != driverkit::ImageFormat::png)
            options.quality = driverkit::ScreenshotOptions::defaultLossyQuality;
        auto redacted = maskAndKeep(
            device.screenshot(options), reading ? std::optional(reading->snapshot) : std::nullopt, device.id());
        kept = std::move(redacted.screenshot);
        masked = redacted.masked;
    }

    const auto foreground = device.foreground();

    Observation observation;
    observation.deviceID = device.id();
    observation.masked = masked;
    if (kept) {
        observation.capturedAt = kept->capturedAt;
        observation.screenshotID = kept->id;
        observation.imageSize = kept->imageSize;
    } else if (reading) {
        observation.capturedAt = reading->snapshot.capturedAt;
    } else {
        observation.capturedAt = engine_.clock()->now();
    }
    if (reading) {
        const auto& snapshot = reading->snapshot;
        observation.snapshotID = snapshot.snapshotID;
        observation.treeSource = snapshot.source;
        observation.treeNote = reading->note;
        if (returning.elements != ElementDetail::none)
            observation.elements = CompactElements::compact(
                snapshot, returning.elements, kept ? std::optional(kept->imageSize) : std::nullopt);
        // A tree made from the picture alone cannot tell a keyboard from keys drawn by the app.
        if (snapshot.source != model::TreeSource::vision)
            observation.keyboardOpen = keyboardOpen(snapshot.root);
        observation.foregroundAppID = snapshot.foregroundAppID;
    }
    if (!observation.foregroundAppID)
        observation.foregroundAppID = foreground.appID;
    if (observation.foregroundAppID) {
        const auto names = device.appNames();
        if (const auto name = names.find(*observation.foregroundAppID); name != names.end())
            observation.foregroundAppName = name->second;
    }
    return observation;
}

model::UIElement ScreenReader::scrubbed(const model::UIElement& root)
{
    // Copy first, then clear in place with an explicit stack: the depth of a tree never limits the walk.
    model::UIElement copy = root;
    std::vector<model::UIElement*> pending { &copy };
    while (!pending.empty()) {
        model::UIElement* element = pending.back();
        pending.pop_back();
        if (element->role == model::ElementRole::secureTextField)
            element->value.reset();
        for (auto& child : element->children)
            pending.push_back(&child);
    }
    return copy;
}

bool ScreenReader::keyboardOpen(const model::UIElement& root)
{
    return root.first([](const model::UIElement& element) {
        return element.role == model::ElementRole::keyboard && element.isVisible && element.frame.size.width > 0
            && element.frame.size.height > 0;
    }) != nullptr;
}

std::vector<ScreenTextLine> ScreenReader::textLines(const model::UIElement& root)
{
    std::vector<ScreenTextLine> lines;
    for (const auto& element : root.flattened()) {
        // A present label wins even when empty: it hides the value.
        const auto& text = element.label ? element.label : element.value;
        if (text && !text->empty())
            lines.push_back(ScreenTextLine { *text, model::Point { element.frame.midX(), element.frame.midY() } });
    }
    return lines;
}

} // namespace pexil::core
