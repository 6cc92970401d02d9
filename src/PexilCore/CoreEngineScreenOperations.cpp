#include "PexilCore/ActionSummary.h"
#include "PexilCore/CoreEngine.h"
#include "PexilCore/TargetResolver.h"

namespace pexil::core {

// What the screen reads, the actions and the credential fill hand the audited wrapper: operation, device, read
// flag and summary. The summaries of finds, waits and checks are built before the wrapper runs, so a refused call
// is recorded with them too.

Observation CoreEngine::observe(const model::DeviceID& deviceID, const ReturnSpec& returning, const Actor& actor)
{
    return audited(OperationID::observe, actor, deviceID, "observe the screen", true,
        [&](AuditDraft& draft) {
            auto observation = observeScreen(deviceID, returning);
            // The record names the picture the caller saw.
            draft.screenshotID = observation.screenshotID;
            return observation;
        });
}

driverkit::Screenshot CoreEngine::screenshot(
    const model::DeviceID& deviceID, const driverkit::ScreenshotOptions& options, const Actor& actor)
{
    return audited(OperationID::screenshot, actor, deviceID, "take a screenshot", true,
        [&](AuditDraft& draft) {
            auto shot = takeScreenshot(deviceID, options, actor);
            draft.screenshotID = shot.id;
            return shot;
        });
}

model::ElementSnapshot CoreEngine::elements(const model::DeviceID& deviceID, bool visibleOnly, const Actor& actor)
{
    return audited(OperationID::getElements, actor, deviceID, "read the element tree", true,
        [&](AuditDraft&) { return readElements(deviceID, visibleOnly); });
}

FindResult CoreEngine::findElements(
    const model::DeviceID& deviceID, const model::ElementQuery& query, const Actor& actor)
{
    return audited(OperationID::findElements, actor, deviceID, "find " + TargetResolver::describe(query), true,
        [&](AuditDraft&) { return findMatches(deviceID, query); });
}

WaitOutcome CoreEngine::waitFor(const model::DeviceID& deviceID, const WaitCondition& condition,
    std::int64_t timeoutMs, const WaitOptions& options, const Actor& actor)
{
    return audited(OperationID::waitFor, actor, deviceID, "wait for " + ActionSummary::describe(condition), true,
        [&](AuditDraft&) { return runWait(deviceID, condition, timeoutMs, options); });
}

CheckOutcome CoreEngine::check(
    const model::DeviceID& deviceID, const WaitCondition& condition, const ReturnSpec& returning, const Actor& actor)
{
    return audited(OperationID::check, actor, deviceID, "check " + ActionSummary::describe(condition), true,
        [&](AuditDraft&) { return runCheck(deviceID, condition, returning); });
}

std::vector<model::ObservedNotification> CoreEngine::notifications(const model::DeviceID& deviceID,
    const std::optional<model::HostTime>& since, const std::optional<std::string>& appID, const Actor& actor)
{
    return audited(OperationID::listNotifications, actor, deviceID, "read observed notifications", true,
        [&](AuditDraft&) { return readNotifications(deviceID, since, appID); });
}

SystemBoxProbe CoreEngine::systemBoxProbe(const model::DeviceID& deviceID, bool picture, const Actor& actor)
{
    return audited(OperationID::observe, actor, deviceID, "look for a system box", true,
        [&](AuditDraft&) { return probeSystemBox(deviceID, picture); });
}

model::ScreenApps CoreEngine::screenApps(const model::DeviceID& deviceID, const Actor& actor)
{
    return audited(OperationID::observe, actor, deviceID, "look for other apps on the screen", true,
        [&](AuditDraft&) { return readScreenApps(deviceID); });
}

ActResult CoreEngine::act(const ActRequest& request, const Actor& actor)
{
    return audited(operation(request.action), actor, request.deviceID,
        ActionSummary::describe(request.action, std::nullopt), false,
        [&](AuditDraft& draft) { return runAction(request, actor, draft); });
}

CredentialFill CoreEngine::fillCredential(const model::DeviceID& deviceID, const std::string& site,
    CredentialField field, const std::optional<std::string>& leaseToken, std::int64_t waitForApprovalMs,
    const Actor& actor)
{
    // The credential itself never reaches the summary.
    const auto summary = "fill the " + std::string(rawValue(field)) + " for site " + site;
    return audited(OperationID::fillCredential, actor, deviceID, summary, false, [&](AuditDraft& draft) {
        return runFill(deviceID, site, field, leaseToken, waitForApprovalMs, actor, draft);
    });
}

void CoreEngine::record(const model::DeviceID& deviceID, std::shared_ptr<PersonRecorder> recorder)
{
    personRecorders_->attach(deviceID, std::move(recorder));
}

} // namespace pexil::core
