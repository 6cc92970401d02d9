#pragma once

// A driver and session of our own that keep the driver contract while the test decides what the "device" does:
// discovery events, connection failures, capabilities, trees, pictures, events and loss of the device are pushed
// by the test, and every call the engine makes is recorded. Everything is safe to use from several threads.

#include "PexilDriverKit/DeviceDriver.h"
#include "PexilDriverKit/DeviceSession.h"
#include "PexilDriverKit/DriverTypes.h"
#include "PexilDriverKit/Screenshot.h"
#include "PexilModel/Capabilities.h"
#include "PexilModel/DeviceEvent.h"
#include "PexilModel/DeviceIdentity.h"
#include "PexilModel/ElementTree.h"
#include "PexilModel/Geometry.h"
#include "PexilModel/Health.h"
#include "PexilModel/HostTime.h"
#include "PexilModel/PexilError.h"
#include "PexilPlatform/AsyncStream.h"
#include "PexilPlatform/Wait.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace pexil::testsupport {

/// Lets a test block until a condition over a fake's state holds: waiters wake at every change the fake reports
/// instead of polling.
class ChangeSignal {
public:
    /// Wakes every waiter so it checks its condition again.
    void changed();

    /// Blocks until `condition` holds (true) or `timeout` passes (false, after one last check). The condition is
    /// checked without the signal's lock, so it may call the fake's getters.
    bool waitUntil(const std::function<bool()>& condition, std::chrono::nanoseconds timeout) const;

private:
    mutable std::mutex mutex_;
    mutable platform::Condition condition_;
    std::uint64_t generation_ = 0;
};

/// A barrier that a test opens and closes, for holding a fake's operation (a connect, an action) at a known point.
class ScriptedGate {
public:
    explicit ScriptedGate(bool open = false);

    void open();
    void close();
    bool isOpen() const;
    /// Blocks until the gate is open; throws platform::CancellationError when the calling task is cancelled.
    void wait() const;

private:
    mutable std::mutex mutex_;
    mutable platform::Condition condition_;
    bool open_;
};

/// A descriptor as the real drivers fill it: platform from the id's prefix, device kind from the driver, name
/// "Scripted " and the id.
model::DeviceDescriptor scriptedDescriptor(const std::string& rawID, model::DriverKind driver);

/// A session whose device does exactly what the test scripts.
///
/// perform checks, in this order: a closed or lost session fails with deviceDisconnected; a passed deadline fails
/// with timeout; targets that should not reach a session fail (a query or a point outside the normalized space
/// with invalidRequest, an element reference without elementTargeting with capabilityUnsupported, one from an
/// older snapshot with staleElement, one whose element the latest snapshot lacks with targetNotFound); text outside
/// ASCII without unicode fails with capabilityUnsupported. Nothing of that is recorded. Then the action is recorded
/// and the perform handler, if any, answers (it may block or throw); without one the session answers at the clock's
/// time, keeping a clipboard for setClipboard and getClipboard.
class ScriptedSession final : public driverkit::DeviceSession {
public:
    /// Operations whose failure the test can script.
    enum class Operation { screenshot, elements, installedApps, screenApps, display };

    /// Answers perform in place of the default; runs without the session's lock.
    using PerformHandler = std::function<driverkit::DriverActionResult(const driverkit::ResolvedAction&)>;
    /// Runs at the start of every elements call with its visibleOnly flag, without the session's lock; it may block
    /// or throw (a throw is that call's failure).
    using ElementsHook = std::function<void(bool visibleOnly)>;
    /// Runs in setHeld after the call is recorded, without the session's lock; it may block or throw.
    using HeldHook = std::function<void(bool)>;

    /// The calls the session received, in order; failed calls count too, except for perform.
    struct Calls {
        /// The actions that passed the session's checks (see the class comment).
        std::vector<driverkit::ResolvedAction> performed;
        std::vector<driverkit::ScreenshotOptions> screenshots;
        /// The visibleOnly flag of each elements() call.
        std::vector<bool> elementReads;
        std::size_t frameStreams = 0;
        std::size_t eventStreams = 0;
        std::size_t healthReads = 0;
        std::size_t releaseAllInputs = 0;
        std::size_t closes = 0;
        std::vector<std::string> pressedAlertButtons;
        std::size_t warmUps = 0;
        std::size_t turnOnControls = 0;
        std::vector<bool> held;
        std::vector<bool> soundOnMac;
        std::vector<bool> sleepWhenIdle;
    };

    /// Every action kind, button and surface, an accessibility tree with element targeting, Unicode typing,
    /// installed apps, lock state, notifications and a live picture: consistent capabilities of a rich session.
    static model::Capabilities standardCapabilities();
    /// A portrait phone screen of 1170 × 2532 pixels at scale 3.
    static model::DisplayInfo standardDisplay();

