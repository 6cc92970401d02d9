#include "PexilModel/DeviceEvent.h"

#include "PexilModel/SecretMasking.h"

#include "PexilPlatform/Text.h"
#include "PexilPlatform/TextExtras.h"

#include <string_view>

namespace pexil::model {

SystemAlert SystemAlert::maskingSecrets() const
{
    // Line by line, empty lines kept, so only the lines that show a secret are hidden.
    SystemAlert masked;
    std::string_view rest = text;
    while (true) {
        const auto lineFeed = rest.find('\n');
        masked.text += model::maskingSecrets(rest.substr(0, lineFeed));
        if (lineFeed == std::string_view::npos)
            break;
        masked.text += '\n';
        rest.remove_prefix(lineFeed + 1);
    }
    masked.buttons.reserve(buttons.size());
    for (const std::string& button : buttons)
        masked.buttons.push_back(model::maskingSecrets(button));
    return masked;
}

bool SystemAlert::asksForSecret() const
{
    std::string joined = text;
    for (const std::string& button : buttons)
        joined += "\n" + button;
    const std::string foldedText
        = platform::fold(platform::foldWidth(joined), { .caseInsensitive = true, .diacriticInsensitive = true });
    std::string spaced;
    for (const std::string& piece : platform::splitAtWhitespace(foldedText)) {
        if (!spaced.empty())
            spaced += ' ';
        spaced += piece;
    }
    for (const std::string_view word :
        { "passcode", "password", "face id", "touch id", "fingerprint", "ui automation", "xctest" })
        if (spaced.find(word) != std::string::npos)
            return true;
    return false;
}

void to_json(platform::JSON& json, const ObservedNotification& notification)
{
    platform::encodeFields(json, notification);
}

void from_json(const platform::JSON& json, ObservedNotification& notification)
{
    platform::decodeFields(platform::JSONReader(json), notification);
}

void to_json(platform::JSON& json, const SystemAlert& alert)
{
    platform::encodeFields(json, alert);
}

void from_json(const platform::JSON& json, SystemAlert& alert)
{
    platform::decodeFields(platform::JSONReader(json), alert);
}

} // namespace pexil::model

std::size_t std::hash<pexil::model::DeviceEvent>::operator()(const pexil::model::DeviceEvent& event) const noexcept
{
    using Event = pexil::model::DeviceEvent;
    using pexil::platform::hashValues;
    struct Visitor {
        std::size_t operator()(const Event::CapabilitiesChanged& change) const { return hashValues(change._0); }
        std::size_t operator()(const Event::LockStateChanged& change) const
        {
            return hashValues(change.locked, change.at);
        }
        std::size_t operator()(const Event::SleepStateChanged& change) const
        {
            return hashValues(change.asleep, change.at);
        }
        std::size_t operator()(const Event::ForegroundAppChanged& change) const
        {
            return hashValues(change.appID, change.at);
        }
        std::size_t operator()(const Event::DisplayChanged& change) const { return hashValues(change._0, change.at); }
        std::size_t operator()(const Event::NotificationObserved& observed) const { return hashValues(observed._0); }
        std::size_t operator()(const Event::Disconnected& disconnected) const
        {
            return hashValues(disconnected.reason);
        }
        std::size_t operator()(const Event::Log& log) const { return hashValues(log.level, log.message); }
    };
    return hashValues(event.value.index(), std::visit(Visitor {}, event.value));
}
