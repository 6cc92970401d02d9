#pragma once

#include "PexilCore/Actor.h"
#include "PexilCore/DeviceInfo.h"
#include "PexilCore/Lease.h"
#include "PexilCore/LeaseManager/LeaseHolding.h"
#include "PexilCore/LeaseManager/LeaseOptions.h"
#include "PexilModel/DeviceIdentity.h"
#include "PexilModel/HostTime.h"
#include "PexilModel/PexilError.h"
#include "PexilPlatform/Date.h"
#include "PexilPlatform/Task.h"
#include "PexilPlatform/Wait.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

namespace pexil::core {

/// Told who holds every leased device, after each change, one notice at a time and in order.
class LeaseObserver {
public:
    virtual ~LeaseObserver() = default;

    /// The complete map of holders as it stood at one change; devices without a lease are absent.
    virtual void leaseHoldersChanged(const std::map<model::DeviceID, LeaseHolding>& holders) = 0;
};

/// One waiting claim as callers see the line.
struct LeaseWaiter {
    Actor holder;
    /// The named devices, or every present device that matches the claim's selector.
    std::vector<model::DeviceID> deviceIDs;
    /// When the claim joined the line.
    platform::Date since;

    bool operator==(const LeaseWaiter&) const = default;
};

/// The 1-based place of `actor`'s first claim among the claims that compete with it for a device, or none when it
/// is not in `line`.
std::optional<std::int64_t> position(const std::vector<LeaseWaiter>& line, const Actor& actor);

/// Decides which caller may drive which device: explicit leases with a time to live, team leases shared by their
/// members, implicit leases taken on a first action, a first-come waiting line for busy devices, hand-overs and
/// hand-backs, and idle yield. Create it with std::make_shared. One worker thread of its own passes holder changes to
/// the observer, serves the line and ends leases at their deadlines on the engine clock. All public operations are
/// safe from any thread; a claim that waits blocks its caller, and ends early when the caller's task is cancelled.
class LeaseManager : public std::enable_shared_from_this<LeaseManager> {
public:
    /// The descriptors of the devices that can be leased now, in a stable order; asked anew each time.
    using Presence = std::function<std::vector<model::DeviceDescriptor>()>;

    /// Stores everything; starts nothing.
    LeaseManager(std::shared_ptr<const model::EngineClock> clock, LeaseOptions options,
        std::shared_ptr<LeaseObserver> observer, Presence presence);
    ~LeaseManager();
    LeaseManager(const LeaseManager&) = delete;
    LeaseManager& operator=(const LeaseManager&) = delete;

    const LeaseOptions& options() const { return options_; }

    /// One lease over all `devices` for `holder`, waiting up to `waitMs` (clamped to 0...maxWaitMs) for busy ones.
    Lease acquire(
        const std::vector<model::DeviceID>& devices, const Actor& holder, std::int64_t ttlSeconds, std::int64_t waitMs);
    /// One lease per device; with `queue`, waits without limit for busy devices, otherwise refuses at once.
    std::vector<Lease> acquireEach(
        const std::vector<model::DeviceID>& devices, const Actor& holder, std::int64_t ttlSeconds, bool queue);
    /// One lease over the first `selector.count` free present devices that match.
    Lease claim(const DeviceSelector& selector, const Actor& holder, std::int64_t ttlSeconds, std::int64_t waitMs);
    /// The waiting line, oldest first.
    std::vector<LeaseWaiter> queue();

    /// Counts the lease's ttl (or `ttlSeconds`, when given) again from now; the lease as the token's holder sees it.
    Lease renew(const std::string& token, std::optional<std::int64_t> ttlSeconds, const Actor& actor);
    /// Ends the caller's part of the lease (the whole lease unless other members stay); the lease's devices.
    std::vector<model::DeviceID> release(const std::string& token, const Actor& actor);
    /// Gives the lease reached through `token` to `to`: back to its parked members, or to someone new, who gets a
    /// new token. The lease as `to` sees it.
    Lease handOver(const std::string& token, const Actor& to, const Actor& actor);

    /// Whether `actor` may act on `device` now, with `token` or without; a free device gets an implicit lease.
    /// Throws the refusal otherwise. Never waits.
    void authorize(const model::DeviceID& device, const Actor& actor, const std::optional<std::string>& token);
    /// Ends `holder`'s implicit lease on `device`; whether there was one. Never fails.
    bool yieldImplicit(const model::DeviceID& device, const Actor& holder);

    /// Every live lease, earliest grant first.
    std::vector<Lease> leases();
    /// The device's live lease, or none when it is free.
    std::optional<Lease> lease(const model::DeviceID& device);
    /// Marks the start (`started`) or end of an operation of `actor` on `device`, when the actor holds the device's
    /// lease; otherwise does nothing. Never fails.
    void noteUse(const model::DeviceID& device, const Actor& actor, bool started);
    /// Ends expired leases and serves the waiting line.
    void sweep();

    /// A duration rounded up to whole seconds, negative as 0: "1 s", "60 s".
    static std::string seconds(std::chrono::nanoseconds duration);

private:
    struct Member {
        Actor holder;
        std::string token;
    };

