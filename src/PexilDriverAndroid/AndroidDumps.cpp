#include "PexilDriverAndroid/AndroidDumps.h"

#include "PexilADB/ADBClient.h"
#include "PexilADB/ADBError.h"
#include "PexilDriverAndroid/AndroidSessionRules.h"
#include "PexilPlatform/Clock.h"

namespace pexil::driverandroid {

std::string fontScale(model::TextSize size)
{
    switch (size) {
    case model::TextSize::extraSmall:
        return "0.85";
    case model::TextSize::small:
        return "0.93";
    case model::TextSize::medium:
        return "1.0";
    case model::TextSize::large:
        return "1.15";
    case model::TextSize::extraLarge:
        return "1.3";
    case model::TextSize::accessibilityLarge:
        return "1.5";
    case model::TextSize::accessibilityExtraLarge:
        return "2.0";
    }
    return "1.0";
}

std::optional<model::DisplayInfo> displayFromDescription(const adb::JSONValue& description, std::int64_t& density)
{
    auto whole = [&](const char* key) -> std::optional<std::int64_t> {
        const std::optional<adb::JSONValue> member = description[key];
        return member ? member->intValue() : std::nullopt;
    };
    const auto width = whole("width");
    const auto height = whole("height");
    const auto rotation = whole("rotation");
    if (!width || !height || !rotation)
        return std::nullopt;
    if (const auto dpi = whole("densityDpi"); dpi && *dpi > 0)
        density = *dpi;
    return displayFrom(*width, *height, *rotation, density);
}

adb::UIHierarchy uiautomatorDump(
    const adb::ADBClient& adb, const std::string& serial, const std::function<void(std::chrono::milliseconds)>& wait)
{
    for (int attempt = 0;; ++attempt) {
        const platform::Bytes dump = adb.exec(serial, "uiautomator dump /dev/tty");
        try {
            return adb::UIHierarchy::parse(dump);
        } catch (const adb::ADBError&) {
            const std::chrono::milliseconds pause(300 * (attempt + 1));
            if (wait)
                wait(pause);
            else
                platform::sleepFor(pause);
            if (attempt == 4)
                throw;
        }
    }
}

} // namespace pexil::driverandroid
