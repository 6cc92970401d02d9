#include "PexilCore/JobService/JobService.h"

#include "PexilCore/EventBus.h"
#include "PexilPlatform/Task.h"

#include "support/ManualClock.h"
#include "support/Polling.h"
#include "support/ScriptedDriver.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <latch>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace pexil::core {
namespace {

using namespace std::chrono_literals;
using model::PexilError;
using model::PexilErrorCode;
using platform::JSON;

Actor agent(std::string id, std::string name, std::set<Scope> scopes = {})
{
    return Actor {
        .kind = ActorKind::agentTask, .id = std::move(id), .displayName = std::move(name), .scopes = scopes
    };
}

/// The owner of the jobs in these tests.
const Actor bot = agent("bot-1", "Bot");

/// Lets a test wait until a job's task has dropped its work, which it does only after its last report to the
/// service, so nothing the task does can still change the job afterwards.
class TaskEnd {
public:
    /// To be captured by the job's body alone.
    std::shared_ptr<void> marker()
    {
        return std::shared_ptr<void>(nullptr, [this](void*) { ended_.count_down(); });
    }
    void wait() { ended_.wait(); }

private:
    std::latch ended_ { 1 };
};

class JobServiceTest : public ::testing::Test {
protected:
    std::shared_ptr<JobService> makeService(std::size_t limit)
    {
        return std::make_shared<JobService>(clock, bus, 3600s, limit, [this] {
            return platform::ContinuousClock::time_point(std::chrono::nanoseconds(continuousNanoseconds.load()));
        });
    }

    JobInfo submit(JobService::Body body, const Actor& owner = bot)
    {
        return service->submit(OperationID::act, owner, model::DeviceID { "ios:SIM-1" }, std::move(body));
    }

    /// A job that runs until the gate opens or its task is cancelled.
    JobInfo blocked(const std::shared_ptr<JobService>& on)
    {
        return on->submit(OperationID::act, bot, std::nullopt, [gate = gate] {
            gate->wait();
            return JSON::object();
        });
    }

    /// A job that completes at once, waited for: it finishes at the clock's current time.
    JobInfo finished(const std::shared_ptr<JobService>& on)
    {
        const auto job = on->submit(OperationID::act, bot, std::nullopt, [] { return JSON::object(); });
        EXPECT_EQ(on->wait(job.id)->status, JobStatus::completed);
        return job;
    }

    /// The job carried by the next event, which must be "job.updated".
    JobInfo nextJob()
    {
        const auto event = events.next();
        if (!event) {
            ADD_FAILURE() << "the event stream ended";
            return {};
        }
        EXPECT_EQ(event->type, EngineEventType::jobUpdated);
        const auto* job = event->payload.get_if<EngineEventPayload::Job>();
        return job ? job->_0 : JobInfo {};
    }

    /// The statuses of every job event still to come; ends the bus first.
    std::vector<JobStatus> remainingStatuses()
    {
        bus->finish();
        std::vector<JobStatus> statuses;
        while (const auto event = events.next())
            if (const auto* job = event->payload.get_if<EngineEventPayload::Job>())
                statuses.push_back(job->_0.status);
        return statuses;
    }

    /// Moves the stand-in for the system's continuous clock, which measures retention.
    void advanceContinuous(std::chrono::nanoseconds by) { continuousNanoseconds += by.count(); }

