#include "PexilPolicy/Approvals/ApprovalCenter.h"

#include "PexilPlatform/Cancellation.h"
#include "PexilPlatform/Clock.h"
#include "PexilPlatform/Logger.h"
#include "PexilPlatform/Wait.h"
#include "PexilPolicy/RandomPart.h"

#include <algorithm>
#include <set>

namespace pexil::policy {

namespace {

using model::PexilError;
using model::PexilErrorCode;

const platform::Logger& logger()
{
    static const platform::Logger log("Pexil", "policy.approvals");
    return log;
}

PexilError refusal(PexilErrorCode code, std::string message, std::map<std::string, std::string> details = {})
{
    return PexilError(code, std::move(message), false, std::nullopt, std::move(details));
}

// A sink that fails does not undo what was recorded; the failure is logged.
void recordQuietly(const std::shared_ptr<AuditSink>& audit, const AuditEvent& event)
{
    if (!audit)
        return;
    try {
        audit->record(event);
    } catch (const std::exception& error) {
        logger().error("an approval could not be audited: {}", error.what());
    }
}

AuditEvent auditEvent(const Actor& actor, OperationID operation, const std::optional<model::DeviceID>& device,
    std::string summary, std::string outcome, std::string approvalID)
{
    AuditEvent event;
    event.actor = actor;
    event.operation = operation;
    event.deviceID = device;
    event.summary = std::move(summary);
    event.outcome = std::move(outcome);
    event.approvalID = std::move(approvalID);
    return event;
}

} // namespace

struct ApprovalCenter::WaitSlot {
    std::mutex mutex;
    platform::Condition changed;
    std::optional<ApprovalState> state;

