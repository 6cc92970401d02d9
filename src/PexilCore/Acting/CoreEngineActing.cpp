#include "PexilCore/CoreEngine.h"

namespace pexil::core {

ActResult CoreEngine::runAction(const ActRequest&, const Actor&, AuditDraft&)
{
    throw model::PexilError(model::PexilErrorCode::capabilityUnsupported,
        "acting on a device is not available in this engine yet", false, std::nullopt);
}

CredentialFill CoreEngine::runFill(const model::DeviceID&, const std::string&, CredentialField,
    const std::optional<std::string>&, std::int64_t, const Actor&, AuditDraft&)
{
    throw model::PexilError(model::PexilErrorCode::capabilityUnsupported,
        "filling credentials is not available in this engine yet", false, std::nullopt);
}

} // namespace pexil::core
