#pragma once

#include "PexilPlatform/Date.h"
#include "PexilPlatform/Hash.h"
#include "PexilPlatform/JSON.h"

#include <optional>
#include <string>

namespace pexil::core {

/// The stop-everything switch as the stop, resume and stop-state operations report it.
struct StopState {
    bool stopped = false;
    /// When the current stop began; absent when not stopped.
    std::optional<platform::Date> since {};
    /// Display name of the caller who stopped everything; absent when not stopped.
    std::optional<std::string> stoppedBy {};

    bool operator==(const StopState&) const = default;

    static auto codingKeys()
    {
        using platform::field;
        return std::tuple { field("stopped", &StopState::stopped), field("since", &StopState::since),
            field("stoppedBy", &StopState::stoppedBy) };
    }
};

void to_json(platform::JSON& json, const StopState& state);
void from_json(const platform::JSON& json, StopState& state);

} // namespace pexil::core

template <> struct std::hash<pexil::core::StopState> {
    std::size_t operator()(const pexil::core::StopState& v) const noexcept
    {
        const auto since = v.since ? std::optional<double>(v.since->timeIntervalSinceReferenceDate()) : std::nullopt;
        return pexil::platform::hashValues(v.stopped, since, v.stoppedBy);
    }
};
