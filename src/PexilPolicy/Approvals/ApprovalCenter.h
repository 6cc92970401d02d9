#pragma once
// The one place where approval requests live: opened when the policy needs the person, waited for, answered,
// lapsed, remembered as grants and announced on event streams.

#include "PexilModel/HostTime.h"
#include "PexilPlatform/AsyncStream.h"
#include "PexilPlatform/Task.h"
#include "PexilPlatform/UUID.h"
#include "PexilPolicy/Approvals/ApprovalRecord.h"
#include "PexilPolicy/AuditLog.h"
#include "PexilPolicy/PolicyEngine/ApprovalGrant.h"
#include "PexilPolicy/PolicyEngine/PolicyEngine.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace pexil::policy {

/// Where answered requests are also kept.
class ApprovalHistory {
public:
    virtual ~ApprovalHistory() = default;
    /// Never throws.
    virtual void save(const ApprovalRecord& record) = 0;
    /// At most `limit` kept records in `state` (any state when absent). Never throws.
    virtual std::vector<ApprovalRecord> records(std::optional<ApprovalState> state, std::int64_t limit) = 0;
};

class ApprovalCenter : public std::enable_shared_from_this<ApprovalCenter> {
public:
    /// Answered requests kept in memory.
    static constexpr std::size_t historyLimit = 500;

    /// `ttl` is how long a request stays open and a single-request grant lasts; `siteGrantDuration` how long a
    /// site grant (and the task grant of an actor without a task) lasts. Answers are audited only with
    /// `auditDecisions`; openings and lapses always, when there is a sink.
    static std::shared_ptr<ApprovalCenter> create(std::shared_ptr<const model::EngineClock> clock,
        std::shared_ptr<AuditSink> audit, bool auditDecisions, std::chrono::nanoseconds ttl,
        std::chrono::nanoseconds siteGrantDuration);
    ~ApprovalCenter();

    ApprovalCenter(const ApprovalCenter&) = delete;
    ApprovalCenter& operator=(const ApprovalCenter&) = delete;

    std::chrono::nanoseconds ttl() const { return ttl_; }
    std::chrono::nanoseconds siteGrantDuration() const { return siteGrantDuration_; }

    void keepAnswers(std::shared_ptr<ApprovalHistory> history);
    /// Opens a request for the need, or returns the pending request of the same fingerprint.
    ApprovalRequest open(const ApprovalNeed& need, const PolicyContext& context);
    std::optional<ApprovalRecord> record(const std::string& id) const;
    /// Newest first: from memory, then from the history store for answered states.
    std::vector<ApprovalRecord> records(std::optional<ApprovalState> state, std::int64_t limit);
    /// Blocks until the request is no longer pending; pending when the time-out passes or the caller's task is
    /// cancelled first; expired for an unknown id.
    ApprovalState wait(const std::string& id, std::optional<std::chrono::nanoseconds> timeout = std::nullopt);
    /// How many callers wait for the request now; for status displays.
    std::size_t waiterCount(const std::string& id) const;
    /// Throws PexilError forbidden or invalidRequest.
    ApprovalRecord decide(const std::string& id, bool approve, ApprovalRemember remember, const Actor& by);
    void sweepExpired();

    void grantAskedApp(const std::string& appID, const Actor& actor, const std::optional<model::DeviceID>& device);
    /// The live grants, oldest first.
    std::vector<ApprovalGrant> currentGrants() const;
    /// The live grants without single-request ones, newest first.
    std::vector<ApprovalGrant> remembered() const;
    /// Removes and returns the remembered grants whose ids are listed (all of them without a list).
    std::vector<ApprovalGrant> forget(const std::optional<std::vector<std::string>>& ids);
    /// Uses up the single-request grants among `used`.
    void consume(const std::vector<ApprovalGrant>& used);
    void consumeSingle(const std::string& requestID);
    void taskEnded(const std::string& taskID);
    void chatEnded(const std::string& chatID);
    /// Lets every pending request lapse with `reason`.
    void endAll(const std::string& reason);

    /// A stream of every later event, keeping the 256 newest undelivered.
    platform::AsyncStream<ApprovalEvent> events();

    static std::string fingerprint(const ApprovalRequest& request);
    /// Same kind, holder, device and extent reach (times aside); a single grant never gives the same answer.
    static bool sameAnswer(const ApprovalGrant& a, const ApprovalGrant& b);

private:
    struct WaitSlot;
    struct Waiter {
        platform::UUID token;
        std::shared_ptr<WaitSlot> slot;
    };
    using Retired = std::vector<platform::Task<void>>;

    ApprovalCenter(std::shared_ptr<const model::EngineClock> clock, std::shared_ptr<AuditSink> audit,
        bool auditDecisions, std::chrono::nanoseconds ttl, std::chrono::nanoseconds siteGrantDuration);

    // All of these run with mutex_ held.
    void publishLocked(ApprovalEvent::Kind kind, const ApprovalRecord& record);
    void resumeAllLocked(const std::string& id, ApprovalState state, std::optional<ApprovalState> others);
    /// Marks the request expired and returns its record for the follow-up, when it was pending.
    std::optional<ApprovalRecord> expireLocked(const std::string& id, Retired& retired);
    void addGrantLocked(ApprovalGrant grant);
    std::string nextGrantIDLocked();
    void addGrantsLocked(const ApprovalRequest& request, ApprovalRemember remember, model::HostTime now);
    void trimHistoryLocked();

    /// Saves the lapsed record and audits it on a task of its own.
    void followUpLapse(ApprovalRecord record, std::optional<std::string> reason);
    void unsubscribe(const platform::UUID& id);

    const std::shared_ptr<const model::EngineClock> clock_;
    const std::shared_ptr<AuditSink> audit_;
    const bool auditDecisions_;
    const std::chrono::nanoseconds ttl_;
    const std::chrono::nanoseconds siteGrantDuration_;

    mutable std::mutex mutex_;
    std::map<std::string, ApprovalRecord> records_;
    std::vector<std::string> order_;
    std::vector<ApprovalGrant> grants_;
    std::map<std::string, model::HostTime> deadlines_;
    std::map<std::string, std::vector<Waiter>> waiters_;
    std::map<std::string, platform::Task<void>> expiryTasks_;
    std::map<platform::UUID, platform::AsyncStream<ApprovalEvent>::Continuation> subscribers_;
    std::shared_ptr<ApprovalHistory> history_;
    std::uint64_t counter_ = 0;
    std::uint64_t grantCounter_ = 0;
};

} // namespace pexil::policy