    ScriptedSession(model::DeviceDescriptor descriptor, std::shared_ptr<const model::EngineClock> clock,
        model::Capabilities capabilities = standardCapabilities(), model::DisplayInfo display = standardDisplay());

    // The contract.
    model::DeviceDescriptor descriptor() override;
    model::Capabilities capabilities() override;
    model::DisplayInfo display() override;
    driverkit::DriverActionResult perform(const driverkit::ResolvedAction& action) override;
    /// The set picture with a fresh id ("shot_" ...), the clock's time and the current display, whatever format
    /// was asked; fails when no picture was set.
    driverkit::Screenshot screenshot(const driverkit::ScreenshotOptions& options) override;
    /// The set tree (invisible elements dropped with visibleOnly) as a new snapshot that becomes the latest one;
    /// fails with capabilityUnsupported without a tree source.
    model::ElementSnapshot elements(bool visibleOnly) override;
    platform::AsyncStream<driverkit::Frame> frames() override;
    platform::AsyncStream<model::DeviceEvent> events() override;
    model::DeviceHealth health() override;
    /// Fails with capabilityUnsupported without appList.
    std::vector<model::InstalledApp> installedApps() override;
    void releaseAllInput() override;
    /// Refuses every later perform with deviceDisconnected and finishes every frame and event stream.
    void close() override;
    std::optional<model::SystemAlert> systemAlert() override;
    /// Presses a button of the set alert, which then goes away; fails with targetNotFound without such a button.
    void pressAlertButton(const std::string& button) override;
    std::optional<model::ScreenApps> screenApps() override;
    void warmUp() override;
    std::optional<model::PexilError> unavailableReason() override;
    void setHeld(bool held) override;
    /// Also clears the unavailable reason: control is back.
    void turnOnControl() override;
    bool treeIsAwake() override;
    void setSoundOnMac(bool on) override;
    void setSleepWhenIdle(bool allowed) override;

    // What the test scripts.
    void setDescriptor(model::DeviceDescriptor descriptor);
    /// Also announces them with a capabilitiesChanged event.
    void setCapabilities(model::Capabilities capabilities);
    /// Also announces it with a displayChanged event at the clock's time.
    void setDisplay(model::DisplayInfo display);
    void setTree(model::UIElement root, std::optional<std::string> foregroundAppID = std::nullopt);
    void setPicture(driverkit::ImageFormat format, model::Size imageSize, platform::Bytes data);
    void setHealth(model::DeviceHealth health);
    void setInstalledApps(std::vector<model::InstalledApp> apps);
    void setSystemAlert(std::optional<model::SystemAlert> alert);
    void setScreenApps(std::optional<model::ScreenApps> apps);
    void setUnavailableReason(std::optional<model::PexilError> reason);
    void setTreeIsAwake(bool awake);
    /// Makes every later call of the operation fail with `error`, or succeed again with nothing.
    void setFailure(Operation operation, std::optional<model::PexilError> error);
    void setPerformHandler(PerformHandler handler);
    void setElementsHook(ElementsHook hook);
    /// Changes the display without a displayChanged event, as a session whose picture turned unannounced.
    void setDisplaySilently(model::DisplayInfo display);
    void setHeldHook(HeldHook hook);

    /// Sends an event to every open event stream.
    void emit(const model::DeviceEvent& event);
    /// Sends a frame with the next sequence number, the clock's time and the current display to every open frame
    /// stream, and returns it; without pixels, a 1 × 1 black buffer.
    driverkit::Frame pushFrame(std::shared_ptr<const driverkit::PixelBuffer> pixels = nullptr);
    /// The device is gone: a disconnected event, then every frame and event stream finishes, and perform fails
    /// with deviceDisconnected carrying the reason's message.
    void disconnect(model::PexilError reason);

    // What the test reads.
    Calls calls() const;
    bool isClosed() const;
    /// The id of the latest snapshot elements() handed out.
    std::optional<std::string> latestSnapshotID() const;
    /// Blocks until `condition` holds, waking at every call and change of the session; false after `timeout`.
    bool waitUntil(
        const std::function<bool()>& condition, std::chrono::nanoseconds timeout = std::chrono::seconds(10)) const;

private:
    // Throws deviceDisconnected when the session was closed or lost its device; the lock is held.
    void checkConnected() const;
    void checkFailure(Operation operation) const;
    void checkTargets(const model::Action& action) const;
    void checkTarget(const model::Target& target) const;
    void emitLocked(const model::DeviceEvent& event);
    void finishStreamsLocked();

