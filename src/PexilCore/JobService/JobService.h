#pragma once

#include "PexilCore/Actor.h"
#include "PexilCore/JobInfo.h"
#include "PexilModel/DeviceIdentity.h"
#include "PexilModel/HostTime.h"
#include "PexilPlatform/JSON.h"
#include "PexilPlatform/Task.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace pexil::core {

class EventBus;

/// Runs engine operations in the background as jobs that callers can look up and cancel, and publishes
/// "job.updated" for every change of a job. This first form submits, runs, finishes and cancels jobs; waiting for a
/// job and dropping old finished jobs are added with the job operations.
class JobService {
public:
    /// The work of a job: its result as JSON, or a thrown model::PexilError.
    using Body = std::function<platform::JSON()>;

    /// Keeps finished jobs for `retention`, at most `limit` of them.
    JobService(std::shared_ptr<const model::EngineClock> clock, std::shared_ptr<EventBus> events,
        std::chrono::nanoseconds retention, std::size_t limit);
    /// Cancels the jobs still running and waits for their tasks.
    ~JobService();
    JobService(const JobService&) = delete;
    JobService& operator=(const JobService&) = delete;

    std::chrono::nanoseconds retention() const { return retention_; }
    std::size_t limit() const { return limit_; }

    /// Stores a pending job "job_…" owned by `actor`, publishes it, starts `body` and returns at once.
    JobInfo submit(OperationID operation, const Actor& actor, std::optional<model::DeviceID> device, Body body);

    /// The job's current state, if it is stored.
    std::optional<JobInfo> info(const std::string& id) const;

    /// Cancels every pending or running job: its task is cancelled and it ends as cancelled with a `stopped` error
    /// whose message is `reason`, published as "job.updated". Answers how many jobs it cancelled. Never fails.
    std::size_t cancelAll(const std::string& reason);

private:
    struct Entry {
        JobInfo info;
        std::shared_ptr<platform::Task<void>> task;
    };

    void run(const std::string& id, const Body& body);
    /// Sets a new status on a job that has not finished, and publishes it.
    void update(const std::string& id, JobStatus status);
    /// Ends a job that has not finished with `status`, `result` or `error`, and publishes it.
    void finish(const std::string& id, JobStatus status, std::optional<platform::Bytes> result,
        std::optional<model::PexilError> error);
    platform::Date wallNow() const;

    const std::shared_ptr<const model::EngineClock> clock_;
    const std::shared_ptr<EventBus> events_;
    const std::chrono::nanoseconds retention_;
    const std::size_t limit_;

    mutable std::mutex mutex_;
    std::map<std::string, Entry> jobs_;
};

} // namespace pexil::core
