#include "PexilCore/JobService/JobService.h"

#include "PexilCore/EventBus.h"
#include "PexilCore/Identifier.h"
#include "PexilModel/PexilError.h"
#include "PexilPlatform/Cancellation.h"

#include <exception>
#include <utility>
#include <vector>

namespace pexil::core {

namespace {

bool isFinished(JobStatus status)
{
    return status == JobStatus::completed || status == JobStatus::failed || status == JobStatus::cancelled;
}

} // namespace

JobService::JobService(std::shared_ptr<const model::EngineClock> clock, std::shared_ptr<EventBus> events,
    std::chrono::nanoseconds retention, std::size_t limit)
    : clock_(std::move(clock))
    , events_(std::move(events))
    , retention_(retention)
    , limit_(limit)
{
}

JobService::~JobService()
{
    std::vector<std::shared_ptr<platform::Task<void>>> tasks;
    {
        std::lock_guard lock(mutex_);
        for (auto& [id, entry] : jobs_)
            if (entry.task)
                tasks.push_back(std::move(entry.task));
    }
    for (const auto& task : tasks)
        task->cancel();
    // Dropping the handles outside the lock waits for the tasks, which take the lock to finish their jobs.
}

platform::Date JobService::wallNow() const
{
    return clock_->now().wallTime(*clock_);
}

JobInfo JobService::submit(OperationID operation, const Actor& actor, std::optional<model::DeviceID> device, Body body)
{
    const auto now = wallNow();
    JobInfo info { .id = Identifier::make("job_", 12),
        .status = JobStatus::pending,
        .operation = operation,
        .deviceID = std::move(device),
        .owner = std::string(rawValue(actor.kind)) + ":" + actor.id,
        .createdAt = now,
        .updatedAt = now };
    {
        std::lock_guard lock(mutex_);
        jobs_.emplace(info.id, Entry { info, nullptr });
    }
    events_->publish(EngineEventType::jobUpdated, EngineEventPayload::job(info));
    // Started after the pending event is published, so the job's own updates always follow it.
    auto task = std::make_shared<platform::Task<void>>([this, id = info.id, body = std::move(body)] { run(id, body); });
    {
        std::lock_guard lock(mutex_);
        jobs_.at(info.id).task = std::move(task);
    }
    return info;
}

void JobService::run(const std::string& id, const Body& body)
{
    update(id, JobStatus::running);
    try {
        const auto json = body().dump();
        finish(id, JobStatus::completed, platform::Bytes(json.begin(), json.end()), std::nullopt);
    } catch (const model::PexilError& error) {
        finish(id, JobStatus::failed, std::nullopt, error);
    } catch (const platform::CancellationError&) {
        finish(id, JobStatus::cancelled, std::nullopt,
            model::PexilError(model::PexilErrorCode::cancelled, "the job was cancelled", false, std::nullopt));
    } catch (const std::exception& error) {
        finish(id, JobStatus::failed, std::nullopt,
            model::PexilError(model::PexilErrorCode::internalError, error.what(), false, std::nullopt));
    }
}

std::optional<JobInfo> JobService::info(const std::string& id) const
{
    std::lock_guard lock(mutex_);
    if (const auto found = jobs_.find(id); found != jobs_.end())
        return found->second.info;
    return std::nullopt;
}

void JobService::update(const std::string& id, JobStatus status)
{
    std::lock_guard lock(mutex_);
    const auto found = jobs_.find(id);
    if (found == jobs_.end() || isFinished(found->second.info.status))
        return;
    found->second.info.status = status;
    found->second.info.updatedAt = wallNow();
    // Published under the lock so that a job's events keep the order of its changes.
    events_->publish(EngineEventType::jobUpdated, EngineEventPayload::job(found->second.info));
}

void JobService::finish(const std::string& id, JobStatus status, std::optional<platform::Bytes> result,
    std::optional<model::PexilError> error)
{
    std::lock_guard lock(mutex_);
    const auto found = jobs_.find(id);
    if (found == jobs_.end() || isFinished(found->second.info.status))
        return;
    auto& info = found->second.info;
    info.status = status;
    info.updatedAt = wallNow();
    info.result = std::move(result);
    info.error = std::move(error);
    events_->publish(EngineEventType::jobUpdated, EngineEventPayload::job(info));
    // The task handle is kept: the task may be this very thread, which cannot wait for itself.
}

std::size_t JobService::cancelAll(const std::string& reason)
{
    std::vector<std::shared_ptr<platform::Task<void>>> tasks;
    std::size_t cancelled = 0;
    {
        std::lock_guard lock(mutex_);
        for (auto& [id, entry] : jobs_) {
            if (isFinished(entry.info.status))
                continue;
            if (entry.task)
                tasks.push_back(entry.task);
            entry.info.status = JobStatus::cancelled;
            entry.info.updatedAt = wallNow();
            entry.info.error = model::PexilError(model::PexilErrorCode::stopped, reason, false, std::nullopt);
            events_->publish(EngineEventType::jobUpdated, EngineEventPayload::job(entry.info));
            ++cancelled;
        }
    }
    for (const auto& task : tasks)
        task->cancel();
    return cancelled;
}

} // namespace pexil::core
