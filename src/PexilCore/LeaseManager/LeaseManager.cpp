#include "PexilCore/LeaseManager/LeaseManager.h"

#include <utility>

namespace pexil::core {

LeaseManager::LeaseManager(std::shared_ptr<const model::EngineClock> clock, LeaseOptions options,
    std::shared_ptr<LeaseObserver> observer, Presence presence)
    : clock_(std::move(clock))
    , options_(std::move(options))
    , observer_(std::move(observer))
    , presence_(std::move(presence))
{
}

void LeaseManager::noteUse(const model::DeviceID&, const Actor&, bool)
{
    // No lease is held by anyone yet, so there is no entry whose use to mark.
}

bool LeaseManager::yieldImplicit(const model::DeviceID&, const Actor&)
{
    // No implicit lease can be held yet.
    return false;
}

std::optional<Lease> LeaseManager::lease(const model::DeviceID&)
{
    // Every device is free until leases can be claimed.
    return std::nullopt;
}

} // namespace pexil::core
