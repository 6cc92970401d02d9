#include "PexilCore/LeaseManager/TeamTurns.h"

#include <algorithm>

namespace pexil::core {

void TeamTurns::noteLook(const std::string& agentID, std::uint64_t epoch)
{
    if (!agents.contains(agentID))
        return;
    auto& last = lastLooks[agentID];
    last = std::max(last, epoch);
}

} // namespace pexil::core
