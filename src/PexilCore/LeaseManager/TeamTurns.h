#pragma once

#include "PexilCore/AgentMark.h"
#include "PexilModel/Geometry.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace pexil::core {

/// The agents sharing one device, their recent acts, what each has looked at and the app each works in, so that
/// one agent does not act on a screen another has changed since it looked. A plain value read and changed only
/// in its managed device's serialized context.
struct TeamTurns {
    /// One act noted on the device.
    struct Act {
        /// The device's screen epoch when the act was noted.
        std::uint64_t epoch = 0;
        /// The acting actor's id.
        std::string actor;
        /// The acting actor's display name.
        std::string name;
        /// The app the acting agent worked in then.
        std::optional<std::string> window;
        /// Whether the act worked inside the app on screen (touches, gestures, typing, keys) rather than on the
        /// device as a whole.
        bool onScreen = false;
        /// Where on the screen the act took place, when it had a point.
        std::optional<model::Point> point;

        bool operator==(const Act&) const = default;
    };

    /// The most recent acts, oldest first.
    std::vector<Act> acts;
    /// The agents sharing the device now, as (actor id, display name), in the lease holding's order.
    std::vector<std::pair<std::string, std::string>> agents;
    /// The highest screen epoch each held agent has looked at.
    std::map<std::string, std::uint64_t> looks;
    /// The app each held agent works in.
    std::map<std::string, std::string> windows;

    /// How many acts are kept.
    static constexpr std::size_t actLimit = 64;

    /// Sets the sharing agents and forgets the looks and windows of those that left; an empty list (the device
    /// lost its lease) also forgets every act.
    void hold(std::vector<std::pair<std::string, std::string>> agents);
    /// Appends `act`, keeping the newest `actLimit`; ignored while no agent is held.
    void noteAct(Act act);
    /// Raises the agent's look to `epoch` (a look never moves back); ignored for an agent that is not held.
    void noteLook(const std::string& agentID, std::uint64_t epoch);
    /// Records the app the agent works in; ignored for an agent that is not held.
    void noteWindow(const std::string& agentID, std::string app);

    /// One mark per held agent, coloured by its position, at the point of its latest act that had one.
    std::vector<AgentMark> marks() const;
    /// The name of another agent who acted since `agentID` last looked, skipping acts inside a different app than
    /// the one the asking agent works in; none when nobody did.
    std::optional<std::string> actedSinceLook(const std::string& agentID) const;

    bool operator==(const TeamTurns&) const = default;

private:
    bool holds(const std::string& agentID) const;
};

} // namespace pexil::core
