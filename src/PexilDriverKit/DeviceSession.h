#pragma once

#include "PexilDriverKit/DriverTypes.h"
#include "PexilModel/Capabilities.h"
#include "PexilModel/DeviceEvent.h"
#include "PexilModel/DeviceIdentity.h"
#include "PexilModel/ElementTree.h"
#include "PexilModel/Geometry.h"
#include "PexilModel/Health.h"
#include "PexilModel/PexilError.h"
#include "PexilDriverKit/Screenshot.h"
#include "PexilPlatform/AsyncStream.h"

#include <optional>
#include <string>
#include <vector>

namespace pexil::driverkit {

/// The engine's live handle on one connected device, shared (std::shared_ptr) and called from many tasks at once.
///
/// Failing operations throw model::PexilError. Operations documented as never failing report trouble inside their
/// result (an absent optional, a failing health check) and throw no PexilError.
///
/// The operations from systemAlert() on have defaults, so every session answers every operation. After close() the
/// engine calls nothing on the session again; a session still refuses perform from then on with deviceDisconnected
/// and finishes its frame and event streams.
class DeviceSession {
public:
    DeviceSession() = default;
    DeviceSession(const DeviceSession&) = delete;
    DeviceSession& operator=(const DeviceSession&) = delete;
    virtual ~DeviceSession() = default;

    /// The current description of the device; its changes reach the engine through the driver's discovery.
    virtual model::DeviceDescriptor descriptor() = 0;
    /// What the session can do now; changes are announced with a capabilitiesChanged event.
    virtual model::Capabilities capabilities() = 0;
    /// The screen as it is now; changes are announced with a displayChanged event.
    virtual model::DisplayInfo display() = 0;

    /// Carries out one action by its deadline. A deviceDisconnected failure tells the engine the session is gone.
    virtual DriverActionResult perform(const ResolvedAction& action) = 0;
    /// One picture of the screen in the asked format and size.
    virtual driverkit::Screenshot screenshot(const driverkit::ScreenshotOptions& options) = 0;
    /// One reading of the element tree; with visibleOnly, only elements on screen.
    virtual model::ElementSnapshot elements(bool visibleOnly) = 0;
    /// A new stream of the session's frames from now on; returns at once. Several may be open at once.
    virtual platform::AsyncStream<driverkit::Frame> frames() = 0;
    /// A new stream of the session's device events from now on; returns at once. The session ends its event
    /// streams only when it is closed or the device is gone: the engine takes an ended stream as a lost session.
    virtual platform::AsyncStream<model::DeviceEvent> events() = 0;
    /// The device's health, unknown parts absent. Never fails.
    virtual model::DeviceHealth health() = 0;
    /// The apps installed on the device.
    virtual std::vector<model::InstalledApp> installedApps() = 0;
    /// Lifts every touch, key and button the session may still hold down. Never fails.
    virtual void releaseAllInput() = 0;
    /// Ends the session and releases its resources. Never fails.
    virtual void close() = 0;

    /// The system alert on the screen; absent when there is none or the session cannot read alerts (the
    /// default). Never fails.
    virtual std::optional<model::SystemAlert> systemAlert();
    /// Presses the button of that title on the system alert on the screen. The default refuses with
    /// capabilityUnsupported.
    virtual void pressAlertButton(const std::string& button);
    /// Which apps have windows on the screen; absent when the session cannot tell (the default).
    virtual std::optional<model::ScreenApps> screenApps();
    /// Makes the session ready ahead of use so that the first operation is quick. The default does nothing.
    virtual void warmUp();
    /// Why the device cannot be used right now; absent when it can (the default). Details mapping "couldNotRun"
    /// to "controlStopped" mean control was turned off on the device. Never fails.
    virtual std::optional<model::PexilError> unavailableReason();
    /// Whether the device has a lease holder; told only on changes. The default ignores it.
    virtual void setHeld(bool held);
    /// Takes control of the device back after it was turned off on the device. The default runs warmUp().
    virtual void turnOnControl();
    /// Whether an element-tree read can be answered now without waking anything up; true by default.
    virtual bool treeIsAwake();
    /// Plays the device's sound on the Mac, or stops doing so. The default does nothing.
    virtual void setSoundOnMac(bool on);
    /// Lets the device sleep when idle, or keeps it awake. The default does nothing.
    virtual void setSleepWhenIdle(bool allowed);
};

} // namespace pexil::driverkit
