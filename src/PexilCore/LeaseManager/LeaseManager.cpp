#include "PexilCore/LeaseManager/LeaseManager.h"

#include "PexilCore/Identifier.h"
#include "PexilCore/LeaseManager/LeaseDetail.h"
#include "PexilPlatform/Cancellation.h"
#include "PexilPlatform/Clock.h"
#include "PexilPlatform/Logger.h"

#include <algorithm>
#include <utility>

namespace pexil::core {

namespace {

using leasedetail::refusal;
using leasedetail::remember;
using model::PexilError;
using model::PexilErrorCode;
using std::chrono::nanoseconds;

PexilError reservedForWaiting()
{
    return refusal(PexilErrorCode::deviceLeased, "the devices are reserved for claims that are already waiting", true);
}

const platform::Logger& logger()
{
    // Never destroyed: background work may still log while the process exits.
    static const platform::Logger& instance = *new platform::Logger("Pexil", "leases");
    return instance;
}

} // namespace

std::optional<std::int64_t> position(const std::vector<LeaseWaiter>& line, const Actor& actor)
{
    const auto found = std::ranges::find_if(line, [&](const LeaseWaiter& w) { return w.holder.isSameHolder(actor); });
    if (found == line.end())
        return std::nullopt;
    std::int64_t place = 1;
    for (auto earlier = line.begin(); earlier != found; ++earlier) {
        const bool competes = std::ranges::any_of(earlier->deviceIDs, [&](const model::DeviceID& device) {
            return std::ranges::find(found->deviceIDs, device) != found->deviceIDs.end();
        });
        if (competes)
            ++place;
    }
    return place;
}

// MARK: - Entries

bool LeaseManager::Entry::holds(const Actor& actor) const
{
    return lease.holder.isSameHolder(actor)
        || std::ranges::any_of(members, [&](const Member& m) { return m.holder.isSameHolder(actor); });
}

std::string LeaseManager::Entry::holderName() const
{
    if (members.size() < 2)
        return lease.holder.displayName;
    std::string name;
    for (std::size_t i = 0; i + 1 < members.size(); ++i) {
        if (i > 0)
            name += ", ";
        name += members[i].holder.displayName;
    }
    return name + " and " + members.back().holder.displayName;
}

Lease LeaseManager::Entry::view(const std::string& token) const
{
    Lease seen = lease;
    const auto member = std::ranges::find_if(members, [&](const Member& m) { return m.token == token; });
    if (member != members.end()) {
        seen.holder = member->holder;
        seen.token = member->token;
    }
    return seen;
}

// MARK: - Construction

LeaseManager::LeaseManager(std::shared_ptr<const model::EngineClock> clock, LeaseOptions options,
    std::shared_ptr<LeaseObserver> observer, Presence presence)
    : clock_(std::move(clock))
    , options_(std::move(options))
    , observer_(std::move(observer))
    , presence_(std::move(presence))
{
}

LeaseManager::~LeaseManager()
{
    std::optional<platform::Task<void>> worker;
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
        worker = std::move(worker_);
    }
    workChanged_.notifyAll();
    // The worker passes on the notices still queued, so the observer sees the last holders, and then ends.
    if (worker)
        worker->value();
}

std::string LeaseManager::seconds(nanoseconds duration)
{
    if (duration.count() <= 0)
        return "0 s";
    return std::to_string(std::chrono::ceil<std::chrono::seconds>(duration).count()) + " s";
}

// MARK: - Records

Lease LeaseManager::grant(
    const std::vector<model::DeviceID>& devices, const Actor& holder, nanoseconds ttl, bool implicit)
{
    for (const auto& device : devices) {
        const auto mapped = idByDevice_.find(device);
        if (mapped == idByDevice_.end())
            continue;
        const std::string oldID = mapped->second;
        const auto found = entries_.find(oldID);
        if (found == entries_.end())
            continue;
        if (found->second.lease.holder.isSameHolder(holder))
            remove(oldID);
        else
            yieldIdle(oldID, holder);
    }
    const auto start = now();
    Entry entry;
    entry.expiresAtHost = start.advanced(ttl);
    entry.lease = Lease { .id = Identifier::make("lease_", 12),
        .token = Identifier::make("dl_", 32),
        .deviceIDs = devices,
        .holder = holder,
        .acquiredAt = wall(start),
        .expiresAt = wall(entry.expiresAtHost),
        .implicit = implicit };
    entry.ttl = ttl;
    if (!implicit && options_.idleYieldKinds.contains(holder.kind))
        entry.idleLimit = options_.idleYield;
    entry.lastUsed = start;
    if (!implicit && holder.team)
        entry.members.push_back(Member { holder, entry.lease.token });
    const Lease lease = entry.lease;
    idByToken_[lease.token] = lease.id;
    for (const auto& device : devices)
        idByDevice_[device] = lease.id;
    entries_.emplace(lease.id, std::move(entry));
    scheduleExpiry();
    return lease;
}

