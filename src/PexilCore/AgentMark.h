#pragma once

#include "PexilModel/Geometry.h"
#include "PexilPlatform/Hash.h"
#include "PexilPlatform/JSON.h"

#include <cstdint>
#include <optional>
#include <string>

namespace pexil::core {

/// Marks one agent taking turns on a device, for the device's picture.
struct AgentMark {
    std::string name;
    /// The agent's colour number.
    std::int64_t colour = 0;
    /// Where the agent last acted, when its last act had a point.
    std::optional<model::Point> point {};

    bool operator==(const AgentMark&) const = default;

    static auto codingKeys()
    {
        using platform::field;
        return std::tuple { field("name", &AgentMark::name), field("colour", &AgentMark::colour),
            field("point", &AgentMark::point) };
    }
};

void to_json(platform::JSON& json, const AgentMark& mark);
void from_json(const platform::JSON& json, AgentMark& mark);

} // namespace pexil::core

template <> struct std::hash<pexil::core::AgentMark> {
    std::size_t operator()(const pexil::core::AgentMark& v) const noexcept
    {
        return pexil::platform::hashValues(v.name, v.colour, v.point);
    }
};
