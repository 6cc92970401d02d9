#pragma once

// The steps the engine's screen reads share: reading a device's element tree (from a picture when the device has
// none), masking and keeping every picture handed out, building an observation, and the pure helpers around them.
// Built on the engine's public parts only, so acting and waiting can observe a device they already hold.

#include "PexilCore/Hooks.h"
#include "PexilCore/ManagedDevice/ManagedDevice.h"
#include "PexilCore/Observation.h"
#include "PexilCore/ScreenTextLine.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace pexil::core {

class CoreEngine;

/// The tree a read produced, with a sentence saying why it came from a picture when it did.
struct TreeReading {
    model::ElementSnapshot snapshot;
    std::optional<std::string> note;
};

/// Screen reads of one engine. Holds only the engine's fixed parts, so it is cheap to make per call.
class ScreenReader {
public:
    explicit ScreenReader(const CoreEngine& engine);

    /// The device's tree: built from a picture when the session reads no tree and the engine has a picture hook
    /// (capabilityUnsupported without one); with `allowCached` and `visibleOnly`, a tree of the current screen read
    /// within the snapshot age limit. Without a picture hook, or for a full tree, the device's own read with no
    /// time limit. Otherwise a guarded read: limited to the tree read limit (the slow one for an app marked slow),
    /// marking the app slow when it runs out of time, and answered from a picture, with a note saying why, when the
    /// read is skipped, fails, runs out of time or names nothing.
    TreeReading readTree(
        ManagedDevice& device, const model::Capabilities& caps, bool visibleOnly, bool allowCached) const;

    /// Why a guarded read skips the device's tree altogether, or nothing: only a slow app is skipped, when the
    /// device still reads an earlier screen or the app's last read took long.
    static std::optional<std::string> treeSkip(
        bool slow, bool readingEarlier, std::optional<std::chrono::nanoseconds> lastTook);
    /// A duration in words for the notes: "750 ms", "3 s", "2.5 s".
    static std::string plain(std::chrono::nanoseconds duration);
    /// How many elements of the tree, its root aside, a reader could name: visible, with a label, value or
    /// identifier that is not empty.
    static std::int64_t namedElements(const model::ElementSnapshot& snapshot);

    /// A tree built by `vision` from a fresh full-size PNG picture, announced as a screen read and remembered by the
    /// device under the epoch of the moment the read began (with `note`). A tree naming no app takes the device's.
    model::ElementSnapshot pictureTree(
        ManagedDevice& device, VisionFallback& vision, const std::optional<std::string>& note) const;

    /// The redactor's copy of `screenshot`, kept in the screenshot cache; the kept copy (with its "shot_" id) and
    /// whether anything was masked. The unmasked picture is never kept.
    RedactionResult maskAndKeep(driverkit::Screenshot screenshot, const std::optional<model::ElementSnapshot>& snapshot,
        const model::DeviceID& device) const;

    /// One observation of a device the caller has already looked up: the tree only when elements are asked for or
    /// masking needs it (and the device or the picture hook can give one), then the picture, masked and kept.
    Observation observe(ManagedDevice& device, const ReturnSpec& returning, const model::Capabilities& caps) const;

    /// A copy of the whole tree with the value of every secure text field removed; nothing else changes.
    static model::UIElement scrubbed(const model::UIElement& root);

    /// Whether the tree shows a software keyboard: a visible keyboard element with a frame of positive size.
    static bool keyboardOpen(const model::UIElement& root);

    /// The text lines of a picture tree in walk order: each element's label, else its value, when that text is
    /// present and not empty, at the centre of the element's frame.
    static std::vector<ScreenTextLine> textLines(const model::UIElement& root);

    /// The message of a tree read on a device with no tree and an engine with no picture hook.
    static const std::string& noTreeMessage();

private:
    const CoreEngine& engine_;
};

} // namespace pexil::core
