#include "PexilCore/CoreEngine.h"

namespace pexil::core {

namespace {

[[noreturn]] void notYet(const std::string& what)
{
    throw model::PexilError(model::PexilErrorCode::capabilityUnsupported,
        what + " is not available in this engine yet", false, std::nullopt);
}

} // namespace

Observation CoreEngine::observeScreen(const model::DeviceID&, const ReturnSpec&) { notYet("observing the screen"); }

driverkit::Screenshot CoreEngine::takeScreenshot(const model::DeviceID&, const driverkit::ScreenshotOptions&)
{
    notYet("taking a screenshot");
}

model::ElementSnapshot CoreEngine::readElements(const model::DeviceID&, bool) { notYet("reading the element tree"); }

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

std::vector<model::ObservedNotification> CoreEngine::readNotifications(
    const model::DeviceID&, const std::optional<model::HostTime>&, const std::optional<std::string>&)
{
    notYet("reading notifications");
}

SystemBoxProbe CoreEngine::probeSystemBox(const model::DeviceID&, bool) { notYet("looking for a system box"); }

model::ScreenApps CoreEngine::readScreenApps(const model::DeviceID&) { notYet("looking for other apps"); }

} // namespace pexil::core