void LeaseManager::setExpiry(Entry& entry, model::HostTime from)
{
    entry.expiresAtHost = from.advanced(entry.ttl);
    entry.lease.expiresAt = wall(entry.expiresAtHost);
}

void LeaseManager::extend(std::string leaseID)
{
    const auto found = entries_.find(leaseID);
    if (found == entries_.end())
        return;
    setExpiry(found->second, now());
    scheduleExpiry();
}

void LeaseManager::remove(std::string leaseID)
{
    const auto found = entries_.find(leaseID);
    if (found == entries_.end())
        return;
    const Entry entry = std::move(found->second);
    entries_.erase(found);
    idByToken_.erase(entry.lease.token);
    for (const auto& member : entry.members)
        idByToken_.erase(member.token);
    for (const auto& parked : entry.parked)
        parkedTokens_.erase(parked.token);
    for (const auto& device : entry.lease.deviceIDs) {
        const auto mapped = idByDevice_.find(device);
        if (mapped != idByDevice_.end() && mapped->second == leaseID)
            idByDevice_.erase(mapped);
    }
}

bool LeaseManager::sweepExpired()
{
    const auto at = now();
    std::vector<std::string> expired;
    for (const auto& [id, entry] : entries_)
        if (entry.expiresAtHost <= at)
            expired.push_back(id);
    if (expired.empty())
        return false;
    for (const auto& id : expired)
        remove(id);
    leasesChanged(true);
    return true;
}

void LeaseManager::scheduleExpiry()
{
    rearmed_ = true;
    wakeWorker();
}

std::optional<model::HostTime> LeaseManager::nextDeadline() const
{
    std::optional<model::HostTime> next;
    const auto consider = [&](model::HostTime deadline) {
        if (!next || deadline < *next)
            next = deadline;
    };
    for (const auto& [id, entry] : entries_) {
        consider(entry.expiresAtHost);
        // Free times up to the worker's last run of the line were offered to it then; only later ones count.
        if (!waiters_.empty())
            if (const auto freeAt = idleFreeAt(entry); freeAt && *freeAt > deadlinesServedAt_)
                consider(*freeAt);
    }
    return next;
}

void LeaseManager::leasesChanged(bool pumpLine)
{
    if (observer_) {
        std::map<model::DeviceID, LeaseHolding> holders;
        for (const auto& [device, id] : idByDevice_) {
            const auto found = entries_.find(id);
            if (found == entries_.end())
                continue;
            LeaseHolding holding { .name = found->second.holderName(), .team = {} };
            for (const auto& member : found->second.members)
                holding.team.emplace_back(member.holder.id, member.holder.displayName);
            for (const auto& parked : found->second.parked)
                holding.team.emplace_back(parked.holder.id, parked.holder.displayName);
            holders.emplace(device, std::move(holding));
        }
        notices_.push_back(std::move(holders));
        wakeWorker();
    }
    if (pumpLine && !waiters_.empty())
        startPump();
}

void LeaseManager::startPump()
{
    pumpWanted_ = true;
    wakeWorker();
}

void LeaseManager::wakeWorker()
{
    if (stopping_)
        return;
    if (!worker_)
        worker_.emplace([this] { work(); });
    workChanged_.notifyAll();
}

void LeaseManager::work()
{
    Lock lock(mutex_);
    for (;;) {
        try {
            rearmed_ = false;
            const auto ready = [&] { return stopping_ || rearmed_ || pumpWanted_ || !notices_.empty(); };
            if (const auto deadline = nextDeadline()) {
                if (!clock_->waitUntil(lock, workChanged_, *deadline, ready)) {
                    // A lease ended or an idle lease became free: drop what expired and offer the rest to the line.
                    deadlinesServedAt_ = now();
                    sweepExpired();
                    if (!waiters_.empty())
                        pumpWanted_ = true;
                }
            } else {
                workChanged_.wait(lock, ready);
            }
        } catch (const platform::CancellationError&) {
            stopping_ = true;
        }
        if (!notices_.empty()) {
            const auto holders = std::move(notices_.front());
            notices_.pop_front();
            lock.unlock();
            try {
                observer_->leaseHoldersChanged(holders);
            } catch (const std::exception& error) {
                logger().error("the lease holders could not be passed on: {}", error.what());
            } catch (...) {
                logger().error("the lease holders could not be passed on: the observer failed without a description");
            }
            lock.lock();
            continue;
        }
        if (stopping_)
            return;
        if (pumpWanted_) {
            pumpWanted_ = false;
            lock.unlock();
            pump();
            lock.lock();
        }
    }
}

