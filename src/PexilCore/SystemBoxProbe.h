#pragma once

#include "PexilCore/ScreenTextLine.h"
#include "PexilModel/DeviceEvent.h"
#include "PexilPlatform/Hash.h"
#include "PexilPlatform/JSON.h"

#include <optional>
#include <string>
#include <vector>

namespace pexil::core {

/// What one look for a system alert box found, so a caller can tell whether something covers the app.
struct SystemBoxProbe {
    /// The system alert on screen, secrets masked; absent when there is none or no session.
    std::optional<model::SystemAlert> alert {};
    /// Lines read from a picture, present only when a picture was asked for and could be read.
    std::optional<std::vector<ScreenTextLine>> screenText {};
    std::optional<std::string> foregroundAppID {};

    bool operator==(const SystemBoxProbe&) const = default;

    static auto codingKeys()
    {
        return std::tuple { platform::field("alert", &SystemBoxProbe::alert),
            platform::field("screenText", &SystemBoxProbe::screenText),
            platform::field("foregroundAppID", &SystemBoxProbe::foregroundAppID) };
    }
};

void to_json(platform::JSON& json, const SystemBoxProbe& probe);
void from_json(const platform::JSON& json, SystemBoxProbe& probe);

} // namespace pexil::core

template <> struct std::hash<pexil::core::SystemBoxProbe> {
    std::size_t operator()(const pexil::core::SystemBoxProbe& v) const noexcept
    {
        return pexil::platform::hashValues(v.alert, v.screenText, v.foregroundAppID);
    }
};
