// Idle yield: explicit leases of some holders give their devices up to others once unused for long enough.

#include "PexilCore/LeaseManager/LeaseManager.h"

#include "PexilCore/LeaseManager/LeaseDetail.h"

#include <algorithm>

namespace pexil::core {

namespace {

using leasedetail::refusal;
using leasedetail::remember;
using model::PexilError;
using model::PexilErrorCode;
using std::chrono::nanoseconds;

std::string joined(const std::vector<model::DeviceID>& devices)
{
    std::string text;
    for (const auto& device : devices) {
        if (!text.empty())
            text += ", ";
        text += device.rawValue;
    }
    return text;
}

} // namespace

std::optional<model::HostTime> LeaseManager::idleFreeAt(const Entry& entry) const
{
    if (!entry.idleLimit || entry.busy > 0)
        return std::nullopt;
    return std::min(entry.expiresAtHost, entry.lastUsed.advanced(*entry.idleLimit));
}

bool LeaseManager::freeOnIdleTerms(const Entry& entry, const Actor& holder) const
{
    if (entry.lease.holder.isSameHolder(holder))
        return false;
    const auto freeAt = idleFreeAt(entry);
    return freeAt && now() >= *freeAt;
}

void LeaseManager::yieldIdle(std::string leaseID, const Actor& to)
{
    const auto found = entries_.find(leaseID);
    if (found == entries_.end())
        return;
    const Entry& entry = found->second;
    const auto& token = entry.lease.token;
    remember(yielded_, yieldedOrder_, token);
    yielded_[token] = Yielded { entry.lease.deviceIDs, entry.idleLimit.value_or(nanoseconds::zero()), to.displayName };
    remove(leaseID);
}

PexilError LeaseManager::unknownLease(const std::optional<std::string>& token) const
{
    if (token) {
        if (const auto found = yielded_.find(*token); found != yielded_.end()) {
            const Yielded& record = found->second;
            return refusal(PexilErrorCode::invalidRequest,
                "the lease on " + joined(record.deviceIDs) + " ended after " + seconds(record.idle)
                    + " with no calls, when " + record.to + " asked for it; claim the device again",
                false,
                { { "deviceId", record.deviceIDs.empty() ? std::string() : record.deviceIDs.front().rawValue },
                    { "to", record.to } });
        }
    }
    return refusal(PexilErrorCode::invalidRequest, "the lease is unknown or has expired; claim the device again");
}

} // namespace pexil::core
