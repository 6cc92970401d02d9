#pragma once

#include "PexilPlatform/Hash.h"

#include <string>
#include <utility>
#include <vector>

namespace pexil::core {

/// Who holds a device, as the lease manager tells the device manager.
struct LeaseHolding {
    /// The holder's name as the device view shows it ("A, B and C" for a team lease).
    std::string name;
    /// Every actor sharing the lease, its members and then its parked members, as (actor id, display name).
    std::vector<std::pair<std::string, std::string>> team;

    bool operator==(const LeaseHolding&) const = default;
};

} // namespace pexil::core

template <> struct std::hash<pexil::core::LeaseHolding> {
    std::size_t operator()(const pexil::core::LeaseHolding& v) const noexcept
    {
        return pexil::platform::hashValues(v.name, v.team);
    }
};
