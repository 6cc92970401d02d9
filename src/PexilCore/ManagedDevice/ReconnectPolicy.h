#pragma once

#include "PexilPlatform/Hash.h"

#include <chrono>
#include <cstddef>
#include <functional>

namespace pexil::core {

/// How long a managed device waits before each reconnection after losing its session: `initial`, growing by
/// `multiplier` per attempt, never longer than `maximum`.
struct ReconnectPolicy {
    std::chrono::nanoseconds initial = std::chrono::milliseconds(500);
    double multiplier = 2.0;
    std::chrono::nanoseconds maximum = std::chrono::seconds(30);

    /// The pause before reconnection number `attempt` (0 for the first), in whole milliseconds: min(initial ×
    /// max(multiplier, 1)^min(attempt, 30), maximum).
    std::chrono::milliseconds delay(int attempt) const;

    bool operator==(const ReconnectPolicy&) const = default;
};

} // namespace pexil::core

template <> struct std::hash<pexil::core::ReconnectPolicy> {
    std::size_t operator()(const pexil::core::ReconnectPolicy& v) const noexcept
    {
        return pexil::platform::hashValues(v.initial.count(), v.multiplier, v.maximum.count());
    }
};
