#pragma once

// What the person does on a phone while a recorder (teach mode) listens, and the registry that hands each such
// action to the recorder attached to its device.

#include "PexilCore/Hooks.h"
#include "PexilModel/Action.h"
#include "PexilModel/DeviceIdentity.h"
#include "PexilModel/ElementTree.h"
#include "PexilModel/HostTime.h"
#include "PexilPlatform/Task.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

namespace pexil::core {

/// One action the person performed on a device, as a recorder receives it. Not coded as JSON.
struct PersonAction {
    model::DeviceID deviceID;
    /// The action as recorded; text typed into a secure field is replaced by an empty text.
    model::Action action;
    /// The element the action landed on, without children.
    std::optional<model::UIElement> element {};
    /// The words shown where the person touched, when the touched element has no label of its own.
    std::optional<std::string> words {};
    /// The screen's name from its navigation bar, read before the action.
    std::optional<std::string> screen {};
    std::optional<std::string> foregroundAppID {};
    /// The text field that received typed text or a key, without children.
    std::optional<model::UIElement> field {};
    /// The text went into a secure text field and is not kept in `action`.
    bool secret = false;
    /// The masked picture of the screen before the action, in the engine's screenshot cache.
    std::optional<std::string> screenshotID {};
    /// The visible texts of the screen before the action.
    std::optional<std::set<std::string>> view {};
    /// When the action was done, by the engine clock.
    model::HostTime at;

    bool operator==(const PersonAction&) const = default;
};

/// The recorder attached to each device, and the deliveries of noted actions to it, one device's in the order
/// they were noted. Any thread may call; the lock is held only for the maps, never while waiting or delivering.
class PersonRecorders final {
public:
    /// The recorder attached to the device, if any.
    std::shared_ptr<PersonRecorder> recorder(const model::DeviceID& device) const;
    /// Attaches `recorder` to the device, replacing an earlier one; null detaches. Deliveries already noted run.
    void attach(const model::DeviceID& device, std::shared_ptr<PersonRecorder> recorder);
    /// Runs `work` on a task of its own after the device's earlier deliveries have finished, so the recorder
    /// receives the device's actions in the order they were noted.
    void note(const model::DeviceID& device, std::function<void()> work);
    /// Returns once every delivery noted for the device before the call has finished; at once when there is none.
    void noted(const model::DeviceID& device);

private:
    mutable std::mutex lock_;
    std::map<model::DeviceID, std::shared_ptr<PersonRecorder>> byDevice_;
    std::map<model::DeviceID, std::shared_ptr<platform::Task<void>>> notes_;
};

} // namespace pexil::core
