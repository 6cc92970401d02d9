#include "PexilCore/CoreEngine.h"
#include "PexilCore/Observing/ScreenReader.h"

#include <utility>

namespace pexil::core {

namespace {

[[noreturn]] void notYet(const std::string& what)
{
    throw model::PexilError(model::PexilErrorCode::capabilityUnsupported, what + " is not available in this engine yet",
        false, std::nullopt);
}

/// A device error that a read may pass over; cancellation always ends the read.
bool droppable(const model::PexilError& error)
{
    return error.code != model::PexilErrorCode::cancelled;
}

} // namespace

Observation CoreEngine::observeScreen(const model::DeviceID& deviceID, const ReturnSpec& returning)
{
    const auto device = deviceManager_->managed(deviceID);
    const auto caps = device->capabilities();
    return ScreenReader(*this).observe(*device, returning, caps);
}

driverkit::Screenshot CoreEngine::takeScreenshot(
    const model::DeviceID& deviceID, const driverkit::ScreenshotOptions& options, const Actor& actor)
{
    const auto device = deviceManager_->managed(deviceID);
    const auto caps = device->capabilities();

    // The tree only helps the redactor; without it the redactor masks what it can.
    std::optional<model::ElementSnapshot> tree;
    if (redactor_->needsElementTree() && caps.tree) {
        bool read = true;
        // A person at this Mac does not wake a sleeping tree just to mask a picture.
        if (actor.kind == ActorKind::person && !actor.viaRelay) {
            const auto session = device->session();
            read = session && session->treeIsAwake();
        }
        if (read) {
            try {
                tree = device->snapshot(true, std::nullopt);
            } catch (const model::PexilError& error) {
                if (!droppable(error))
                    throw;
            }
        }
    }
    auto shot = device->screenshot(options);
    return ScreenReader(*this).maskAndKeep(std::move(shot), tree, deviceID).screenshot;
}

model::ElementSnapshot CoreEngine::readElements(const model::DeviceID& deviceID, bool visibleOnly)
{
    const auto device = deviceManager_->managed(deviceID);
    const auto caps = device->capabilities();
    // An explicit read of the tree never takes a remembered one.
    auto snapshot = ScreenReader(*this).readTree(*device, caps, visibleOnly, false).snapshot;
    snapshot.root = ScreenReader::scrubbed(snapshot.root);
    return snapshot;
}

FindResult CoreEngine::findMatches(const model::DeviceID&, const model::ElementQuery&)
{
    notYet("finding elements");
}

WaitOutcome CoreEngine::runWait(const model::DeviceID&, const WaitCondition&, std::int64_t, const WaitOptions&)
{
    notYet("waiting for a condition");
}

CheckOutcome CoreEngine::runCheck(const model::DeviceID&, const WaitCondition&, const ReturnSpec&)
{
    notYet("checking a condition");
}

std::vector<model::ObservedNotification> CoreEngine::readNotifications(const model::DeviceID& deviceID,
    const std::optional<model::HostTime>& since, const std::optional<std::string>& appID)
{
    // The device's own log answers: no connection is needed.
    return deviceManager_->managed(deviceID)->notifications(since, appID);
}

SystemBoxProbe CoreEngine::probeSystemBox(const model::DeviceID& deviceID, bool picture)
{
    const auto device = deviceManager_->managed(deviceID);
    SystemBoxProbe probe;
    std::shared_ptr<driverkit::DeviceSession> session;
    try {
        session = device->connectedSession();
    } catch (const model::PexilError& error) {
        // Without a session there is no alert to report; the rest of the probe still answers.
        if (!droppable(error))
            throw;
    }
    if (session)
        if (const auto alert = session->systemAlert())
            probe.alert = alert->maskingSecrets();
    probe.foregroundAppID = device->foreground().appID;
    if (!picture || !vision_)
        return probe;

    try {
        // Like every other picture read: announced to screen-read listeners and remembered by the device.
        const auto tree = ScreenReader(*this).pictureTree(*device, *vision_, std::nullopt);
        // The lines leave the engine as plain text, so secrets the picture shows are masked first.
        probe.screenText = ScreenReader::textLines(tree.root.maskingSecrets());
    } catch (const model::PexilError& error) {
        // An alert alone still answers the caller's question.
        if (!probe.alert || !droppable(error))
            throw;
    }
    return probe;
}

model::ScreenApps CoreEngine::readScreenApps(const model::DeviceID& deviceID)
{
    const auto session = deviceManager_->managed(deviceID)->connectedSession();
    auto apps = session->screenApps();
    if (!apps)
        throw model::PexilError(model::PexilErrorCode::capabilityUnsupported,
            "this phone's driver cannot tell which apps are on its screen", false, std::nullopt);
    return std::move(*apps);
}

} // namespace pexil::core
