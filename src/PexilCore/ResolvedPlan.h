#pragma once

// What one requested action becomes on one device: its driver steps and what it aims at.

#include "PexilModel/Action.h"
#include "PexilModel/Capabilities.h"
#include "PexilModel/ElementQuery.h"
#include "PexilModel/ElementTree.h"
#include "PexilModel/Geometry.h"

#include <optional>
#include <string>
#include <vector>

namespace pexil::core {

/// One target of an action, resolved on the device. Every point is in normalized screen coordinates.
struct ResolvedTarget {
    /// What the driver gets: a normalized point, or an element reference when the session can address elements and
    /// the element's tree was not built from a picture.
    model::Target target;
    /// The centre of the element as a normalized point, for a driver that cannot act on `target`; absent for a
    /// point target and for an element of the screen the caller last saw.
    std::optional<model::Target> fallback;
    /// The resolved point (the centre of an element).
    model::Point point;
    /// The element the target resolved to; absent for a point.
    std::optional<model::UIElement> element;
    /// The tree reading `element` was found in; absent when `element` is.
    std::optional<model::ElementSnapshot> snapshot;
};

/// One driver step of a plan.
struct ResolvedStep {
    /// The action with its targets in resolved form.
    model::Action action;
    /// The same action aimed at the targets' fallbacks, performed when the driver answers `staleElement`.
    std::optional<model::Action> fallback;
    /// When set, the step presses the system alert's button of this title instead of performing `action`.
    std::optional<std::string> alertButton;
};

/// One action planned for one device. Lives in memory for one action only.
struct ResolvedPlan {
    std::vector<ResolvedStep> steps;
    /// Where the action aimed, from its first resolved target.
    std::optional<model::Point> point;
    /// The element the action aimed at, from the first resolved target that found one.
    std::optional<model::UIElement> element;
    /// The tree `element` came from.
    std::optional<model::ElementSnapshot> snapshot;
    /// How a typing action's text goes into the device.
    std::optional<model::TextStrategy> textDelivery;
    /// The action as it really runs, when it differs from the one requested.
    std::optional<model::Action> resolvedAction;

    /// Takes over where `target` lands without overwriting what an earlier target gave: the point when none is
    /// set yet, and the element with its snapshot when no element is set yet.
    void adopt(const ResolvedTarget& target);
};

} // namespace pexil::core
