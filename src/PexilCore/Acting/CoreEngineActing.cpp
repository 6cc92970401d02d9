#include "PexilCore/CoreEngine.h"

namespace pexil::core {

ActResult CoreEngine::runAction(const ActRequest&, const Actor&, AuditDraft&)
{
    throw model::PexilError(model::PexilErrorCode::capabilityUnsupported,
        "acting on a device is not available in this engine yet", false, std::nullopt);
}

} // namespace pexil::core
