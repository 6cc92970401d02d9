#include "PexilPolicy/StopSwitch.h"

#include "PexilModel/PexilError.h"
#include "PexilPlatform/Clock.h"
#include "PexilPlatform/Logger.h"
#include "PexilPlatform/Task.h"

#include <algorithm>
#include <vector>

namespace pexil::policy {

namespace {

const platform::Logger& logger()
{
    static const platform::Logger log("Pexil", "policy.stop");
    return log;
}

} // namespace

void to_json(platform::JSON& json, const StopState& state)
{
    platform::encodeFields(json, state);
}

void from_json(const platform::JSON& json, StopState& state)
{
    platform::decodeFields(platform::JSONReader(json), state);
}

std::shared_ptr<StopSwitch> StopSwitch::create(std::shared_ptr<const model::EngineClock> clock,
    std::shared_ptr<AuditSink> audit, std::chrono::nanoseconds handlerTimeout)
{
    return std::shared_ptr<StopSwitch>(new StopSwitch(std::move(clock), std::move(audit), handlerTimeout));
}

StopSwitch::StopSwitch(std::shared_ptr<const model::EngineClock> clock, std::shared_ptr<AuditSink> audit,
    std::chrono::nanoseconds handlerTimeout)
    : clock_(std::move(clock))
    , audit_(std::move(audit))
    , handlerTimeout_(handlerTimeout)
{
}

StopState StopSwitch::state() const
{
    std::lock_guard lock(mutex_);
    return state_;
}

bool StopSwitch::isStopped() const
{
    std::lock_guard lock(mutex_);
    return state_.stopped;
}

platform::UUID StopSwitch::addHandler(std::string name, Action action)
{
    const platform::UUID id = platform::UUID::random();
    std::lock_guard lock(mutex_);
    handlers_.emplace(id, std::pair { std::move(name), std::move(action) });
    return id;
}

platform::UUID StopSwitch::addResumeHandler(Action action)
{
    const platform::UUID id = platform::UUID::random();
    std::lock_guard lock(mutex_);
    resumeHandlers_.emplace(id, std::move(action));
    return id;
}

void StopSwitch::removeHandler(const platform::UUID& id)
{
    std::lock_guard lock(mutex_);
    handlers_.erase(id);
    resumeHandlers_.erase(id);
}

void StopSwitch::publishLocked()
{
    for (const auto& [id, continuation] : subscribers_)
        continuation.yield(state_);
}

void StopSwitch::recordQuietly(const AuditEvent& event) const
{
    if (!audit_)
        return;
    try {
        audit_->record(event);
    } catch (const std::exception& error) {
        logger().error("a stop or resume could not be audited: {}", error.what());
    }
}

namespace {

std::shared_ptr<OnceResume<StopHandlerOutcome>> start(std::function<void()> action)
{
    auto once = std::make_shared<OnceResume<StopHandlerOutcome>>();
    platform::Task<void> task([once, action = std::move(action)] {
        try {
            action();
        } catch (const std::exception& error) {
            logger().error("a stop handler failed: {}", error.what());
        } catch (...) {
            logger().error("a stop handler failed");
        }
        once->resume(StopHandlerOutcome::finished);
    });
    task.detach();
    return once;
}

} // namespace

StopHandlerOutcome StopSwitch::run(std::function<void()> action, std::chrono::nanoseconds timeout)
{
    const auto once = start(std::move(action));
    return once->waitUntil(platform::ContinuousClock::now() + timeout).value_or(StopHandlerOutcome::timedOut);
}

StopReport StopSwitch::stop(const Actor& by)
{
    StopReport report;
    std::vector<std::pair<std::string, Action>> handlers;
    {
        std::lock_guard lock(mutex_);
        if (!state_.stopped) {
            state_ = StopState { true, clock_->now().wallTime(*clock_), by.displayName };
            publishLocked();
        }
        report.state = state_;
        for (const auto& [id, handler] : handlers_)
            handlers.push_back(handler);
    }
    // All handlers start at once and share one deadline, so the stop takes the time-out at most.
    std::vector<std::pair<std::string, std::shared_ptr<OnceResume<StopHandlerOutcome>>>> running;
    for (const auto& [name, action] : handlers)
        running.emplace_back(name, start([action, by] { action(by); }));
    const auto deadline = platform::ContinuousClock::now() + handlerTimeout_;
    for (const auto& [name, once] : running)
        report.handlers[name] = once->waitUntil(deadline).value_or(StopHandlerOutcome::timedOut);

    std::vector<std::string> stillFinishing;
    for (const auto& [name, outcome] : report.handlers)
        if (outcome == StopHandlerOutcome::timedOut)
            stillFinishing.push_back(name);
    std::string summary = "Stop everything";
    if (!stillFinishing.empty()) {
        summary += " (still finishing: ";
        for (std::size_t i = 0; i < stillFinishing.size(); ++i)
            summary += (i == 0 ? "" : ", ") + stillFinishing[i];
        summary += ")";
    }
    AuditEvent event;
    event.actor = by;
    event.operation = OperationID::stopEverything;
    event.summary = std::move(summary);
    event.outcome = "stopped";
    recordQuietly(event);
    return report;
}

StopState StopSwitch::resume(const Actor& by)
{
    if (!by.isPerson() && (!by.scopes.contains(Scope::admin) || by.viaRelay))
        throw model::PexilError(model::PexilErrorCode::forbidden,
            "only the person, or an admin key on this Mac, can resume after stop everything", false, std::nullopt);
    std::vector<Action> handlers;
    {
        std::lock_guard lock(mutex_);
        if (!state_.stopped)
            return state_;
        state_ = StopState {};
        publishLocked();
        for (const auto& [id, action] : resumeHandlers_)
            handlers.push_back(action);
    }
    for (const auto& action : handlers)
        action(by);
    AuditEvent event;
    event.actor = by;
    event.operation = OperationID::resume;
    event.summary = "Resume after stop everything";
    event.outcome = "resumed";
    recordQuietly(event);
    return state();
}

platform::AsyncStream<StopState> StopSwitch::changes()
{
    auto [stream, continuation] = platform::AsyncStream<StopState>::makeStream(
        platform::AsyncStream<StopState>::BufferingPolicy::bufferingNewest(16));
    const platform::UUID id = platform::UUID::random();
    continuation.onTermination([weak = weak_from_this(), id](auto) {
        if (const auto stopSwitch = weak.lock())
            stopSwitch->unsubscribe(id);
    });
    {
        std::lock_guard lock(mutex_);
        continuation.yield(state_);
        subscribers_.emplace(id, continuation);
    }
    return std::move(stream);
}

void StopSwitch::unsubscribe(const platform::UUID& id)
{
    std::optional<platform::AsyncStream<StopState>::Continuation> removed;
    std::lock_guard lock(mutex_);
    const auto found = subscribers_.find(id);
    if (found == subscribers_.end())
        return;
    removed = std::move(found->second);
    subscribers_.erase(found);
}

} // namespace pexil::policy
