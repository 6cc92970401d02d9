#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>

namespace pexil::core {

/// Which agents share one device, the app window each works in and the last screen each has looked at. Read and
/// changed only in the managed device's serialized context.
struct TeamTurns {
    /// The ids of the agents currently sharing the device.
    std::set<std::string> agents;
    /// Agent actor id to the app window (bundle id) it works in.
    std::map<std::string, std::string> windows;
    /// Agent actor id to the screen epoch of its last look.
    std::map<std::string, std::uint64_t> lastLooks;

    /// For an agent sharing the device, keeps as its last look the larger of the stored epoch and `epoch`; any
    /// other id is ignored.
    void noteLook(const std::string& agentID, std::uint64_t epoch);

    bool operator==(const TeamTurns&) const = default;
};

} // namespace pexil::core
