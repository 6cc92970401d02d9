#pragma once

// The one element-tree reading that all steps of one action, or of one check of a wait, share.

#include "PexilModel/DeviceIdentity.h"
#include "PexilModel/ElementTree.h"
#include "PexilModel/HostTime.h"
#include "PexilModel/PexilError.h"
#include "PexilVision/ScreenSignature.h"

#include <optional>
#include <variant>

namespace pexil::core {

using vision::ScreenSignature;

/// The tree one operation on one device works on, so that its steps resolve against the same screen. Owned by that
/// operation (shared with std::shared_ptr among its steps) and used by one step at a time, so it has no lock; the
/// steps read and write its fields directly.
class TreeCache final {
public:
    /// The result of the small screen capture taken to compare screens: its signature or why it failed.
    using Capture = std::variant<ScreenSignature, model::PexilError>;

    /// No snapshot, no capture, both flags false.
    TreeCache(model::HostTime deadline, std::optional<model::Platform> platform)
        : deadline(deadline)
        , platform(platform)
    {
    }

    /// The element tree for this operation; once set, every later step uses it unchanged.
    std::optional<model::ElementSnapshot> snapshot;
    /// `snapshot` is the tree the caller observed earlier, taken over because the screen had not changed.
    bool isSeen = false;
    /// The screen may differ from what the caller saw: the next tree read must not reuse a stored tree.
    bool readAgain = false;
    /// The one screen capture taken to compare screens, once taken.
    std::optional<Capture> capture;
    /// On the engine clock: no capture for this operation runs past it.
    const model::HostTime deadline;
    /// The device's platform, which decides the status-bar strip a screen comparison leaves out; absent for the
    /// checks of a wait.
    const std::optional<model::Platform> platform;
};

} // namespace pexil::core
