#pragma once

#include "PexilADB/JSONValue.h"
#include "PexilADB/UIHierarchy.h"
#include "PexilModel/Action.h"
#include "PexilModel/Geometry.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace pexil::adb {
class ADBClient;
}

namespace pexil::driverandroid {

/// The font_scale value of a text size, as the shortest decimal text with whole numbers keeping ".0".
std::string fontScale(model::TextSize size);

/// A display described by a companion service ("width", "height", "rotation", optional "densityDpi"); nothing
/// when one of the three required whole numbers is missing. `density` is updated from "densityDpi" above 0.
std::optional<model::DisplayInfo> displayFromDescription(const adb::JSONValue& description, std::int64_t& density);

/// The device's UI tree from "uiautomator dump /dev/tty", taken again up to five times while it comes back
/// unreadable, after 0.3, 0.6, ... s. A failing device call is thrown at once.
adb::UIHierarchy uiautomatorDump(const adb::ADBClient& adb, const std::string& serial,
    const std::function<void(std::chrono::milliseconds)>& wait = nullptr);

} // namespace pexil::driverandroid
