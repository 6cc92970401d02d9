#include "PexilModel/Capabilities.h"

namespace pexil::model {

void to_json(platform::JSON& json, const TextCapability& text)
{
    json = platform::JSON::object();
    json["strategies"] = text.strategies;
    json["unicode"] = text.unicode;
    platform::writeOptional(json, "maxCharactersPerCall", text.maxCharactersPerCall);
    json["secureEntry"] = text.secureEntry;
    json["tracksFocus"] = text.tracksFocus;
}

void from_json(const platform::JSON& json, TextCapability& text)
{
    const platform::JSONReader reader(json);
    reader.expectObject();
    text.strategies = reader.required<std::vector<TextStrategy>>("strategies");
    text.unicode = reader.required<bool>("unicode");
    text.maxCharactersPerCall = reader.optional<std::int64_t>("maxCharactersPerCall");
    text.secureEntry = reader.required<bool>("secureEntry");
    // Values written before focus tracking was reported do not carry it.
    text.tracksFocus = reader.optional<bool>("tracksFocus").value_or(false);
}

void to_json(platform::JSON& json, const ScreenCapability& screen)
{
    platform::encodeFields(json, screen);
}

void from_json(const platform::JSON& json, ScreenCapability& screen)
{
    platform::decodeFields(json, screen);
}

bool Capabilities::differsOnlyInScreen(const Capabilities& other) const
{
    Capabilities otherWithOurScreen = other;
    otherWithOurScreen.screen = screen;
    if (otherWithOurScreen != *this)
        return false;
    return screen != other.screen;
}

void to_json(platform::JSON& json, const Capabilities& capabilities)
{
    platform::encodeFields(json, capabilities);
}

void from_json(const platform::JSON& json, Capabilities& capabilities)
{
    platform::decodeFields(json, capabilities);
}

} // namespace pexil::model
