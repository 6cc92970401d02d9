#pragma once

// How letting the screen settle after an action went, as the settle service reports it in an action's result.

#include "PexilPlatform/Hash.h"
#include "PexilPlatform/JSON.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

namespace pexil::core {

/// How the screen behaved after an action.
enum class SettleOutcome {
    settled, ///< a change was seen and the screen then held still
    moving, ///< a change was seen but the screen did not hold still in time
    unchanged, ///< no change was seen
    notNeeded, ///< the action's kind needs no settling; no picture was taken
    skipped, ///< settling was not possible (no usable picture, or the person took control)
};
PEXIL_RAW_VALUE_ENUM(SettleOutcome, { SettleOutcome::settled, "settled" }, { SettleOutcome::moving, "moving" },
    { SettleOutcome::unchanged, "unchanged" }, { SettleOutcome::notNeeded, "notNeeded" },
    { SettleOutcome::skipped, "skipped" })

/// The settle service's report on one action.
struct SettleReport {
    using Outcome = SettleOutcome;

    Outcome outcome = Outcome::skipped;
    /// Milliseconds from the start of settling to the capture that first showed a change; absent without one.
    std::optional<std::int64_t> changedAfterMs {};
    /// How many screen pictures were compared, the one from before the action included.
    std::int64_t captures = 0;
    /// Why settling ended early; absent when it ended normally.
    std::optional<std::string> note {};

    bool operator==(const SettleReport&) const = default;

    static auto codingKeys()
    {
        return std::tuple { platform::field("outcome", &SettleReport::outcome),
            platform::field("changedAfterMs", &SettleReport::changedAfterMs),
            platform::field("captures", &SettleReport::captures), platform::field("note", &SettleReport::note) };
    }
};

void to_json(platform::JSON& json, const SettleReport& report);
void from_json(const platform::JSON& json, SettleReport& report);

} // namespace pexil::core

template <> struct std::hash<pexil::core::SettleReport> {
    std::size_t operator()(const pexil::core::SettleReport& report) const noexcept
    {
        return pexil::platform::hashValues(report.outcome, report.changedAfterMs, report.captures, report.note);
    }
};