nanoseconds LeaseManager::validatedTTL(std::int64_t seconds) const
{
    if (seconds < options_.ttlMinSeconds || seconds > options_.ttlMaxSeconds)
        throw refusal(PexilErrorCode::invalidRequest,
            "ttlSeconds must be between " + std::to_string(options_.ttlMinSeconds) + " and "
                + std::to_string(options_.ttlMaxSeconds));
    return std::chrono::seconds(seconds);
}

std::string LeaseManager::leaseID(const std::string& token, const Actor& actor) const
{
    if (const auto mapped = idByToken_.find(token); mapped != idByToken_.end())
        return mapped->second;
    if (const auto found = entries_.find(token); found != entries_.end()) {
        if (found->second.holds(actor) || actor.scopes.contains(Scope::admin))
            return token;
        throw refusal(
            PexilErrorCode::forbidden, "lease " + token + " belongs to " + found->second.lease.holder.displayName);
    }
    throw unknownLease(token);
}

LeaseManager::Entry& LeaseManager::liveEntry(const std::string& leaseID)
{
    const auto found = entries_.find(leaseID);
    if (found == entries_.end())
        throw unknownLease(std::nullopt);
    return found->second;
}

LeaseManager::Entry* LeaseManager::entryOfDevice(const model::DeviceID& device)
{
    const auto mapped = idByDevice_.find(device);
    if (mapped == idByDevice_.end())
        return nullptr;
    const auto found = entries_.find(mapped->second);
    return found == entries_.end() ? nullptr : &found->second;
}

// MARK: - Refusals

PexilError LeaseManager::leased(const model::DeviceID& device, const Entry& entry) const
{
    const auto at = now();
    model::HostTime freeAt = entry.expiresAtHost;
    std::string phrase;
    if (!entry.idleLimit || entry.busy > 0) {
        phrase = "for about " + seconds(freeAt.durationSince(at)) + " more";
    } else {
        freeAt = std::min(entry.expiresAtHost, entry.lastUsed.advanced(*entry.idleLimit));
        phrase = "until it has made no call for " + seconds(*entry.idleLimit) + " (about "
            + seconds(freeAt.durationSince(at)) + " from now)";
    }
    const auto name = entry.holderName();
    return refusal(PexilErrorCode::deviceLeased,
        "device " + device.rawValue + " is claimed by " + name + " " + phrase + "; claim it with waitMs to wait for it",
        true,
        { { "deviceId", device.rawValue }, { "holder", name },
            { "expiresAt", platform::formatISO8601(entry.lease.expiresAt, false) },
            { "freeAt", platform::formatISO8601(wall(freeAt), false) } });
}

PexilError LeaseManager::blocked(const Want& want, const Descriptors& present) const
{
    std::vector<model::DeviceID> candidates;
    if (const auto* devices = std::get_if<std::vector<model::DeviceID>>(&want)) {
        candidates = *devices;
    } else {
        for (const auto& descriptor : present)
            if (std::get<DeviceSelector>(want).matches(descriptor))
                candidates.push_back(descriptor.id);
    }
    for (const auto& device : candidates) {
        const auto mapped = idByDevice_.find(device);
        if (mapped == idByDevice_.end())
            continue;
        const auto found = entries_.find(mapped->second);
        return found == entries_.end() ? reservedForWaiting() : leased(device, found->second);
    }
    return reservedForWaiting();
}

// MARK: - Lease operations

Lease LeaseManager::renew(const std::string& token, std::optional<std::int64_t> ttlSeconds, const Actor& actor)
{
    const Lock lock(mutex_);
    sweepExpired();
    Entry& entry = liveEntry(leaseID(token, actor));
    if (ttlSeconds)
        entry.ttl = validatedTTL(*ttlSeconds);
    const auto at = now();
    entry.lastUsed = at;
    setExpiry(entry, at);
    scheduleExpiry();
    return entry.view(token);
}

std::vector<model::DeviceID> LeaseManager::release(const std::string& token, const Actor& actor)
{
    const Lock lock(mutex_);
    sweepExpired();
    const auto id = leaseID(token, actor);
    Entry& entry = liveEntry(id);
    const auto devices = entry.lease.deviceIDs;
    const bool byID = token == id;
    if (entry.members.size() >= 2) {
        const auto member = std::ranges::find_if(
            entry.members, [&](const Member& m) { return m.token == token || (byID && m.holder.isSameHolder(actor)); });
        if (member != entry.members.end()) {
            idByToken_.erase(member->token);
            entry.members.erase(member);
            entry.lease.holder = entry.members.front().holder;
            entry.lease.token = entry.members.front().token;
            leasesChanged(true);
            return devices;
        }
    }
    if (entry.parked.size() >= 2) {
        const auto parked
            = std::ranges::find_if(entry.parked, [&](const Member& m) { return m.holder.isSameHolder(actor); });
        if (parked != entry.parked.end()) {
            parkedTokens_.erase(parked->token);
            entry.parked.erase(parked);
            leasesChanged(true);
            return devices;
        }
    }
    remove(id);
    leasesChanged(true);
    return devices;
}

