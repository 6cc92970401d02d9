#include "PexilPolicy/Approvals/AskSettings.h"

#include "PexilPolicy/PolicyIdentity.h"

namespace pexil::policy {

AskSettings AskSettings::fromAsksFirst(bool asksFirst)
{
    AskSettings settings;
    if (!asksFirst) {
        settings.neverAsk = true;
        for (const auto& [risky, raw] : RiskyActionRawValues.cases())
            settings.riskyAsksOff.insert(risky);
    }
    return settings;
}

bool AskSettings::applies(const Actor& actor)
{
    return !actor.viaRelay && !actor.isPerson();
}

bool AskSettings::asksFirst() const
{
    return !neverAsk || riskyAsksOff.size() < RiskyActionRawValues.cases().size();
}

void to_json(platform::JSON& json, const AskSettings& settings)
{
    json = platform::JSON::object();
    json["neverAsk"] = settings.neverAsk;
    platform::JSON off = platform::JSON::array();
    for (const auto& [risky, raw] : RiskyActionRawValues.cases())
        if (settings.riskyAsksOff.contains(risky))
            off.push_back(std::string(raw));
    json["riskyAsksOff"] = std::move(off);
}

void from_json(const platform::JSON& json, AskSettings& settings)
{
    const platform::JSONReader reader(json);
    reader.expectObject();
    settings.neverAsk = reader.optional<bool>("neverAsk").value_or(false);
    settings.riskyAsksOff.clear();
    if (const auto texts = reader.optional<std::vector<std::string>>("riskyAsksOff"))
        for (const auto& text : *texts)
            if (const auto risky = RiskyActionRawValues.fromRaw(text))
                settings.riskyAsksOff.insert(*risky);
}

} // namespace pexil::policy