    std::shared_ptr<testsupport::ManualClock> clock = std::make_shared<testsupport::ManualClock>();
    std::atomic<std::int64_t> continuousNanoseconds = 5'000'000'000;
    std::shared_ptr<EventBus> bus = std::make_shared<EventBus>(clock);
    platform::AsyncStream<EngineEvent> events = bus->subscribe();
    std::shared_ptr<testsupport::ScriptedGate> gate = std::make_shared<testsupport::ScriptedGate>();
    std::shared_ptr<JobService> service = makeService(1000);
};

TEST_F(JobServiceTest, AJobGoesFromPendingThroughRunningToCompletedAndPublishesEachStep)
{
    const auto pending = submit([gate = gate] {
        gate->wait();
        return JSON { { "ok", true } };
    });

    EXPECT_EQ(pending.status, JobStatus::pending);
    ASSERT_EQ(pending.id.size(), 16U);
    EXPECT_EQ(pending.id.substr(0, 4), "job_");
    EXPECT_EQ(pending.owner, "agentTask:bot-1");
    EXPECT_EQ(pending.operation, OperationID::act);
    EXPECT_EQ(pending.deviceID, model::DeviceID { "ios:SIM-1" });
    EXPECT_EQ(pending.createdAt, clock->wallNow());
    EXPECT_EQ(pending.updatedAt, pending.createdAt);
    EXPECT_FALSE(pending.result);
    EXPECT_FALSE(pending.error);
    EXPECT_EQ(nextJob(), pending);

    const auto running = nextJob();
    EXPECT_EQ(running.status, JobStatus::running);
    EXPECT_EQ(service->unfinishedCount(), 1U);

    clock->advance(5s);
    gate->open();
    const auto completed = nextJob();
    EXPECT_EQ(completed.status, JobStatus::completed);
    EXPECT_EQ(completed.createdAt, pending.createdAt);
    EXPECT_EQ(completed.updatedAt, clock->wallNow());
    EXPECT_EQ(completed.decodedResult<JSON>(), (JSON { { "ok", true } }));
    EXPECT_FALSE(completed.error);

    // A waiter, a lookup and the bus all see the same final job.
    EXPECT_EQ(service->wait(pending.id), completed);
    EXPECT_EQ(service->job(pending.id, bot), completed);
    EXPECT_EQ(service->unfinishedCount(), 0U);
}

TEST_F(JobServiceTest, WhatTheOperationThrowsOrFailsToEncodeEndsTheJob)
{
    struct Case {
        std::string name;
        JobService::Body body;
        JobStatus status;
        PexilErrorCode code;
        std::string message;
    };
    const std::vector<Case> cases {
        { "an engine error",
            []() -> JSON { throw PexilError(PexilErrorCode::deviceDisconnected, "gone", true, std::nullopt); },
            JobStatus::failed, PexilErrorCode::deviceDisconnected, "gone" },
        { "its own cancellation",
            []() -> JSON { throw PexilError(PexilErrorCode::cancelled, "gave up", false, std::nullopt); },
            JobStatus::cancelled, PexilErrorCode::cancelled, "gave up" },
        { "a result that is not valid UTF-8", [] { return JSON("\xff"); }, JobStatus::failed,
            PexilErrorCode::internalError, "could not encode the job result: " },
        { "another exception", []() -> JSON { throw std::runtime_error("boom"); }, JobStatus::failed,
            PexilErrorCode::internalError, "boom" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto job = submit(c.body);
        const auto done = service->wait(job.id);
        ASSERT_TRUE(done);
        EXPECT_EQ(done->status, c.status);
        EXPECT_FALSE(done->result);
        ASSERT_TRUE(done->error);
        EXPECT_EQ(done->error->code, c.code);
        EXPECT_EQ(done->error->message.substr(0, c.message.size()), c.message);
    }
}

TEST_F(JobServiceTest, CancellingARunningJobSignalsItsTaskAndIgnoresWhatItReportsLater)
{
    TaskEnd end;
    bool sawCancel = false;
    const auto job = submit([gate = gate, marker = end.marker(), &sawCancel] {
        try {
            gate->wait();
        } catch (const platform::CancellationError&) {
            sawCancel = true;
        }
        return JSON("finished anyway");
    });
    EXPECT_EQ(nextJob().status, JobStatus::pending);
    EXPECT_EQ(nextJob().status, JobStatus::running);
    clock->advance(2s);

    const auto cancelled = service->cancel(job.id, agent("bot-1", "Renamed bot"));

    EXPECT_EQ(cancelled.status, JobStatus::cancelled);
    EXPECT_EQ(cancelled.updatedAt, clock->wallNow());
    ASSERT_TRUE(cancelled.error);
    EXPECT_EQ(cancelled.error->code, PexilErrorCode::cancelled);
    EXPECT_EQ(cancelled.error->message, "cancelled by Renamed bot");
    EXPECT_FALSE(cancelled.error->retryable);
    EXPECT_EQ(nextJob(), cancelled);

    end.wait();
    EXPECT_TRUE(sawCancel);
    // Cancelling again, or the task's own late result, changes and publishes nothing.
    EXPECT_EQ(service->cancel(job.id, bot), cancelled);
    EXPECT_EQ(service->job(job.id, bot), cancelled);
    EXPECT_TRUE(remainingStatuses().empty());
}

TEST_F(JobServiceTest, OnlyTheOwnerOrAnAdminMayReadOrCancelAJob)
{
    const auto job = blocked(service);
    const auto sameIDOtherKind = Actor { .kind = ActorKind::apiKey, .id = "bot-1", .displayName = "Key" };
    for (const auto& call : std::vector<std::function<JobInfo(const std::string&, const Actor&)>> {
             [&](const std::string&id, const Actor&actor) { return service->job(id, actor); },
             [&](const std::string&id, const Actor&actor) { return service->cancel(id, actor); } }) {
        try {
            call(job.id, sameIDOtherKind);
            ADD_FAILURE() << "another kind of caller with the owner's id was let in";
        } catch (const PexilError& error) {
            EXPECT_EQ(error.code, PexilErrorCode::forbidden);
            EXPECT_EQ(error.message, "job " + job.id + " belongs to Bot");
            EXPECT_FALSE(error.retryable);
        }
        try {
            call("job_nope", bot);
            ADD_FAILURE() << "an unknown job was found";
        } catch (const PexilError& error) {
            EXPECT_EQ(error.code, PexilErrorCode::invalidRequest);
            EXPECT_EQ(error.message, "no job job_nope; finished jobs are kept for an hour");
        }
    }
    EXPECT_EQ(service->job(job.id, agent("bot-1", "Same bot, new name")).id, job.id);

    const auto cancelled = service->cancel(job.id, agent("ops", "Admin", { Scope::admin }));
    EXPECT_EQ(cancelled.status, JobStatus::cancelled);
    EXPECT_EQ(cancelled.error->message, "cancelled by Admin");
    EXPECT_EQ(service->job(job.id, agent("ops", "Admin", { Scope::admin })), cancelled);
}

TEST_F(JobServiceTest, FinishedJobsAreKeptForTheRetentionThenDroppedByTheNextSubmitOrLookup)
{
    const auto first = finished(service);
    advanceContinuous(1800s);
    const auto second = finished(service);

    advanceContinuous(1800s);
    EXPECT_EQ(service->job(first.id, bot).status, JobStatus::completed);

    advanceContinuous(1ns);
    // Cancel does not prune, so the expired job is still there for it.
    EXPECT_EQ(service->cancel(first.id, bot).status, JobStatus::completed);
    const auto third = blocked(service);
    EXPECT_FALSE(service->info(first.id));
    EXPECT_TRUE(service->info(second.id));

    advanceContinuous(1800s);
    try {
        (void)service->job(second.id, bot);
        ADD_FAILURE() << "an expired job was still found";
    } catch (const PexilError& error) {
        EXPECT_EQ(error.code, PexilErrorCode::invalidRequest);
    }
    // An unfinished job is never dropped for its age.
    EXPECT_EQ(service->job(third.id, bot).id, third.id);
}

TEST_F(JobServiceTest, RetentionIsMeasuredOnTheSystemsContinuousClockNotTheEngineClock)
{
    const auto job = finished(service);
    clock->advance(10h);
    EXPECT_EQ(service->job(job.id, bot).status, JobStatus::completed) << "engine time does not age a job";
    advanceContinuous(3600s + 1ns);
    EXPECT_THROW((void)service->job(job.id, bot), PexilError);
}

TEST_F(JobServiceTest, OverTheLimitTheOldestFinishedJobsGoFirstAndUnfinishedOnesStay)
{
    auto limited = makeService(2);
    const auto oldest = finished(limited);
    clock->advance(1s);
    const auto middle = finished(limited);
    clock->advance(1s);
    const auto newest = finished(limited);

    (void)limited->job(newest.id, bot);
    EXPECT_FALSE(limited->info(oldest.id));
    EXPECT_TRUE(limited->info(middle.id));
    EXPECT_TRUE(limited->info(newest.id));

    // Three unfinished jobs over a limit of two: only the finished ones can go.
    std::vector<JobInfo> running;
    for (int index = 0; index < 3; ++index)
        running.push_back(blocked(limited));
    EXPECT_FALSE(limited->info(middle.id));
    EXPECT_FALSE(limited->info(newest.id));
    (void)limited->job(running[0].id, bot);
    for (const auto& job : running)
        EXPECT_TRUE(limited->info(job.id)) << job.id;
    EXPECT_EQ(limited->unfinishedCount(), 3U);
}

TEST_F(JobServiceTest, CancelAllStopsEveryUnfinishedJobAndWakesItsWaiters)
{
    const auto done = finished(service);
    const auto first = blocked(service);
    const auto second = blocked(service);
    platform::Task<std::optional<JobInfo>> waiter([this, id = first.id] { return service->wait(id); });
    EXPECT_EQ(service->unfinishedCount(), 2U);

    EXPECT_EQ(service->cancelAll("the engine is shutting down"), 2U);

    for (const auto& job : { first, second }) {
        const auto now = service->info(job.id);
        EXPECT_EQ(now->status, JobStatus::cancelled);
        EXPECT_EQ(now->error->code, PexilErrorCode::stopped);
        EXPECT_EQ(now->error->message, "the engine is shutting down");
    }
    EXPECT_EQ(waiter.value(), service->info(first.id));
    EXPECT_EQ(service->info(done.id)->status, JobStatus::completed);
    EXPECT_EQ(service->unfinishedCount(), 0U);
    EXPECT_EQ(service->cancelAll("again"), 0U);
}

TEST_F(JobServiceTest, WaitersAllGetTheFinalJobAndAnUnknownIDAnswersNothing)
{
    EXPECT_FALSE(service->wait("job_nope"));

    const auto job = blocked(service);
    std::vector<std::unique_ptr<platform::Task<std::optional<JobInfo>>>> waiters;
    for (int index = 0; index < 3; ++index)
        waiters.push_back(std::make_unique<platform::Task<std::optional<JobInfo>>>(
            [this, id = job.id] { return service->wait(id); }));
    platform::Task<std::optional<JobInfo>> cancelledWaiter([this, id = job.id] { return service->wait(id); });
    testsupport::waitFor([&] { return service->waiting(job.id) == 4; });
    cancelledWaiter.cancel();
    EXPECT_THROW(cancelledWaiter.value(), platform::CancellationError);
    EXPECT_EQ(service->waiting(job.id), 3u) << "a cancelled caller stops waiting";

    // Every waiter is blocked before the job ends, so none takes the already-finished path.
    gate->open();
    const auto final = service->wait(job.id);
    ASSERT_TRUE(final);
    EXPECT_EQ(final->status, JobStatus::completed);
    for (auto& waiter : waiters)
        EXPECT_EQ(waiter->value(), final);
}

TEST_F(JobServiceTest, ARunningJobDoesNotKeepTheServiceAlive)
{
    TaskEnd end;
    bool sawCancel = false;
    (void)submit([gate = gate, marker = end.marker(), &sawCancel] {
        try {
            gate->wait();
        } catch (const platform::CancellationError&) {
            sawCancel = true;
            throw;
        }
        return JSON::object();
    });

    // Destroying the service cancels the job and waits for its task, which then reports to no one.
    service.reset();

    end.wait();
    EXPECT_TRUE(sawCancel);
    for (const auto status : remainingStatuses())
        EXPECT_TRUE(status == JobStatus::pending || status == JobStatus::running);
}

} // namespace
} // namespace pexil::core
