#include "PexilCore/CoreEngine.h"

#include "PexilPlatform/Logger.h"
#include "PexilPlatform/Task.h"

#include <exception>

namespace pexil::core {

namespace {

const platform::Logger& credentialLogger()
{
    // Never destroyed, so that logging works while the process exits.
    static const platform::Logger& instance = *new platform::Logger("Pexil", "credentials");
    return instance;
}

/// Runs every item of work on its own task and returns when all have ended.
void runConcurrently(std::vector<std::function<void()>> work)
{
    std::vector<platform::Task<void>> tasks;
    tasks.reserve(work.size());
    for (auto& item : work)
        tasks.emplace_back([item = std::move(item)] {
            try {
                item();
            } catch (...) {
                // Releasing input and the handlers report no errors; one that throws anyway must not stop the
                // others.
            }
        });
    for (auto& task : tasks)
        task.value();
}

} // namespace

StopState CoreEngine::stopEverything(const Actor& actor)
{
    return audited(OperationID::stopEverything, actor, std::nullopt, "stop everything", false, [&](AuditDraft&) {
        const auto now = clock_->now().wallTime(*clock_);
        auto handlers = stopSwitch_->engage(actor.displayName, now);
        const auto state = stopSwitch_->state();
        events_->publish(EngineEventType::stopChanged, EngineEventPayload::stop(state));
        jobs_->cancelAll("stopped by " + actor.displayName);

        std::vector<std::function<void()>> work;
        for (const auto& device : deviceManager_->allManaged())
            work.emplace_back([device] {
                // The session of the moment of the stop; a device without one is skipped.
                if (const auto session = device->session())
                    session->releaseAllInput();
            });
        for (auto& handler : handlers)
            work.emplace_back(std::move(handler));
        runConcurrently(std::move(work));
        return state;
    });
}

StopState CoreEngine::resume(const Actor& actor)
{
    return audited(OperationID::resume, actor, std::nullopt, "resume after stop", false, [&](AuditDraft&) {
        auto handlers = stopSwitch_->release();
        const auto state = stopSwitch_->state();
        events_->publish(EngineEventType::stopChanged, EngineEventPayload::stop(state));
        std::vector<std::function<void()>> work(handlers.begin(), handlers.end());
        runConcurrently(std::move(work));
        return state;
    });
}

StopState CoreEngine::stopState() const
{
    const auto state = stopSwitch_->state();
    // The gate is asked every time, even when the switch already answers.
    const bool gateStopped = policy_->stopped();
    if (state.stopped || !gateStopped)
        return state;
    return StopState { .stopped = true, .since = std::nullopt, .stoppedBy = "the safety policy" };
}

JobInfo CoreEngine::startJob(
    OperationID operation, const std::optional<model::DeviceID>& device, const Actor& actor, PexilCoreAPI::JobWork work)
{
    authorize(actor, operation);
    // A stop that comes after the check waits for the submit, and then cancels the job with every other.
    const auto hold = holdUnlessStopped();
    return jobs_->submit(operation, actor, device, std::move(work));
}

driverkit::Screenshot CoreEngine::storedScreenshot(const std::string& id, const Actor& actor)
{
    authorize(actor, OperationID::getScreenshot);
    if (auto kept = screenshots_->screenshot(id))
        return std::move(kept->screenshot);
    throw model::PexilError(model::PexilErrorCode::invalidRequest,
        "screenshot " + id + " is unknown or older than ten minutes", false, std::nullopt);
}

std::vector<CredentialListing> CoreEngine::credentialListing()
{
    if (!credentials_)
        return {};
    // Never fails: a broker that throws anyway lists nothing, and the reason goes to the log.
    try {
        return credentials_->listing();
    } catch (const std::exception& error) {
        credentialLogger().error("the password bridge could not list its logins: {}", error.what());
    } catch (...) {
        credentialLogger().error("the password bridge could not list its logins: an unknown error");
    }
    return {};
}

OperationID CoreEngine::operation(const model::Action& action)
{
    using model::Action;
    if (action.is<Action::InstallApp>())
        return OperationID::installApp;
    if (action.is<Action::UninstallApp>())
        return OperationID::uninstallApp;
    if (action.is<Action::SetClipboard>())
        return OperationID::setClipboard;
    if (action.is<Action::GetClipboard>())
        return OperationID::getClipboard;
    if (const auto* location = action.getIf<Action::SetLocation>())
        return location->_0 ? OperationID::setLocation : OperationID::clearLocation;
    if (action.is<Action::SendTestPush>())
        return OperationID::sendTestPush;
    return OperationID::act;
}

StopSwitch::Hold CoreEngine::holdUnlessStopped() const
{
    auto hold = stopSwitch_->hold();
    checkStopped();
    return hold;
}

void CoreEngine::checkStopped() const
{
    const bool switchStopped = stopSwitch_->isStopped();
    // The gate is asked every time, even when the switch already answers.
    const bool gateStopped = policy_->stopped();
    if (switchStopped || gateStopped)
        throw model::PexilError(model::PexilErrorCode::stopped,
            "stop-everything is on; the person has to resume before devices take new actions", false, std::nullopt);
}

} // namespace pexil::core
