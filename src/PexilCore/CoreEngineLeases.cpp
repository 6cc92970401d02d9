#include "PexilCore/CoreEngine.h"

#include "PexilCore/Identifier.h"

namespace pexil::core {

namespace {

std::string joined(const std::vector<model::DeviceID>& devices)
{
    std::string text;
    for (const auto& device : devices)
        text += (text.empty() ? "" : ", ") + device.rawValue;
    return text;
}

std::optional<model::DeviceID> first(const std::vector<model::DeviceID>& devices)
{
    if (devices.empty())
        return std::nullopt;
    return devices.front();
}

} // namespace

Lease CoreEngine::createLease(const LeaseRequest& request, const Actor& actor)
{
    const auto device = request.deviceIDs ? first(*request.deviceIDs) : std::nullopt;
    const auto summary
        = "claim " + (request.deviceIDs ? joined(*request.deviceIDs) : std::string("devices matching a selector"));
    return audited(OperationID::createLease, actor, device, summary, false, [&](AuditDraft&) {
        const auto ttl = request.ttlSeconds.value_or(leaseOptions_.defaultTTLSeconds);
        const auto wait = request.waitMs.value_or(0);
        if (request.deviceIDs.has_value() == request.selector.has_value())
            throw model::PexilError(model::PexilErrorCode::invalidRequest,
                "name deviceIds or give a selector, not both", false, std::nullopt);
        const auto lease = request.deviceIDs ? leaseManager_->acquire(*request.deviceIDs, actor, ttl, wait)
                                             : leaseManager_->claim(*request.selector, actor, ttl, wait);
        bookAtRacks(lease, request, actor, wait);
        return lease;
    });
}

std::vector<Lease> CoreEngine::claimEach(
    const std::vector<model::DeviceID>& deviceIDs, std::int64_t ttlSeconds, bool queue, const Actor& actor)
{
    const auto summary = "claim " + joined(deviceIDs) + (queue ? ", waiting in line" : "");
    return audited(OperationID::createLease, actor, first(deviceIDs), summary, false,
        [&](AuditDraft&) { return leaseManager_->acquireEach(deviceIDs, actor, ttlSeconds, queue); });
}

Lease CoreEngine::renewLease(const std::string& token, std::optional<std::int64_t> ttlSeconds, const Actor& actor)
{
    return audited(OperationID::renewLease, actor, std::nullopt, "renew a lease", false,
        [&](AuditDraft&) { return leaseManager_->renew(token, ttlSeconds, actor); });
}

void CoreEngine::releaseLease(const std::string& token, const Actor& actor)
{
    audited(OperationID::releaseLease, actor, std::nullopt, "release a lease", false, [&](AuditDraft& draft) {
        // Only the record names it: the use marks stay with the call's own (absent) device.
        draft.deviceID = first(leaseManager_->release(token, actor));
    });
}

Lease CoreEngine::handOverLease(const std::string& token, const Actor& receiver, const Actor& actor)
{
    AuditDraft draft { .id = Identifier::make("aud_", 12),
        .operation = receiver.kind == ActorKind::person ? OperationID::takeOver : OperationID::handBack,
        .actor = actor,
        .deviceID = std::nullopt,
        .summary = "hand the lease to " + receiver.displayName };
    try {
        authorize(actor, OperationID::releaseLease);
        auto lease = leaseManager_->handOver(token, receiver, actor);
        draft.deviceID = first(lease.deviceIDs);
        record(draft, "completed");
        return lease;
    } catch (...) {
        // Every failure is recorded, and leaves as the system's own error, as in the audited wrapper.
        const auto error = currentError();
        record(draft, outcome(error));
        throw error;
    }
}

void CoreEngine::yieldImplicitLease(const model::DeviceID& device, const Actor& actor)
{
    leaseManager_->yieldImplicit(device, actor);
}

std::optional<Actor> CoreEngine::leaseHolder(const model::DeviceID& device)
{
    if (const auto lease = leaseManager_->lease(device))
        return lease->holder;
    return std::nullopt;
}

void CoreEngine::useRackBooker(std::shared_ptr<driverkit::RackBooker> booker)
{
    teamCalls_->useRackBooker(std::move(booker));
}

void CoreEngine::bookAtRacks(const Lease& lease, const LeaseRequest& request, const Actor& actor, std::int64_t waitMs)
{
    teamCalls_->claimed(lease.deviceIDs, actor, request.task);
    const auto booker = teamCalls_->booker();
    if (!booker)
        return;
    for (const auto& device : lease.deviceIDs) {
        const auto caller = teamCalls_->caller(actor, device);
        // The booker may ask long after this call, from its own task; it must not keep the lease manager alive.
        auto held = [leases = std::weak_ptr<LeaseManager>(leaseManager_), device] {
            const auto manager = leases.lock();
            return manager && manager->lease(device).has_value();
        };
        try {
            booker->claim(device, caller, waitMs, std::move(held));
        } catch (...) {
            try {
                leaseManager_->release(lease.id, actor);
            } catch (...) {
                // The booking's own error is the one the caller needs.
            }
            throw;
        }
    }
}

JobInfo CoreEngine::job(const std::string& jobID, const Actor& actor)
{
    authorize(actor, OperationID::getJob);
    return jobs_->job(jobID, actor);
}

JobInfo CoreEngine::cancelJob(const std::string& jobID, const Actor& actor)
{
    return audited(OperationID::cancelJob, actor, std::nullopt, "cancel job " + jobID, false,
        [&](AuditDraft&) { return jobs_->cancel(jobID, actor); });
}

} // namespace pexil::core
