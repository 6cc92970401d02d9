#include "PexilDriverAndroid/AndroidSessionRules.h"

#include "PexilPlatform/Crypto.h"

#include <cstring>

namespace pexil::driverandroid {

using model::ActionKind;

model::Capabilities androidCapabilities(const CapabilityInputs& in)
{
    model::Capabilities caps;
    caps.actions = { ActionKind::pressButton, ActionKind::openSurface, ActionKind::launchApp, ActionKind::terminateApp,
        ActionKind::installApp, ActionKind::uninstallApp, ActionKind::openURL, ActionKind::rotate,
        ActionKind::setTextSize };
    const bool touches = in.agentReady || !in.agentConfigured;
    const bool multiTouch = touches && (in.scrcpyRunning || in.automationReady);
    if (touches)
        caps.actions.insert({ ActionKind::tap, ActionKind::doubleTap, ActionKind::tripleTap, ActionKind::longPress,
            ActionKind::swipe, ActionKind::drag, ActionKind::typeText, ActionKind::dismissKeyboard });
    if (multiTouch)
        caps.actions.insert({ ActionKind::multiTouch, ActionKind::key });
    if (in.agentReady || in.scrcpyRunning)
        caps.actions.insert({ ActionKind::setClipboard, ActionKind::getClipboard });
    if (in.sdk > 30 || in.isEmulator)
        caps.actions.insert(ActionKind::setLocation);
    caps.buttons = { model::HardwareButton::home, model::HardwareButton::back, model::HardwareButton::recents,
        model::HardwareButton::power, model::HardwareButton::volumeUp, model::HardwareButton::volumeDown };
    caps.surfaces = { model::SystemSurface::notificationCenter, model::SystemSurface::controlCenter,
        model::SystemSurface::appSwitcher };
    if (in.automationReady && in.sdk >= 28)
        caps.surfaces.insert(model::SystemSurface::lockScreen);
    caps.elementTargeting = false;
    caps.tree = model::TreeSource::accessibility;
    caps.text.strategies = in.agentReady ? std::vector { model::TextStrategy::ime, model::TextStrategy::deviceInput }
                                         : std::vector { model::TextStrategy::deviceInput };
    caps.text.unicode = in.agentReady;
    if (!in.agentReady)
        caps.text.maxCharactersPerCall = 1000;
    caps.text.secureEntry = in.agentReady;
    caps.text.tracksFocus = true;
    caps.screen.source
        = in.scrcpyRunning ? model::ScreenCapability::Source::scrcpy : model::ScreenCapability::Source::runner;
    caps.screen.liveStream = in.scrcpyRunning || in.automationReady;
    caps.screen.maxFramesPerSecond = in.scrcpyRunning ? 60 : in.automationReady ? in.screenshotStreamFPS : 1;
    caps.multiTouch = multiTouch;
    caps.appList = true;
    caps.lockState = true;
    caps.notificationsObservable = in.listenerReady;
    caps.maxConcurrentActions = 1;
    return caps;
}

model::DisplayInfo displayFrom(std::int64_t width, std::int64_t height, std::int64_t rotation, std::int64_t density)
{
    const double scale = static_cast<double>(density) / 160.0;
    model::DisplayInfo display;
    display.pixelSize = { static_cast<double>(width), static_cast<double>(height) };
    display.pointSize = { static_cast<double>(width) / scale, static_cast<double>(height) / scale };
    display.scale = scale;
    switch (rotation & 3) {
    case 0:
        display.orientation = model::Orientation::portrait;
        break;
    case 1:
        display.orientation = model::Orientation::landscapeLeft;
        break;
    case 2:
        display.orientation = model::Orientation::portraitUpsideDown;
        break;
    default:
        display.orientation = model::Orientation::landscapeRight;
        break;
    }
    return display;
}

std::string makeSessionToken()
{
    std::uint32_t value = 0;
    const platform::Bytes random = platform::randomBytes(sizeof value);
    std::memcpy(&value, random.data(), sizeof value);
    if (value == 0)
        return "0";
    std::string digits;
    while (value > 0) {
        digits.insert(digits.begin(), "0123456789abcdefghijklmnopqrstuvwxyz"[value % 36]);
        value /= 36;
    }
    return digits;
}

void TouchTracker::press(std::uint64_t pointer)
{
    std::lock_guard lock(lock_);
    down_.insert(pointer);
}

void TouchTracker::lift(std::uint64_t pointer)
{
    std::lock_guard lock(lock_);
    down_.erase(pointer);
}

std::set<std::uint64_t> TouchTracker::releaseAll()
{
    std::lock_guard lock(lock_);
    std::set<std::uint64_t> released;
    released.swap(down_);
    ++generation_;
    return released;
}

std::set<std::uint64_t> TouchTracker::down() const
{
    std::lock_guard lock(lock_);
    return down_;
}

std::uint64_t TouchTracker::generation() const
{
    std::lock_guard lock(lock_);
    return generation_;
}

} // namespace pexil::driverandroid
