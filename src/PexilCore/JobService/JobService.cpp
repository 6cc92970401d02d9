#include "PexilCore/JobService/JobService.h"

#include "PexilCore/EventBus.h"
#include "PexilCore/Identifier.h"
#include "PexilPlatform/Cancellation.h"

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <utility>

namespace pexil::core {

namespace {

model::PexilError jobError(model::PexilErrorCode code, std::string message)
{
    return model::PexilError(code, std::move(message), false, std::nullopt);
}

/// Runs the body and encodes its result; whatever it throws becomes the job's error.
std::variant<platform::Bytes, model::PexilError> execute(const JobService::Body& body)
{
    platform::JSON result;
    try {
        result = body();
    } catch (const model::PexilError& error) {
        return error;
    } catch (const platform::CancellationError&) {
        return jobError(model::PexilErrorCode::cancelled, "the operation was cancelled");
    } catch (const std::exception& error) {
        return jobError(model::PexilErrorCode::internalError, error.what());
    } catch (...) {
        return jobError(model::PexilErrorCode::internalError, "an unknown error");
    }
    try {
        return platform::bytesFromString(result.dump());
    } catch (const platform::JSON::exception& error) {
        return jobError(
            model::PexilErrorCode::internalError, std::string("could not encode the job result: ") + error.what());
    }
}

/// Lets a task that was taken from its job run to its end on its own, after telling it to stop when `cancel`.
void letGo(const std::shared_ptr<platform::Task<void>>& task, bool cancel)
{
    if (!task)
        return;
    if (cancel)
        task->cancel();
    // Detached rather than joined: the task may be the calling thread, or still busy until it notices the cancel.
    task->detach();
}

} // namespace

JobService::JobService(std::shared_ptr<const model::EngineClock> clock, std::shared_ptr<EventBus> events,
    std::chrono::nanoseconds retention, std::size_t limit, ContinuousNow continuousNow)
    : clock_(std::move(clock))
    , events_(std::move(events))
    , retention_(retention)
    , limit_(limit)
    , continuousNow_(std::move(continuousNow))
{
}

JobService::~JobService()
{
    std::vector<std::shared_ptr<platform::Task<void>>> tasks;
    {
        std::lock_guard lock(mutex_);
        for (auto& [id, entry] : entries_)
            if (entry.task)
                tasks.push_back(std::move(entry.task));
    }
    for (const auto& task : tasks)
        task->cancel();
    // Dropping the handles joins the tasks; they no longer reach this service, whose weak references have expired.
}

platform::Date JobService::wallNow() const
{
    return clock_->now().wallTime(*clock_);
}

JobInfo JobService::submit(OperationID operation, const Actor& actor, std::optional<model::DeviceID> device, Body body)
{
    std::weak_ptr<JobService> self = weak_from_this();
    if (self.expired())
        throw std::logic_error("a JobService must be owned by a std::shared_ptr to run jobs");

    std::lock_guard lock(mutex_);
    pruneLocked();
    const auto now = wallNow();
    JobInfo info { .id = Identifier::make("job_", 12),
        .status = JobStatus::pending,
        .operation = operation,
        .deviceID = std::move(device),
        .owner = std::string(rawValue(actor.kind)) + ":" + actor.id,
        .createdAt = now,
        .updatedAt = now };
    // The task's first step takes the lock, so it cannot report running before the pending job is stored and
    // published, nor finish before its handle is stored.
    auto task = std::make_shared<platform::Task<void>>(
        [self = std::move(self), id = info.id, body = std::move(body)] { run(self, id, body); });
    entries_.emplace(info.id, Entry { .info = info, .ownerActor = actor, .task = std::move(task) });
    events_->publish(EngineEventType::jobUpdated, EngineEventPayload::job(info));
    return info;
}

void JobService::run(const std::weak_ptr<JobService>& service, const std::string& id, const Body& body)
{
    if (const auto self = service.lock())
        self->update(id, JobStatus::running);
    // Outside the service, so other calls proceed while the operation runs; a service gone meanwhile drops it.
    auto outcome = execute(body);
    if (const auto self = service.lock())
        self->finish(id, std::move(outcome), std::nullopt);
}

void JobService::update(const std::string& id, JobStatus status)
{
    std::lock_guard lock(mutex_);
    const auto found = entries_.find(id);
    if (found == entries_.end() || found->second.finishedAt)
        return;
    auto& info = found->second.info;
    info.status = status;
    info.updatedAt = wallNow();
    // Published under the lock so that a job's events keep the order of its changes.
    events_->publish(EngineEventType::jobUpdated, EngineEventPayload::job(info));
}

std::shared_ptr<platform::Task<void>> JobService::finishLocked(
    Entry& entry, Outcome outcome, std::optional<JobStatus> status)
{
    auto& info = entry.info;
    if (auto* error = std::get_if<model::PexilError>(&outcome)) {
        info.status = status.value_or(
            error->code == model::PexilErrorCode::cancelled ? JobStatus::cancelled : JobStatus::failed);
        info.error = std::move(*error);
    } else {
        info.status = status.value_or(JobStatus::completed);
        info.result = std::move(std::get<platform::Bytes>(outcome));
    }
    info.updatedAt = wallNow();
    entry.finishedAt = continuousNow_();
    events_->publish(EngineEventType::jobUpdated, EngineEventPayload::job(info));
    // Published before the waiters wake, so they and the bus's subscribers see the same final job.
    const auto waiters = std::exchange(entry.waiters, {});
    for (const auto& waiter : waiters)
        *waiter = info;
    if (!waiters.empty())
        finished_.notifyAll();
    return std::exchange(entry.task, nullptr);
}

void JobService::finish(const std::string& id, Outcome outcome, std::optional<JobStatus> status)
{
    std::shared_ptr<platform::Task<void>> task;
    {
        std::lock_guard lock(mutex_);
        const auto found = entries_.find(id);
        // The first finish wins: a cancelled job keeps its status whatever its operation reports later.
        if (found == entries_.end() || found->second.finishedAt)
            return;
        task = finishLocked(found->second, std::move(outcome), status);
    }
    letGo(task, false);
}

JobService::Entry& JobService::ownedLocked(const std::string& id, const Actor& actor)
{
    const auto found = entries_.find(id);
    if (found == entries_.end())
        throw jobError(model::PexilErrorCode::invalidRequest, "no job " + id + "; finished jobs are kept for an hour");
    auto& entry = found->second;
    if (entry.ownerActor.isSameHolder(actor) || actor.scopes.contains(Scope::admin))
        return entry;
    throw jobError(model::PexilErrorCode::forbidden, "job " + id + " belongs to " + entry.ownerActor.displayName);
}

JobInfo JobService::job(const std::string& id, const Actor& actor)
{
    std::lock_guard lock(mutex_);
    pruneLocked();
    return ownedLocked(id, actor).info;
}

JobInfo JobService::cancel(const std::string& id, const Actor& actor)
{
    std::shared_ptr<platform::Task<void>> task;
    JobInfo info;
    {
        std::lock_guard lock(mutex_);
        auto& entry = ownedLocked(id, actor);
        if (entry.finishedAt)
            return entry.info;
        task = finishLocked(entry, jobError(model::PexilErrorCode::cancelled, "cancelled by " + actor.displayName),
            JobStatus::cancelled);
        info = entry.info;
    }
    // Only signalled: the job already stands cancelled, and whatever its task reports later is ignored.
    letGo(task, true);
    return info;
}

std::size_t JobService::cancelAll(const std::string& reason)
{
    std::vector<std::shared_ptr<platform::Task<void>>> tasks;
    std::size_t cancelled = 0;
    {
        std::lock_guard lock(mutex_);
        for (auto& [id, entry] : entries_) {
            if (entry.finishedAt)
                continue;
            tasks.push_back(
                finishLocked(entry, jobError(model::PexilErrorCode::stopped, reason), JobStatus::cancelled));
            ++cancelled;
        }
    }
    for (const auto& task : tasks)
        letGo(task, true);
    return cancelled;
}

std::optional<JobInfo> JobService::wait(const std::string& id)
{
    std::unique_lock lock(mutex_);
    const auto found = entries_.find(id);
    if (found == entries_.end())
        return std::nullopt;
    if (found->second.finishedAt)
        return found->second.info;
    const auto waiter = std::make_shared<std::optional<JobInfo>>();
    found->second.waiters.push_back(waiter);
    try {
        finished_.wait(lock, [&] { return waiter->has_value(); });
    } catch (const platform::CancellationError&) {
        // The entry may have gone while this caller waited; when it is still there, it stops holding the waiter.
        if (const auto still = entries_.find(id); still != entries_.end())
            std::erase(still->second.waiters, waiter);
        throw;
    }
    return std::move(*waiter);
}

std::size_t JobService::unfinishedCount() const
{
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(
        std::ranges::count_if(entries_, [](const auto& item) { return !item.second.finishedAt.has_value(); }));
}

std::size_t JobService::waiting(const std::string& id) const
{
    std::lock_guard lock(mutex_);
    const auto found = entries_.find(id);
    return found == entries_.end() ? 0 : found->second.waiters.size();
}

std::optional<JobInfo> JobService::info(const std::string& id) const
{
    std::lock_guard lock(mutex_);
    if (const auto found = entries_.find(id); found != entries_.end())
        return found->second.info;
    return std::nullopt;
}

void JobService::pruneLocked()
{
    const auto now = continuousNow_();
    std::erase_if(entries_, [&](const auto& item) {
        const auto& finishedAt = item.second.finishedAt;
        return finishedAt && now - *finishedAt > retention_;
    });
    if (entries_.size() <= limit_)
        return;
    std::vector<std::map<std::string, Entry>::iterator> finished;
    for (auto item = entries_.begin(); item != entries_.end(); ++item)
        if (item->second.finishedAt)
            finished.push_back(item);
    std::ranges::stable_sort(
        finished, [](const auto& a, const auto& b) { return a->second.info.updatedAt < b->second.info.updatedAt; });
    // Unfinished jobs are never dropped, so the count may stay above the limit.
    const auto excess = std::min(entries_.size() - limit_, finished.size());
    for (std::size_t index = 0; index < excess; ++index)
        entries_.erase(finished[index]);
}

} // namespace pexil::core
