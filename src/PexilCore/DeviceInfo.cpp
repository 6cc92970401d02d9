#include "PexilCore/DeviceInfo.h"

#include <algorithm>

namespace pexil::core {

void to_json(platform::JSON& json, const DeviceInfo& info)
{
    platform::encodeFields(json, info);
}

void from_json(const platform::JSON& json, DeviceInfo& info)
{
    platform::decodeFields(platform::JSONReader(json), info);
}

bool DeviceSelector::matches(const model::DeviceDescriptor& descriptor) const
{
    if (platform && *platform != descriptor.platform)
        return false;
    if (kind && *kind != descriptor.kind)
        return false;
    // Repeated labels ask for nothing more than one; the descriptor may carry labels beyond those asked for.
    return std::ranges::all_of(labels, [&](const std::string& label) {
        return std::ranges::find(descriptor.labels, label) != descriptor.labels.end();
    });
}

void to_json(platform::JSON& json, const DeviceSelector& selector)
{
    platform::encodeFields(json, selector);
}

void from_json(const platform::JSON& json, DeviceSelector& selector)
{
    platform::decodeFields(platform::JSONReader(json), selector);
}

} // namespace pexil::core
