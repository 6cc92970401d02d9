#include "PexilCore/Observation.h"

namespace pexil::core {

void to_json(platform::JSON& json, const ReturnSpec& spec)
{
    platform::encodeFields(json, spec);
}

void from_json(const platform::JSON& json, ReturnSpec& spec)
{
    platform::decodeFields(platform::JSONReader(json), spec);
}

void to_json(platform::JSON& json, const CompactElement& element)
{
    platform::encodeFields(json, element);
}

void from_json(const platform::JSON& json, CompactElement& element)
{
    platform::decodeFields(platform::JSONReader(json), element);
}

void to_json(platform::JSON& json, const Observation& observation)
{
    json = platform::JSON::object();
    json["deviceID"] = observation.deviceID.rawValue;
    json["capturedAt"] = observation.capturedAt;
    platform::writeOptional(json, "screenshotID", observation.screenshotID);
    platform::writeOptional(json, "imageSize", observation.imageSize);
    platform::writeOptional(json, "foregroundAppID", observation.foregroundAppID);
    platform::writeOptional(json, "foregroundAppName", observation.foregroundAppName);
    platform::writeOptional(json, "snapshotID", observation.snapshotID);
    platform::writeOptional(json, "elements", observation.elements);
    platform::writeOptional(json, "treeSource", observation.treeSource);
    json["masked"] = observation.masked;
    platform::writeOptional(json, "treeNote", observation.treeNote);
    platform::writeOptional(json, "keyboardOpen", observation.keyboardOpen);
}

void from_json(const platform::JSON& json, Observation& observation)
{
    const platform::JSONReader reader(json);
    observation.deviceID = model::DeviceID { reader.required<std::string>("deviceID") };
    observation.capturedAt = reader.required<model::HostTime>("capturedAt");
    observation.screenshotID = reader.optional<std::string>("screenshotID");
    observation.imageSize = reader.optional<model::Size>("imageSize");
    observation.foregroundAppID = reader.optional<std::string>("foregroundAppID");
    observation.foregroundAppName = reader.optional<std::string>("foregroundAppName");
    observation.snapshotID = reader.optional<std::string>("snapshotID");
    observation.elements = reader.optional<std::vector<CompactElement>>("elements");
    observation.treeSource = reader.optional<model::TreeSource>("treeSource");
    observation.masked = reader.required<bool>("masked");
    observation.treeNote = reader.optional<std::string>("treeNote");
    observation.keyboardOpen = reader.optional<bool>("keyboardOpen");
}

} // namespace pexil::core

std::size_t std::hash<pexil::core::Observation>::operator()(const pexil::core::Observation& observation) const noexcept
{
    return pexil::platform::hashValues(observation.deviceID, observation.capturedAt, observation.screenshotID,
        observation.imageSize, observation.foregroundAppID, observation.foregroundAppName, observation.snapshotID,
        observation.elements, observation.treeSource, observation.masked, observation.treeNote,
        observation.keyboardOpen);
}