    struct Entry {
        Lease lease;
        model::HostTime expiresAtHost;
        std::chrono::nanoseconds ttl {};
        std::optional<std::chrono::nanoseconds> idleLimit;
        model::HostTime lastUsed;
        std::int64_t busy = 0;
        std::vector<Member> members;
        std::vector<Member> parked;

        bool holds(const Actor& actor) const;
        std::string holderName() const;
        Lease view(const std::string& token) const;
    };

    struct Yielded {
        std::vector<model::DeviceID> deviceIDs;
        std::chrono::nanoseconds idle {};
        std::string to;
    };

    /// The devices, or the selector, a claim asks for.
    using Want = std::variant<std::vector<model::DeviceID>, DeviceSelector>;

    /// How a waiting claim ends: with its leases or an error, once.
    struct Outcome {
        bool done = false;
        std::vector<Lease> leases;
        std::optional<model::PexilError> error;
    };

    struct Waiter {
        std::uint64_t id = 0;
        Want want;
        Actor holder;
        std::chrono::nanoseconds ttl {};
        bool each = false;
        platform::Date since;
        std::shared_ptr<Outcome> outcome;
    };

    using Lock = std::unique_lock<std::mutex>;
    using Descriptors = std::vector<model::DeviceDescriptor>;

    // Every helper below expects mutex_ held, unless it takes the lock itself as a parameter.
    std::vector<Lease> claimBody(Lock& lock, const Want& want, const Actor& holder, std::chrono::nanoseconds ttl,
        std::optional<std::chrono::nanoseconds> wait, bool each);
    std::vector<Lease> waitInLine(Lock& lock, Waiter waiter, std::optional<std::chrono::nanoseconds> wait);
    std::optional<Lease> join(const Want& want, const Actor& holder);
    std::optional<std::vector<model::DeviceID>> pick(
        const Want& want, const Actor& holder, const Descriptors& present, const std::set<model::DeviceID>& reserved);
    std::set<model::DeviceID> reservedByWaiters(const Descriptors& present) const;
    std::set<model::DeviceID> heldBack(const Waiter& waiter, const Descriptors& present) const;
    bool freeOnIdleTerms(const Entry& entry, const Actor& holder) const;
    std::vector<Lease> grantWant(
        const std::vector<model::DeviceID>& devices, const Actor& holder, std::chrono::nanoseconds ttl, bool each);
    void pump();
    void failWaiter(std::uint64_t id, model::PexilError error);

    Lease grant(
        const std::vector<model::DeviceID>& devices, const Actor& holder, std::chrono::nanoseconds ttl, bool implicit);
    void extend(std::string leaseID);
    void yieldIdle(std::string leaseID, const Actor& to);
    void remove(std::string leaseID);
    bool sweepExpired();
    // Has the worker look at the lease deadlines again.
    void scheduleExpiry();
    std::optional<model::HostTime> nextDeadline() const;
    // Queues a notice of the holders for the observer and, with `pump`, a run of the line.
    void leasesChanged(bool pump);
    void startPump();
    void wakeWorker();
    void work();
    // When an idle lease's devices become free on idle terms: none without an idle limit or with an action running.
    std::optional<model::HostTime> idleFreeAt(const Entry& entry) const;
    std::chrono::nanoseconds validatedTTL(std::int64_t seconds) const;
    std::string leaseID(const std::string& token, const Actor& actor) const;
    Entry& liveEntry(const std::string& leaseID);
    Entry* entryOfDevice(const model::DeviceID& device);
    model::PexilError leased(const model::DeviceID& device, const Entry& entry) const;
    model::PexilError blocked(const Want& want, const Descriptors& present) const;
    model::PexilError unknownLease(const std::optional<std::string>& token) const;
    std::optional<std::chrono::nanoseconds> clampedWait(std::int64_t waitMs) const;
    void checkDevices(
        const std::vector<model::DeviceID>& devices, std::int64_t ttlSeconds, std::chrono::nanoseconds& ttl);
    void setExpiry(Entry& entry, model::HostTime now);
    model::HostTime now() const { return clock_->now(); }
    platform::Date wall(model::HostTime time) const { return time.wallTime(*clock_); }

    const std::shared_ptr<const model::EngineClock> clock_;
    const LeaseOptions options_;
    const std::shared_ptr<LeaseObserver> observer_;
    const Presence presence_;

    mutable std::mutex mutex_;
    platform::Condition changed_;
    std::map<std::string, Entry> entries_;
    std::map<std::string, std::string> idByToken_;
    std::map<model::DeviceID, std::string> idByDevice_;
    std::map<std::string, std::string> parkedTokens_;
    std::map<std::string, std::string> handedBack_;
    std::vector<std::string> handedBackOrder_;
    std::map<std::string, Yielded> yielded_;
    std::vector<std::string> yieldedOrder_;
    std::vector<Waiter> waiters_;
    std::uint64_t nextWaiterID_ = 0;
    // The one worker thread, started on first need: it passes holder notices on in order, serves the line when
    // asked, and wakes at the next lease deadline of the engine clock.
    std::optional<platform::Task<void>> worker_;
    platform::Condition workChanged_;
    std::deque<std::map<model::DeviceID, LeaseHolding>> notices_;
    bool pumpWanted_ = false;
    bool rearmed_ = false;
    // The engine time of the worker's last wake at a deadline.
    model::HostTime deadlinesServedAt_;
    bool stopping_ = false;
};

} // namespace pexil::core