    const std::shared_ptr<const model::EngineClock> clock_;
    const std::string token_;
    mutable std::mutex mutex_;
    ChangeSignal signal_;
    model::DeviceDescriptor descriptor_;
    model::Capabilities capabilities_;
    model::DisplayInfo display_;
    std::optional<model::UIElement> tree_;
    std::optional<std::string> foregroundAppID_;
    std::optional<model::ElementSnapshot> latestSnapshot_;
    std::uint64_t snapshotCounter_ = 0;
    struct Picture {
        driverkit::ImageFormat format;
        model::Size imageSize;
        platform::Bytes data;
    };
    std::optional<Picture> picture_;
    std::uint64_t pictureCounter_ = 0;
    model::DeviceHealth health_;
    std::vector<model::InstalledApp> installedApps_;
    std::optional<model::SystemAlert> systemAlert_;
    std::optional<model::ScreenApps> screenApps_;
    std::optional<model::PexilError> unavailableReason_;
    bool treeIsAwake_ = true;
    std::map<Operation, model::PexilError> failures_;
    PerformHandler performHandler_;
    ElementsHook elementsHook_;
    HeldHook heldHook_;
    std::optional<std::string> clipboard_;
    std::uint64_t frameSequence_ = 0;
    std::vector<platform::AsyncStream<driverkit::Frame>::Continuation> frameStreams_;
    std::vector<platform::AsyncStream<model::DeviceEvent>::Continuation> eventStreams_;
    bool closed_ = false;
    std::optional<model::PexilError> lost_;
    Calls calls_;
};

/// A driver whose devices are whatever the test announces. Its kind is chosen at construction, so one test can
/// run several drivers of different kinds side by side.
///
/// discover() replays appeared for every device present, then passes on what the test emits. connect() counts the
/// attempt, runs the connect hook (which may block or throw), fails with the device's scripted failure if it has
/// one, fails with deviceNotFound for a device not present, and otherwise opens a ScriptedSession with the
/// device's latest descriptor and the session capabilities and display set on the driver.
class ScriptedDriver final : public driverkit::DeviceDriver {
public:
    /// Runs at the start of every connect, without the driver's lock.
    using ConnectHook = std::function<void(const model::DeviceID&)>;
    /// Prepares each new session (tree, picture, hooks) before connect hands it out; runs without the driver's lock.
    using SessionSetup = std::function<void(ScriptedSession&)>;

    explicit ScriptedDriver(model::DriverKind kind);

    // The contract.
    model::DriverKind kind() const override;
    platform::AsyncStream<driverkit::DiscoveryEvent> discover() override;
    std::vector<model::HealthCheck> environmentChecks() override;
    std::shared_ptr<driverkit::DeviceSession> connect(
        const model::DeviceID& device, std::shared_ptr<const model::EngineClock> clock) override;

    // What the test scripts.
    /// Updates the devices present (appeared, changed and reattached add or replace the descriptor, disappeared
    /// removes it) and sends the event to every open discovery stream. Sessions are left alone: disconnect them
    /// to model a lost device.
    void emit(const driverkit::DiscoveryEvent& event);
    /// Ends every open discovery stream.
    void finishDiscovery();
    void setEnvironmentChecks(std::vector<model::HealthCheck> checks);
    /// Makes every later connect to `device` fail with `error`, or succeed again with nothing.
    void setConnectFailure(const model::DeviceID& device, std::optional<model::PexilError> error);
    void setConnectHook(ConnectHook hook);
    void setSessionSetup(SessionSetup setup);
    /// Capabilities and display of the sessions opened from now on.
    void setSessionCapabilities(model::Capabilities capabilities);
    void setSessionDisplay(model::DisplayInfo display);

    // What the test reads.
    /// Every session opened to `device`, oldest first.
    std::vector<std::shared_ptr<ScriptedSession>> sessions(const model::DeviceID& device) const;
    /// The newest session opened to `device`, or null.
    std::shared_ptr<ScriptedSession> lastSession(const model::DeviceID& device) const;
    /// How many times connect was called for `device`, failed attempts included.
    std::size_t connectAttempts(const model::DeviceID& device) const;
    /// How many times discover() was called.
    std::size_t discoveries() const;
    /// Blocks until `condition` holds, waking at every call and change of the driver; false after `timeout`.
    bool waitUntil(
        const std::function<bool()>& condition, std::chrono::nanoseconds timeout = std::chrono::seconds(10)) const;

private:
    const model::DriverKind kind_;
    mutable std::mutex mutex_;
    ChangeSignal signal_;
    std::vector<model::DeviceDescriptor> present_;
    std::vector<platform::AsyncStream<driverkit::DiscoveryEvent>::Continuation> discoveryStreams_;
    std::size_t discoveries_ = 0;
    std::vector<model::HealthCheck> environmentChecks_;
    std::map<model::DeviceID, model::PexilError> connectFailures_;
    ConnectHook connectHook_;
    SessionSetup sessionSetup_;
    model::Capabilities sessionCapabilities_ = ScriptedSession::standardCapabilities();
    model::DisplayInfo sessionDisplay_ = ScriptedSession::standardDisplay();
    std::map<model::DeviceID, std::vector<std::shared_ptr<ScriptedSession>>> sessions_;
    std::map<model::DeviceID, std::size_t> connectAttempts_;
};

} // namespace pexil::testsupport