Lease LeaseManager::handOver(const std::string& token, const Actor& to, const Actor& actor)
{
    const Lock lock(mutex_);
    sweepExpired();
    // A repeat answers with the lease as it stands but only with the token it was given: a parked or retired token
    // must never lead to a live one, and one member's token never to another's.
    const auto repeated = [&token](Lease seen) {
        seen.token = token;
        return seen;
    };
    if (const auto parked = parkedTokens_.find(token); parked != parkedTokens_.end()) {
        if (const auto found = entries_.find(parked->second); found != entries_.end()) {
            if (found->second.lease.holder.isSameHolder(to))
                return repeated(found->second.lease);
            throw leased(found->second.lease.deviceIDs.front(), found->second);
        }
    }
    if (const auto back = handedBack_.find(token); back != handedBack_.end()) {
        if (const auto found = entries_.find(back->second); found != entries_.end()) {
            for (const auto& member : found->second.members)
                if (member.holder.isSameHolder(to))
                    return repeated(found->second.view(member.token));
        }
    }
    const auto id = leaseID(token, actor);
    Entry& entry = liveEntry(id);
    for (const auto& member : entry.members)
        if (member.holder.isSameHolder(to))
            return repeated(entry.view(member.token));

    const auto at = now();
    const auto restart = [&] {
        entry.lease.implicit = false;
        entry.idleLimit = options_.idleYieldKinds.contains(to.kind) ? options_.idleYield : std::nullopt;
        entry.lastUsed = at;
        setExpiry(entry, at);
    };
    const auto parkedTo
        = std::ranges::find_if(entry.parked, [&](const Member& m) { return m.holder.isSameHolder(to); });
    if (parkedTo != entry.parked.end()) {
        // Hand-back: the parked members take the lease again with their old tokens.
        const auto returning = parkedTo->token;
        idByToken_.erase(entry.lease.token);
        remember(handedBack_, handedBackOrder_, entry.lease.token);
        handedBack_[entry.lease.token] = id;
        entry.members = std::move(entry.parked);
        entry.parked.clear();
        for (const auto& member : entry.members) {
            parkedTokens_.erase(member.token);
            idByToken_[member.token] = id;
        }
        entry.lease.holder = entry.members.front().holder;
        entry.lease.token = entry.members.front().token;
        restart();
        scheduleExpiry();
        leasesChanged(false);
        return entry.view(returning);
    }

    for (const auto& old : entry.parked)
        parkedTokens_.erase(old.token);
    for (const auto& member : entry.members) {
        idByToken_.erase(member.token);
        parkedTokens_[member.token] = id;
    }
    entry.parked = std::move(entry.members);
    entry.members.clear();
    idByToken_.erase(entry.lease.token);
    entry.lease.token = Identifier::make("dl_", 32);
    idByToken_[entry.lease.token] = id;
    entry.lease.holder = to;
    restart();
    scheduleExpiry();
    leasesChanged(false);
    return entry.lease;
}

std::vector<Lease> LeaseManager::leases()
{
    const Lock lock(mutex_);
    sweepExpired();
    std::vector<Lease> all;
    for (const auto& [id, entry] : entries_)
        all.push_back(entry.lease);
    std::ranges::stable_sort(all, [](const Lease& a, const Lease& b) {
        return a.acquiredAt.timeIntervalSinceReferenceDate() < b.acquiredAt.timeIntervalSinceReferenceDate();
    });
    return all;
}

std::optional<Lease> LeaseManager::lease(const model::DeviceID& device)
{
    const Lock lock(mutex_);
    sweepExpired();
    if (const Entry* entry = entryOfDevice(device))
        return entry->lease;
    return std::nullopt;
}

void LeaseManager::noteUse(const model::DeviceID& device, const Actor& actor, bool started)
{
    const Lock lock(mutex_);
    Entry* entry = entryOfDevice(device);
    if (!entry || !entry->holds(actor))
        return;
    entry->lastUsed = now();
    if (started) {
        ++entry->busy;
    } else {
        entry->busy = std::max<std::int64_t>(0, entry->busy - 1);
        scheduleExpiry();
    }
}

void LeaseManager::sweep()
{
    Lock lock(mutex_);
    const bool swept = sweepExpired();
    const bool waiting = !waiters_.empty();
    lock.unlock();
    if (swept || waiting)
        pump();
}

} // namespace pexil::core
