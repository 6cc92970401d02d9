// Device authorization: whether a caller may act on a device now, and the implicit leases taken on first actions.

#include "PexilCore/LeaseManager/LeaseManager.h"

#include "PexilCore/LeaseManager/LeaseDetail.h"

#include <algorithm>

namespace pexil::core {

using leasedetail::refusal;
using model::PexilErrorCode;

void LeaseManager::authorize(const model::DeviceID& device, const Actor& actor, const std::optional<std::string>& token)
{
    const Lock lock(mutex_);
    sweepExpired();
    if (token) {
        if (const auto parked = parkedTokens_.find(*token); parked != parkedTokens_.end()) {
            const auto found = entries_.find(parked->second);
            if (found != entries_.end()
                && std::ranges::find(found->second.lease.deviceIDs, device) != found->second.lease.deviceIDs.end())
                throw leased(device, found->second);
        }
        if (const auto mapped = idByToken_.find(*token); mapped != idByToken_.end()) {
            if (const auto found = entries_.find(mapped->second); found != entries_.end()) {
                Entry& entry = found->second;
                if (std::ranges::find(entry.lease.deviceIDs, device) != entry.lease.deviceIDs.end()) {
                    entry.lastUsed = now();
                    return;
                }
                if (const Entry* other = entryOfDevice(device))
                    throw leased(device, *other);
                throw refusal(PexilErrorCode::invalidRequest,
                    "lease " + entry.lease.id + " does not cover device " + device.rawValue + "; claim it first");
            }
        }
        throw unknownLease(token);
    }
    bool yieldedIdle = false;
    if (Entry* entry = entryOfDevice(device)) {
        if (!entry->holds(actor) && freeOnIdleTerms(*entry, actor)) {
            yieldIdle(entry->lease.id, actor);
            yieldedIdle = true;
        } else if (!entry->holds(actor)) {
            throw leased(device, *entry);
        } else {
            entry->lastUsed = now();
            if (entry->lease.implicit)
                extend(entry->lease.id);
            return;
        }
    }
    if (reservedByWaiters({}).contains(device)) {
        // The idle lease stays ended; its devices are free now, so the holders changed.
        if (yieldedIdle)
            leasesChanged(true);
        throw refusal(PexilErrorCode::deviceLeased, "device " + device.rawValue + " is reserved for a waiting claim",
            true, { { "deviceId", device.rawValue } });
    }
    grant({ device }, actor, options_.implicitTTL, true);
    leasesChanged(true);
}

bool LeaseManager::yieldImplicit(const model::DeviceID& device, const Actor& holder)
{
    const Lock lock(mutex_);
    sweepExpired();
    const Entry* entry = entryOfDevice(device);
    if (!entry || !entry->lease.implicit || !entry->holds(holder))
        return false;
    remove(entry->lease.id);
    leasesChanged(true);
    return true;
}

} // namespace pexil::core
