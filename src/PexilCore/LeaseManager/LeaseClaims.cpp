// Claims: granting free devices at once, team members joining their team's lease, and the first-come waiting line.

#include "PexilCore/LeaseManager/LeaseManager.h"

#include "PexilCore/Identifier.h"
#include "PexilCore/LeaseManager/LeaseDetail.h"
#include "PexilPlatform/Cancellation.h"
#include "PexilPlatform/Clock.h"

#include <algorithm>
#include <utility>

namespace pexil::core {

using leasedetail::refusal;
using model::PexilError;
using model::PexilErrorCode;
using std::chrono::nanoseconds;

// MARK: - Public claims

void LeaseManager::checkDevices(const std::vector<model::DeviceID>& devices, std::int64_t ttlSeconds, nanoseconds& ttl)
{
    if (devices.empty())
        throw refusal(PexilErrorCode::invalidRequest, "name at least one device to claim");
    const std::set<model::DeviceID> distinct(devices.begin(), devices.end());
    if (distinct.size() != devices.size())
        throw refusal(PexilErrorCode::invalidRequest, "a claim names the same device twice");
    ttl = validatedTTL(ttlSeconds);
    const auto present = presence_();
    for (const auto& device : devices) {
        if (std::ranges::none_of(present, [&](const model::DeviceDescriptor& d) { return d.id == device; }))
            throw refusal(PexilErrorCode::deviceNotFound, "no device " + device.rawValue + " is attached");
    }
}

std::optional<nanoseconds> LeaseManager::clampedWait(std::int64_t waitMs) const
{
    return std::chrono::milliseconds(
        std::clamp<std::int64_t>(waitMs, 0, std::max<std::int64_t>(0, options_.maxWaitMs)));
}

Lease LeaseManager::acquire(
    const std::vector<model::DeviceID>& devices, const Actor& holder, std::int64_t ttlSeconds, std::int64_t waitMs)
{
    nanoseconds ttl {};
    checkDevices(devices, ttlSeconds, ttl);
    Lock lock(mutex_);
    return claimBody(lock, devices, holder, ttl, clampedWait(waitMs), false).front();
}

std::vector<Lease> LeaseManager::acquireEach(
    const std::vector<model::DeviceID>& devices, const Actor& holder, std::int64_t ttlSeconds, bool queue)
{
    nanoseconds ttl {};
    checkDevices(devices, ttlSeconds, ttl);
    Lock lock(mutex_);
    return claimBody(lock, devices, holder, ttl, queue ? std::nullopt : std::optional(nanoseconds::zero()), true);
}

Lease LeaseManager::claim(
    const DeviceSelector& selector, const Actor& holder, std::int64_t ttlSeconds, std::int64_t waitMs)
{
    if (selector.count < 1)
        throw refusal(PexilErrorCode::invalidRequest, "a selector claims at least one device");
    const auto ttl = validatedTTL(ttlSeconds);
    const auto present = presence_();
    const auto matching = std::ranges::count_if(present, [&](const auto& d) { return selector.matches(d); });
    if (matching < selector.count)
        throw refusal(PexilErrorCode::deviceNotFound,
            "only " + std::to_string(matching) + " attached device(s) match the selector; "
                + std::to_string(selector.count) + " wanted");
    Lock lock(mutex_);
    return claimBody(lock, selector, holder, ttl, clampedWait(waitMs), false).front();
}

std::vector<LeaseWaiter> LeaseManager::queue()
{
    Lock lock(mutex_);
    if (waiters_.empty())
        return {};
    lock.unlock();
    const auto present = presence_();
    lock.lock();
    std::vector<LeaseWaiter> line;
    for (const auto& waiter : waiters_) {
        LeaseWaiter shown { .holder = waiter.holder, .deviceIDs = {}, .since = waiter.since };
        if (const auto* devices = std::get_if<std::vector<model::DeviceID>>(&waiter.want)) {
            shown.deviceIDs = *devices;
        } else {
            const auto& selector = std::get<DeviceSelector>(waiter.want);
            for (const auto& descriptor : present)
                if (selector.matches(descriptor))
                    shown.deviceIDs.push_back(descriptor.id);
        }
        line.push_back(std::move(shown));
    }
    return line;
}

// MARK: - The claim body and the line

std::vector<Lease> LeaseManager::claimBody(
    Lock& lock, const Want& want, const Actor& holder, nanoseconds ttl, std::optional<nanoseconds> wait, bool each)
{
    sweepExpired();
    if (auto joinedLease = join(want, holder)) {
        leasesChanged(false);
        return { *joinedLease };
    }
    lock.unlock();
    const auto present = presence_();
    lock.lock();
    // Others may have run while presence answered.
    sweepExpired();
    if (auto picked = pick(want, holder, present, reservedByWaiters(present))) {
        auto granted = grantWant(*picked, holder, ttl, each);
        leasesChanged(true);
        return granted;
    }
    if (const auto* devices = std::get_if<std::vector<model::DeviceID>>(&want)) {
        for (const auto& device : *devices) {
            const Entry* entry = entryOfDevice(device);
            if (entry && !entry->lease.implicit && entry->lease.holder.isSameHolder(holder))
                throw refusal(PexilErrorCode::deviceLeased,
                    "you already hold lease " + entry->lease.id + " on one of these devices; renew or release it",
                    false, { { "leaseId", entry->lease.id } });
        }
    }
    if (!wait || *wait > nanoseconds::zero()) {
        Waiter waiter { .id = ++nextWaiterID_,
            .want = want,
            .holder = holder,
            .ttl = ttl,
            .each = each,
            .since = wall(now()),
            .outcome = std::make_shared<Outcome>() };
        return waitInLine(lock, std::move(waiter), wait);
    }
    throw blocked(want, present);
}

std::vector<Lease> LeaseManager::waitInLine(Lock& lock, Waiter waiter, std::optional<nanoseconds> wait)
{
    const auto id = waiter.id;
    const auto want = waiter.want;
    const auto outcome = waiter.outcome;
    waiters_.push_back(std::move(waiter));
    scheduleExpiry();
    const auto done = [&] { return outcome->done; };
    try {
        if (!wait) {
            changed_.wait(lock, done);
        } else if (!changed_.waitUntil(lock, platform::ContinuousClock::now() + *wait, done)) {
            lock.unlock();
            const auto present = presence_();
            lock.lock();
            if (!outcome->done)
                failWaiter(id, blocked(want, present));
        }
    } catch (const platform::CancellationError&) {
        if (!outcome->done)
            failWaiter(id, refusal(PexilErrorCode::cancelled, "the claim was cancelled"));
    }
    if (outcome->error)
        throw *outcome->error;
    return outcome->leases;
}

void LeaseManager::failWaiter(std::uint64_t id, PexilError error)
{
    const auto found = std::ranges::find_if(waiters_, [&](const Waiter& w) { return w.id == id; });
    if (found == waiters_.end())
        return;
    const auto outcome = found->outcome;
    waiters_.erase(found);
    outcome->done = true;
    outcome->error = std::move(error);
    changed_.notifyAll();
    // The failed claim may have held devices back from those behind it.
    startPump();
}

std::optional<Lease> LeaseManager::join(const Want& want, const Actor& holder)
{
    const auto* devices = std::get_if<std::vector<model::DeviceID>>(&want);
    if (!holder.team || !devices || devices->size() != 1)
        return std::nullopt;
    const auto mapped = idByDevice_.find(devices->front());
    if (mapped == idByDevice_.end())
        return std::nullopt;
    const auto found = entries_.find(mapped->second);
    if (found == entries_.end())
        return std::nullopt;
    Entry& entry = found->second;
    if (entry.lease.implicit || entry.members.empty() || entry.members.front().holder.team != holder.team)
        return std::nullopt;
    for (const auto& member : entry.members)
        if (member.holder.isSameHolder(holder))
            return entry.view(member.token);
    auto token = Identifier::make("dl_", 32);
    entry.members.push_back(Member { holder, token });
    idByToken_[token] = entry.lease.id;
    return entry.view(token);
}

std::optional<std::vector<model::DeviceID>> LeaseManager::pick(
    const Want& want, const Actor& holder, const Descriptors& present, const std::set<model::DeviceID>& reserved)
{
    const auto usable = [&](const model::DeviceID& device) {
        if (reserved.contains(device))
            return false;
        const Entry* entry = entryOfDevice(device);
        if (!entry)
            return true;
        if (entry->lease.holder.isSameHolder(holder))
            return entry->lease.implicit;
        return freeOnIdleTerms(*entry, holder);
    };
    if (const auto* devices = std::get_if<std::vector<model::DeviceID>>(&want)) {
        if (!std::ranges::all_of(*devices, usable))
            return std::nullopt;
        return *devices;
    }
    const auto& selector = std::get<DeviceSelector>(want);
    std::vector<model::DeviceID> picked;
    for (const auto& descriptor : present) {
        if (std::cmp_greater_equal(picked.size(), selector.count))
            break;
        if (selector.matches(descriptor) && usable(descriptor.id))
            picked.push_back(descriptor.id);
    }
    if (std::cmp_less(picked.size(), selector.count))
        return std::nullopt;
    return picked;
}

std::set<model::DeviceID> LeaseManager::heldBack(const Waiter& waiter, const Descriptors& present) const
{
    if (const auto* devices = std::get_if<std::vector<model::DeviceID>>(&waiter.want))
        return { devices->begin(), devices->end() };
    const auto& selector = std::get<DeviceSelector>(waiter.want);
    std::set<model::DeviceID> held;
    for (const auto& descriptor : present)
        if (selector.matches(descriptor) && !idByDevice_.contains(descriptor.id))
            held.insert(descriptor.id);
    return held;
}

std::set<model::DeviceID> LeaseManager::reservedByWaiters(const Descriptors& present) const
{
    std::set<model::DeviceID> reserved;
    for (const auto& waiter : waiters_)
        reserved.merge(heldBack(waiter, present));
    return reserved;
}

std::vector<Lease> LeaseManager::grantWant(
    const std::vector<model::DeviceID>& devices, const Actor& holder, nanoseconds ttl, bool each)
{
    if (!each)
        return { grant(devices, holder, ttl, false) };
    std::vector<Lease> granted;
    for (const auto& device : devices)
        granted.push_back(grant({ device }, holder, ttl, false));
    return granted;
}

void LeaseManager::pump()
{
    Lock lock(mutex_);
    if (waiters_.empty())
        return;
    lock.unlock();
    const auto present = presence_();
    lock.lock();
    sweepExpired();
    std::set<model::DeviceID> reserved;
    bool served = false;
    std::size_t at = 0;
    while (at < waiters_.size()) {
        const Waiter& waiter = waiters_[at];
        std::vector<Lease> granted;
        if (auto joinedLease = join(waiter.want, waiter.holder)) {
            granted.push_back(std::move(*joinedLease));
        } else if (auto picked = pick(waiter.want, waiter.holder, present, reserved)) {
            granted = grantWant(*picked, waiter.holder, waiter.ttl, waiter.each);
        } else {
            // Held back from every waiter behind this one, never from those ahead.
            reserved.merge(heldBack(waiter, present));
            ++at;
            continue;
        }
        const auto outcome = waiter.outcome;
        waiters_.erase(waiters_.begin() + static_cast<std::ptrdiff_t>(at));
        outcome->done = true;
        outcome->leases = std::move(granted);
        served = true;
    }
    if (served) {
        changed_.notifyAll();
        leasesChanged(false);
    }
}

} // namespace pexil::core