    void resume(ApprovalState value)
    {
        {
            std::lock_guard lock(mutex);
            if (state)
                return;
            state = value;
        }
        changed.notifyAll();
    }
};

std::shared_ptr<ApprovalCenter> ApprovalCenter::create(std::shared_ptr<const model::EngineClock> clock,
    std::shared_ptr<AuditSink> audit, bool auditDecisions, std::chrono::nanoseconds ttl,
    std::chrono::nanoseconds siteGrantDuration)
{
    return std::shared_ptr<ApprovalCenter>(
        new ApprovalCenter(std::move(clock), std::move(audit), auditDecisions, ttl, siteGrantDuration));
}

ApprovalCenter::ApprovalCenter(std::shared_ptr<const model::EngineClock> clock, std::shared_ptr<AuditSink> audit,
    bool auditDecisions, std::chrono::nanoseconds ttl, std::chrono::nanoseconds siteGrantDuration)
    : clock_(std::move(clock))
    , audit_(std::move(audit))
    , auditDecisions_(auditDecisions)
    , ttl_(ttl)
    , siteGrantDuration_(siteGrantDuration)
{
}

ApprovalCenter::~ApprovalCenter()
{
    // The expiry tasks hold the centre weakly: cancelled, they end at once and are joined here.
    for (auto& [id, task] : expiryTasks_)
        task.cancel();
}

void ApprovalCenter::keepAnswers(std::shared_ptr<ApprovalHistory> history)
{
    std::lock_guard lock(mutex_);
    history_ = std::move(history);
}

std::string ApprovalCenter::fingerprint(const ApprovalRequest& request)
{
    return approvalFingerprint(
        request.kind, request.actor.id, request.deviceID, request.summary, request.place, request.amounts);
}

ApprovalRequest ApprovalCenter::open(const ApprovalNeed& need, const PolicyContext& context)
{
    ApprovalRequest request;
    {
        std::lock_guard lock(mutex_);
        const std::string key = approvalFingerprint(
            need.kind, context.actor.id, context.deviceID, need.summary, need.place, need.amounts);
        for (const auto& id : order_) {
            const auto found = records_.find(id);
            if (found != records_.end() && found->second.state == ApprovalState::pending
                && fingerprint(found->second.request) == key)
                return found->second.request;
        }
        ++counter_;
        const model::HostTime now = clock_->now();
        const model::HostTime deadline = now.advanced(ttl_);
        request.id = "apr_" + std::to_string(counter_) + "_" + randomBase36();
        request.kind = need.kind;
        request.actor = context.actor;
        request.operation = context.operation;
        request.deviceID = context.deviceID;
        request.summary = need.summary;
        request.reason = need.reason;
        request.amounts = need.amounts;
        request.appID = context.foregroundAppID;
        request.domain = context.browserDomain;
        request.screenshotID = context.screenshotID;
        request.createdAt = now.wallTime(*clock_);
        request.expiresAt = deadline.wallTime(*clock_);
        request.place = need.place;
        request.risky = need.risky;
        request.coversTask = need.coversTask;

        const ApprovalRecord record { request, ApprovalState::pending, std::nullopt, std::nullopt, std::nullopt };
        records_[request.id] = record;
        order_.push_back(request.id);
        deadlines_[request.id] = deadline;
        expiryTasks_.emplace(request.id, platform::Task<void>([weak = weak_from_this(), ttl = ttl_] {
            try {
                platform::sleepFor(ttl);
            } catch (const platform::CancellationError&) {
                return; // answered or lapsed already: nothing of its own is left to sweep
            }
            if (const auto center = weak.lock())
                center->sweepExpired();
        }));
        publishLocked(ApprovalEvent::Kind::requested, record);
    }
    AuditEvent event = auditEvent(context.actor, context.operation, context.deviceID,
        need.summary + " (" + need.reason + ")", "approvalRequired", request.id);
    event.screenshotID = context.screenshotID;
    recordQuietly(audit_, event);
    return request;
}

std::optional<ApprovalRecord> ApprovalCenter::record(const std::string& id) const
{
    std::lock_guard lock(mutex_);
    const auto found = records_.find(id);
    if (found == records_.end())
        return std::nullopt;
    return found->second;
}

std::vector<ApprovalRecord> ApprovalCenter::records(std::optional<ApprovalState> state, std::int64_t limit)
{
    const auto wanted = static_cast<std::size_t>(std::max<std::int64_t>(limit, 0));
    std::vector<ApprovalRecord> result;
    std::shared_ptr<ApprovalHistory> history;
    {
        std::lock_guard lock(mutex_);
        for (auto id = order_.rbegin(); id != order_.rend(); ++id) {
            const auto found = records_.find(*id);
            if (found != records_.end() && (!state || found->second.state == *state))
                result.push_back(found->second);
        }
        history = history_;
    }
    if (history && state != ApprovalState::pending && result.size() < wanted) {
        std::set<std::string> taken;
        for (const auto& record : result)
            taken.insert(record.request.id);
        for (auto& stored : history->records(state, limit))
            if (!taken.contains(stored.request.id))
                result.push_back(std::move(stored));
    }
    if (result.size() > wanted)
        result.resize(wanted);
    return result;
}

ApprovalState ApprovalCenter::wait(const std::string& id, std::optional<std::chrono::nanoseconds> timeout)
{
    const auto slot = std::make_shared<WaitSlot>();
    const platform::UUID token = platform::UUID::random();
    {
        std::lock_guard lock(mutex_);
        const auto found = records_.find(id);
        if (found == records_.end())
            return ApprovalState::expired;
        if (found->second.state != ApprovalState::pending)
            return found->second.state;
        waiters_[id].push_back({ token, slot });
    }
    {
        std::unique_lock lock(slot->mutex);
        try {
            const auto resumed = [&] { return slot->state.has_value(); };
            if (timeout)
                slot->changed.waitUntil(lock, platform::ContinuousClock::now() + *timeout, resumed);
            else
                slot->changed.wait(lock, resumed);
        } catch (const platform::CancellationError&) {
            // A cancelled wait answers pending, unless an answer already arrived.
        }
        if (slot->state)
            return *slot->state;
    }
    {
        std::lock_guard lock(mutex_);
        auto list = waiters_.find(id);
        if (list != waiters_.end()) {
            auto& entries = list->second;
            const auto mine = std::find_if(
                entries.begin(), entries.end(), [&](const Waiter& waiter) { return waiter.token == token; });
            if (mine != entries.end()) {
                entries.erase(mine);
                if (entries.empty())
                    waiters_.erase(list);
                return ApprovalState::pending;
            }
        }
    }
    // Someone resumed this waiter while it was timing out: that answer stands.
    std::lock_guard lock(slot->mutex);
    return slot->state.value_or(ApprovalState::pending);
}

std::size_t ApprovalCenter::waiterCount(const std::string& id) const
{
    std::lock_guard lock(mutex_);
    const auto list = waiters_.find(id);
    return list == waiters_.end() ? 0 : list->second.size();
}

void ApprovalCenter::resumeAllLocked(const std::string& id, ApprovalState state, std::optional<ApprovalState> others)
{
    const auto list = waiters_.find(id);
    if (list == waiters_.end())
        return;
    const std::vector<Waiter> entries = std::move(list->second);
    waiters_.erase(list);
    bool first = true;
    for (const auto& waiter : entries) {
        waiter.slot->resume(first || !others ? state : *others);
        first = false;
    }
}

void ApprovalCenter::publishLocked(ApprovalEvent::Kind kind, const ApprovalRecord& record)
{
    for (const auto& [id, continuation] : subscribers_)
        continuation.yield(ApprovalEvent { kind, record });
}

std::optional<ApprovalRecord> ApprovalCenter::expireLocked(const std::string& id, Retired& retired)
{
    const auto found = records_.find(id);
    if (found == records_.end() || found->second.state != ApprovalState::pending)
        return std::nullopt;
    found->second.state = ApprovalState::expired;
    if (auto task = expiryTasks_.find(id); task != expiryTasks_.end()) {
        task->second.cancel();
        retired.push_back(std::move(task->second));
        expiryTasks_.erase(task);
    }
    publishLocked(ApprovalEvent::Kind::expired, found->second);
    resumeAllLocked(id, ApprovalState::expired, std::nullopt);
    return found->second;
}

void ApprovalCenter::followUpLapse(ApprovalRecord record, std::optional<std::string> reason)
{
    std::shared_ptr<ApprovalHistory> history;
    {
        std::lock_guard lock(mutex_);
        history = history_;
    }
    platform::Task<void> task([record = std::move(record), reason = std::move(reason), history, audit = audit_] {
        if (history)
            history->save(record);
        if (audit) {
            std::string summary = "Approval expired";
            if (reason)
                summary += " (" + *reason + ")";
            summary += ": " + record.request.summary;
            recordQuietly(audit,
                auditEvent(record.request.actor, record.request.operation, record.request.deviceID, summary, "expired",
                    record.request.id));
        }
    });
    task.detach();
}

ApprovalRecord ApprovalCenter::decide(const std::string& id, bool approve, ApprovalRemember remember, const Actor& by)
{
    Retired retired;
    std::optional<ApprovalRecord> lapsed;
    std::optional<PexilError> failure;
    ApprovalRecord result;
    std::shared_ptr<ApprovalHistory> history;
    {
        std::lock_guard lock(mutex_);
        const auto found = records_.find(id);
        if (found == records_.end())
            throw refusal(PexilErrorCode::invalidRequest, "no approval " + id);
        if (!by.isPerson()) {
            if (!by.scopes.contains(Scope::admin))
                throw refusal(PexilErrorCode::forbidden, "only the person or an admin key can answer approvals");
            if (by.viaRelay)
                throw refusal(PexilErrorCode::forbidden, "approvals cannot be answered through the relay by a key");
        }
        if (by.id == found->second.request.actor.id)
            throw refusal(PexilErrorCode::forbidden, "an actor can never approve its own request");
        if (found->second.state == ApprovalState::pending) {
            const auto deadline = deadlines_.find(id);
            if (deadline != deadlines_.end() && clock_->now() >= deadline->second)
                lapsed = expireLocked(id, retired);
        }
        ApprovalRecord& record = found->second;
        if (record.state != ApprovalState::pending) {
            const std::string state(rawValue(record.state));
            failure = refusal(
                PexilErrorCode::invalidRequest, "approval " + id + " is already " + state, { { "state", state } });
        } else {
            const model::HostTime now = clock_->now();
            record.state = approve ? ApprovalState::approved : ApprovalState::denied;
            record.decidedBy = by.displayName;
            record.decidedAt = now.wallTime(*clock_);
            record.remember = approve ? std::optional(remember) : std::nullopt;
            if (auto task = expiryTasks_.find(id); task != expiryTasks_.end()) {
                task->second.cancel();
                retired.push_back(std::move(task->second));
                expiryTasks_.erase(task);
            }
            if (approve)
                addGrantsLocked(record.request, remember, now);
            publishLocked(ApprovalEvent::Kind::decided, record);
            const bool onlyFirst = approve && remember == ApprovalRemember::once && !record.request.coversTask
                && !record.request.kind.isVault();
            resumeAllLocked(id, record.state, onlyFirst ? std::optional(ApprovalState::expired) : std::nullopt);
            result = record;
            history = history_;
        }
    }
    if (lapsed)
        followUpLapse(*lapsed, std::nullopt);
    if (failure)
        throw *failure;

    if (history)
        history->save(result);
    if (auditDecisions_ && audit_) {
        std::string summary = std::string(approve ? "Approved" : "Denied") + ": " + result.request.summary;
        if (approve && remember != ApprovalRemember::once)
            summary += " (" + std::string(rawValue(remember)) + ")";
        recordQuietly(audit_,
            auditEvent(by, OperationID::decideApproval, result.request.deviceID, summary,
                approve ? "approved" : "denied", id));
    }
    {
        std::lock_guard lock(mutex_);
        trimHistoryLocked();
    }
    return result;
}

void ApprovalCenter::sweepExpired()
{
    Retired retired;
    std::vector<ApprovalRecord> lapsed;
    {
        std::lock_guard lock(mutex_);
        const model::HostTime now = clock_->now();
        for (const auto& id : std::vector<std::string>(order_)) {
            const auto deadline = deadlines_.find(id);
            if (deadline != deadlines_.end() && now >= deadline->second)
                if (auto record = expireLocked(id, retired))
                    lapsed.push_back(std::move(*record));
        }
        std::erase_if(grants_, [&](const ApprovalGrant& grant) { return !grant.isLive(now); });
    }
    for (auto& record : lapsed)
        followUpLapse(std::move(record), std::nullopt);
}

void ApprovalCenter::endAll(const std::string& reason)
{
    Retired retired;
    std::vector<ApprovalRecord> lapsed;
    {
        std::lock_guard lock(mutex_);
        for (const auto& id : std::vector<std::string>(order_))
            if (auto record = expireLocked(id, retired))
                lapsed.push_back(std::move(*record));
    }
    for (auto& record : lapsed)
        followUpLapse(std::move(record), reason);
}

void ApprovalCenter::taskEnded(const std::string& taskID)
{
    Retired retired;
    std::vector<ApprovalRecord> lapsed;
    {
        std::lock_guard lock(mutex_);
        std::erase_if(grants_, [&](const ApprovalGrant& grant) {
            const auto* task = grant.extent.getIf<ApprovalGrant::Extent::Task>();
            return task && task->_0 == taskID;
        });
        for (const auto& id : std::vector<std::string>(order_)) {
            const auto found = records_.find(id);
            if (found == records_.end() || found->second.state != ApprovalState::pending)
                continue;
            const Actor& actor = found->second.request.actor;
            if (actor.taskID.value_or(actor.id) != taskID)
                continue;
            if (auto record = expireLocked(id, retired))
                lapsed.push_back(std::move(*record));
        }
    }
    for (auto& record : lapsed)
        followUpLapse(std::move(record), std::string("the task ended"));
}

void ApprovalCenter::chatEnded(const std::string& chatID)
{
    std::lock_guard lock(mutex_);
    std::erase_if(grants_, [&](const ApprovalGrant& grant) {
        const auto* chat = grant.extent.getIf<ApprovalGrant::Extent::Chat>();
        return chat && chat->_0 == chatID;
    });
}

bool ApprovalCenter::sameAnswer(const ApprovalGrant& a, const ApprovalGrant& b)
{
    if (!(a.kind == b.kind) || a.holder != b.holder || a.deviceID != b.deviceID)
        return false;
    using Extent = ApprovalGrant::Extent;
    if (const auto* task = a.extent.getIf<Extent::Task>()) {
        const auto* other = b.extent.getIf<Extent::Task>();
        return other && task->_0 == other->_0 && task->place == other->place;
    }
    if (const auto* chat = a.extent.getIf<Extent::Chat>()) {
        const auto* other = b.extent.getIf<Extent::Chat>();
        return other && chat->_0 == other->_0 && chat->place == other->place;
    }
    if (const auto* site = a.extent.getIf<Extent::Site>()) {
        const auto* other = b.extent.getIf<Extent::Site>();
        return other && site->_0 == other->_0;
    }
    return false;
}

std::string ApprovalCenter::nextGrantIDLocked()
{
    return "grant_" + std::to_string(++grantCounter_);
}

void ApprovalCenter::addGrantLocked(ApprovalGrant grant)
{
    std::erase_if(grants_, [&](const ApprovalGrant& existing) { return sameAnswer(existing, grant); });
    grants_.push_back(std::move(grant));
}

void ApprovalCenter::addGrantsLocked(const ApprovalRequest& request, ApprovalRemember remember, model::HostTime now)
{
    using Extent = ApprovalGrant::Extent;
    const Actor& actor = request.actor;
    const std::optional<std::string>& place = request.place;
    const auto taskExtent = [&] {
        if (actor.taskID)
            return Extent::task(*actor.taskID, place, std::nullopt);
        return Extent::task(actor.id, place, now.advanced(siteGrantDuration_));
    };
    const auto grantWith = [&](std::string holder, Extent extent) {
        return ApprovalGrant { nextGrantIDLocked(), request.kind, std::move(holder), request.deviceID,
            std::move(extent), request.summary, actor.displayName, request.risky, now.wallTime(*clock_), request.id };
    };
    if (!request.kind.isVault()) {
        std::optional<ApprovalGrant> remembered;
        switch (remember) {
        case ApprovalRemember::once:
            if (request.coversTask)
                remembered = grantWith(actor.id, taskExtent());
            break;
        case ApprovalRemember::thisTask:
            remembered = grantWith(actor.id, taskExtent());
            break;
        case ApprovalRemember::thisChat:
            remembered = actor.chatID ? grantWith(actor.rememberedAs(), Extent::chat(*actor.chatID, place))
                                      : grantWith(actor.id, taskExtent());
            break;
        case ApprovalRemember::thisSiteForAnHour:
            remembered = place ? grantWith(actor.rememberedAs(), Extent::site(*place, now.advanced(siteGrantDuration_)))
                               : grantWith(actor.id, taskExtent());
            break;
        }
        if (remembered)
            addGrantLocked(std::move(*remembered));
    }
    grants_.push_back(grantWith(actor.id, Extent::single(request.id, fingerprint(request), now.advanced(ttl_))));
}

void ApprovalCenter::grantAskedApp(
    const std::string& appID, const Actor& actor, const std::optional<model::DeviceID>& device)
{
    using Extent = ApprovalGrant::Extent;
    std::lock_guard lock(mutex_);
    const model::HostTime now = clock_->now();
    Extent extent = actor.taskID ? Extent::task(*actor.taskID, appID, std::nullopt)
                                 : Extent::task(actor.id, appID, now.advanced(siteGrantDuration_));
    addGrantLocked(ApprovalGrant { nextGrantIDLocked(), ApprovalKind::appNotAllowed(appID), actor.id, device,
        std::move(extent), "Open " + appID + ": you asked for it", actor.displayName, std::nullopt,
        now.wallTime(*clock_), std::nullopt });
}

std::vector<ApprovalGrant> ApprovalCenter::currentGrants() const
{
    std::lock_guard lock(mutex_);
    const model::HostTime now = clock_->now();
    std::vector<ApprovalGrant> live;
    for (const auto& grant : grants_)
        if (grant.isLive(now))
            live.push_back(grant);
    return live;
}

std::vector<ApprovalGrant> ApprovalCenter::remembered() const
{
    std::lock_guard lock(mutex_);
    const model::HostTime now = clock_->now();
    std::vector<ApprovalGrant> result;
    for (auto grant = grants_.rbegin(); grant != grants_.rend(); ++grant)
        if (grant->isLive(now) && !grant->extent.is<ApprovalGrant::Extent::Single>())
            result.push_back(*grant);
    return result;
}

std::vector<ApprovalGrant> ApprovalCenter::forget(const std::optional<std::vector<std::string>>& ids)
{
    std::lock_guard lock(mutex_);
    const model::HostTime now = clock_->now();
    std::vector<ApprovalGrant> targets;
    for (auto grant = grants_.rbegin(); grant != grants_.rend(); ++grant) {
        if (!grant->isLive(now) || grant->extent.is<ApprovalGrant::Extent::Single>())
            continue;
        if (ids && std::find(ids->begin(), ids->end(), grant->id) == ids->end())
            continue;
        targets.push_back(*grant);
    }
    std::erase_if(grants_, [&](const ApprovalGrant& grant) {
        return std::any_of(
            targets.begin(), targets.end(), [&](const ApprovalGrant& target) { return target.id == grant.id; });
    });
    return targets;
}

void ApprovalCenter::consume(const std::vector<ApprovalGrant>& used)
{
    std::lock_guard lock(mutex_);
    for (const auto& grant : used)
        if (grant.extent.is<ApprovalGrant::Extent::Single>())
            std::erase(grants_, grant);
}

void ApprovalCenter::consumeSingle(const std::string& requestID)
{
    std::lock_guard lock(mutex_);
    std::erase_if(grants_, [&](const ApprovalGrant& grant) {
        const auto* single = grant.extent.getIf<ApprovalGrant::Extent::Single>();
        return single && single->requestID == requestID;
    });
}

void ApprovalCenter::trimHistoryLocked()
{
    std::vector<std::string> answered;
    for (const auto& id : order_) {
        const auto found = records_.find(id);
        if (found != records_.end() && found->second.state != ApprovalState::pending)
            answered.push_back(id);
    }
    if (answered.size() <= historyLimit)
        return;
    const std::size_t excess = answered.size() - historyLimit;
    for (std::size_t i = 0; i < excess; ++i) {
        records_.erase(answered[i]);
        deadlines_.erase(answered[i]);
    }
    std::erase_if(order_, [&](const std::string& id) { return !records_.contains(id); });
}

platform::AsyncStream<ApprovalEvent> ApprovalCenter::events()
{
    auto [stream, continuation] = platform::AsyncStream<ApprovalEvent>::makeStream(
        platform::AsyncStream<ApprovalEvent>::BufferingPolicy::bufferingNewest(256));
    const platform::UUID id = platform::UUID::random();
    continuation.onTermination([weak = weak_from_this(), id](auto) {
        if (const auto center = weak.lock())
            center->unsubscribe(id);
    });
    {
        std::lock_guard lock(mutex_);
        subscribers_.emplace(id, continuation);
    }
    return std::move(stream);
}

void ApprovalCenter::unsubscribe(const platform::UUID& id)
{
    std::optional<platform::AsyncStream<ApprovalEvent>::Continuation> removed;
    {
        std::lock_guard lock(mutex_);
        const auto found = subscribers_.find(id);
        if (found == subscribers_.end())
            return;
        removed = std::move(found->second);
        subscribers_.erase(found);
    }
}

} // namespace pexil::policy
