#pragma once

#include "PexilCore/Actor.h"
#include "PexilCore/JobInfo.h"
#include "PexilModel/DeviceIdentity.h"
#include "PexilModel/HostTime.h"
#include "PexilModel/PexilError.h"
#include "PexilPlatform/Bytes.h"
#include "PexilPlatform/Clock.h"
#include "PexilPlatform/JSON.h"
#include "PexilPlatform/Task.h"
#include "PexilPlatform/Wait.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace pexil::core {

class EventBus;

/// Runs engine operations in the background as jobs owned by the actor who started them. Callers look a job up,
/// wait for it or cancel it; every change of a job is published on the event bus as "job.updated", in the order of
/// the changes. Finished jobs stay retrievable for `retention`, and once more than `limit` jobs are held the oldest
/// finished ones go early. Safe to use from any thread.
///
/// Make it with std::make_shared: a job's task holds the service weakly, so a running job never keeps it alive.
class JobService final : public std::enable_shared_from_this<JobService> {
public:
    /// The work of a job: its result as JSON, or a thrown model::PexilError.
    using Body = std::function<platform::JSON()>;

    /// Reads the system's continuous clock (or a stand-in in tests).
    using ContinuousNow = std::function<platform::ContinuousClock::time_point()>;

    /// `clock` stamps the jobs' dates; `continuousNow` measures how long finished jobs have been kept, on the
    /// system's clock that runs on while the machine sleeps rather than on the engine clock.
    JobService(std::shared_ptr<const model::EngineClock> clock, std::shared_ptr<EventBus> events,
        std::chrono::nanoseconds retention, std::size_t limit,
        ContinuousNow continuousNow = &platform::ContinuousClock::now);
    /// Cancels the jobs still unfinished and waits for their tasks to end.
    ~JobService();
    JobService(const JobService&) = delete;
    JobService& operator=(const JobService&) = delete;

    std::chrono::nanoseconds retention() const { return retention_; }
    std::size_t limit() const { return limit_; }

    /// Stores a pending job "job_…" of `operation` owned by `actor`, publishes it, starts `body` on a task of its
    /// own and returns the pending job at once. What the body returns or throws ends the job later; nothing of it is
    /// thrown here.
    JobInfo submit(OperationID operation, const Actor& actor, std::optional<model::DeviceID> device, Body body);

    /// The job as it stands, for its owner (same kind and id) or an `admin`. Drops expired finished jobs first.
    /// Fails with `invalidRequest` for an id it does not hold and `forbidden` for anyone else's job.
    JobInfo job(const std::string& id, const Actor& actor);

    /// Cancels an unfinished job: its task is told to stop and the job ends at once as cancelled, with a
    /// `cancelled` error "cancelled by <actor's name>". A finished job is returned unchanged. Same refusals as
    /// job(), but expired jobs are not dropped first.
    JobInfo cancel(const std::string& id, const Actor& actor);

    /// Cancels every pending or running job as cancel() does, with a `stopped` error whose message is `reason`.
    /// Answers how many jobs it cancelled. Never fails.
    std::size_t cancelAll(const std::string& reason);

    /// Blocks until the job finishes and answers its final state; at once for a finished job, and nothing for an id
    /// it does not hold. No owner check and no time limit; throws platform::CancellationError when the calling task
    /// is cancelled first.
    std::optional<JobInfo> wait(const std::string& id);

    /// The number of held jobs that are pending or running.
    std::size_t unfinishedCount() const;
    /// How many callers are blocked in wait() for the job now.
    std::size_t waiting(const std::string& id) const;

    /// The job's current state if it is held, with no owner check: for the engine's own use.
    std::optional<JobInfo> info(const std::string& id) const;

private:
    /// What a finished operation produced: its encoded result or its error.
    using Outcome = std::variant<platform::Bytes, model::PexilError>;
    /// Where finish() leaves the final state for one caller blocked in wait().
    using Waiter = std::shared_ptr<std::optional<JobInfo>>;

    struct Entry {
        JobInfo info;
        /// The submitter as it was, for the owner check and the refusal message.
        Actor ownerActor;
        /// Cleared when the job finishes.
        std::shared_ptr<platform::Task<void>> task;
        /// Set exactly when the job is finished.
        std::optional<platform::ContinuousClock::time_point> finishedAt;
        /// Callers blocked in wait(), in arrival order; emptied when the job finishes.
        std::vector<Waiter> waiters;
    };

    /// The job's task: runs the body outside the service and hands its outcome to finish().
    static void run(const std::weak_ptr<JobService>& service, const std::string& id, const Body& body);
    /// Sets a new status on a job that has not finished, and publishes it.
    void update(const std::string& id, JobStatus status);
    /// Ends a job that has not finished with `outcome`, publishes it and hands it to its waiters. Without
    /// `status`, an error of code `cancelled` ends it cancelled and any other error failed; bytes end it completed.
    /// Answers the job's task, taken from the entry, for the caller to signal or let go outside the lock.
    std::shared_ptr<platform::Task<void>> finishLocked(Entry& entry, Outcome outcome, std::optional<JobStatus> status);
    void finish(const std::string& id, Outcome outcome, std::optional<JobStatus> status);
    /// The entry the caller may see and cancel: `invalidRequest` when none, `forbidden` when not the owner's.
    Entry& ownedLocked(const std::string& id, const Actor& actor);
    /// Drops finished jobs kept longer than the retention, then the oldest finished ones while over the limit.
    void pruneLocked();
    platform::Date wallNow() const;

    const std::shared_ptr<const model::EngineClock> clock_;
    const std::shared_ptr<EventBus> events_;
    const std::chrono::nanoseconds retention_;
    const std::size_t limit_;
    const ContinuousNow continuousNow_;

    mutable std::mutex mutex_;
    /// Wakes callers of wait() when a job finishes.
    platform::Condition finished_;
    std::map<std::string, Entry> entries_;
};

} // namespace pexil::core
