#include "PexilCore/Observing/ScreenReader.h"

#include "PexilCore/Typing.h"

#include "PexilCore/CompactElements.h"
#include "PexilCore/CoreEngine.h"

#include <cstdio>

#include <utility>

namespace pexil::core {

namespace {

const std::string fromPicture = ", so this screen comes from a picture.";

/// A cancelled or stopped read ends there: no picture is tried in its place.
bool endsTheRead(const model::PexilError& error)
{
    return error.code == model::PexilErrorCode::cancelled || error.code == model::PexilErrorCode::stopped;
}

/// The device's slow-tree key: the app in front now, "" for an unknown one.
std::string foregroundKey(const ManagedDevice& device)
{
    return device.foreground().appID.value_or("");
}

} // namespace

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
    const CoreOptions& options = engine_.options();
    if (allowCached && visibleOnly)
        if (auto fresh = device.freshSnapshot(options.snapshotMaxAge))
            return TreeReading { std::move(fresh->first), std::move(fresh->second) };
    const auto& vision = engine_.vision();
    if (!vision || !visibleOnly)
        return TreeReading { device.snapshot(visibleOnly, std::nullopt), std::nullopt };

    // Guarded read: what the device remembers of this app decides the limit and whether to read at all.
    const bool slow = device.treeIsSlow(options.slowTreeMemory);
    const auto limit = slow ? options.slowTreeReadLimit : options.treeReadLimit;
    const bool readingEarlier = device.earlierReadInFlight();
    const auto lastTook = device.treeTookLong(options.skipTreeOver, options.skipTreeFor);
    if (const auto reason = treeSkip(slow, readingEarlier, lastTook)) {
        const auto note = *reason + fromPicture;
        try {
            return TreeReading { pictureTree(device, *vision, note), note };
        } catch (const model::PexilError& error) {
            if (endsTheRead(error))
                throw;
            // A picture that failed here is not shown: the tree is read with its limit instead.
        }
    }

    std::string first;
    model::PexilError treeFailure;
    try {
        auto tree = device.snapshot(true, limit);
        device.markTreeSlow(foregroundKey(device), false);
        if (namedElements(tree) > 0)
            return TreeReading { std::move(tree), std::nullopt };
        const std::string note = std::string("This app's screen lists nothing Pexil can read") + fromPicture;
        try {
            auto picture = pictureTree(device, *vision, note);
            if (namedElements(picture) > 0)
                return TreeReading { std::move(picture), note };
        } catch (const model::PexilError&) {
            // The device's own tree, empty as it is, still answers.
        }
        return TreeReading { std::move(tree), std::nullopt };
    } catch (const model::PexilError& error) {
        if (error.code == model::PexilErrorCode::deviceNotFound
            || error.code == model::PexilErrorCode::deviceDisconnected || endsTheRead(error))
            throw;
        if (error.code == model::PexilErrorCode::timeout) {
            device.markTreeSlow(foregroundKey(device), true);
            const auto busy = error.details.find("busy");
            if (busy != error.details.end() && busy->second == "true")
                first = "The phone was still reading an earlier screen after " + plain(limit);
            else if (!slow)
                first = "This app's screen took longer than " + plain(limit) + " to read";
            else
                first = "This app's screen was slow to read before and took longer than " + plain(limit) + " again";
        } else {
            first = "This app's screen could not be read (" + error.message + ")";
        }
        treeFailure = error;
    }

    const auto note = first + fromPicture;
    try {
        return TreeReading { pictureTree(device, *vision, note), note };
    } catch (const model::PexilError& pictureError) {
        if (endsTheRead(pictureError))
            throw;
        throw model::PexilError(treeFailure.code,
            first + ", and the picture of it failed too (" + pictureError.message + ")", true, std::nullopt,
            { { "screenRead", "pictureFailed" } });
    }
}

std::optional<std::string> ScreenReader::treeSkip(
    bool slow, bool readingEarlier, std::optional<std::chrono::nanoseconds> lastTook)
{
    if (!slow)
        return std::nullopt;
    if (readingEarlier)
        return "The phone is still reading an earlier screen of this slow app";
    if (lastTook)
        return "This app's screen took " + plain(std::chrono::duration_cast<std::chrono::seconds>(*lastTook))
            + " to read last time";
    return std::nullopt;
}

std::string ScreenReader::plain(std::chrono::nanoseconds duration)
{
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
    if (ms > 999) {
        if (ms % 1000 == 0)
            return std::to_string(ms / 1000) + " s";
        char text[32];
        std::snprintf(text, sizeof text, "%.1f s", static_cast<double>(ms) / 1000.0);
        return text;
    }
    return std::to_string(ms) + " ms";
}

std::int64_t ScreenReader::namedElements(const model::ElementSnapshot& snapshot)
{
    const auto all = snapshot.root.flattened();
    const auto named = [](const std::optional<std::string>& text) { return text && !text->empty(); };
    std::int64_t count = 0;
    for (std::size_t index = 1; index < all.size(); ++index) {
        const auto& element = all[index];
        if (element.isVisible && (named(element.label) || named(element.value) || named(element.identifier)))
            ++count;
    }
    return count;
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
    return Typing::keyboardOpen(root);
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
