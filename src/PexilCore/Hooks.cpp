#include "PexilCore/Hooks.h"

namespace pexil::core {

RedactionResult NoRedaction::redact(
    driverkit::Screenshot screenshot, const std::optional<model::ElementSnapshot>&, const model::DeviceID&)
{
    return { std::move(screenshot), false };
}

std::vector<CredentialListing> CredentialBroker::listing()
{
    return {};
}

} // namespace pexil::core
