#pragma once

#include "PexilADB/EmulatorConsole.h"
#include "PexilADB/JSONValue.h"
#include "PexilDriverAndroid/AndroidDeviceInfo.h"
#include "PexilDriverAndroid/AndroidDriverConfiguration.h"
#include "PexilDriverAndroid/AndroidInput.h"
#include "PexilDriverAndroid/AndroidLocation.h"
#include "PexilDriverAndroid/AndroidSessionRules.h"
#include "PexilDriverAndroid/Broadcast.h"
#include "PexilDriverKit/DeviceSession.h"
#include "PexilPlatform/Task.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace pexil::adb {
class ScrcpySession;
} // namespace pexil::adb

namespace pexil::driverandroid {

/// The session of one connected Android phone or emulator. Its state sits behind one private lock that is never
/// held across a device call, so calls from many tasks interleave at their device requests.
class AndroidSession final : public driverkit::DeviceSession, public std::enable_shared_from_this<AndroidSession> {
public:
    /// What `readDisplay` found: the display and the density in dots per inch.
    struct DisplayReading {
        model::DisplayInfo display;
        std::int64_t density = 160;
    };

    /// Opens the session of a device in the adb state "device" and prepares it; SETUP_INCOMPLETE for devices
    /// older than Android 7 (no shell v2).
    static std::shared_ptr<AndroidSession> open(const AndroidDeviceInfo& info,
        const AndroidDriverConfiguration& configuration, std::shared_ptr<const model::EngineClock> clock);
    /// The display as "wm size", "wm density" and the input and window dumps describe it.
    static DisplayReading readDisplay(const adb::ADBClient& adb, const std::string& serial);

    ~AndroidSession() override;

    model::DeviceDescriptor descriptor() override;
    model::Capabilities capabilities() override;
    model::DisplayInfo display() override;
    driverkit::DriverActionResult perform(const driverkit::ResolvedAction& action) override;
    driverkit::Screenshot screenshot(const driverkit::ScreenshotOptions& options) override;
    model::ElementSnapshot elements(bool visibleOnly) override;
    platform::AsyncStream<driverkit::Frame> frames() override;
    platform::AsyncStream<model::DeviceEvent> events() override;
    model::DeviceHealth health() override;
    std::vector<model::InstalledApp> installedApps() override;
    void releaseAllInput() override;
    void close() override;
    void warmUp() override;
    std::optional<model::PexilError> unavailableReason() override;

    /// Ends the session once: records why, tells event subscribers when `announce` and a reason is given, stops
    /// the session's tasks, ends both hubs and puts back what the session changed on the device.
    void shutDown(std::optional<model::PexilError> reason, bool announce);

    /// Emulator snapshots through the emulator's console; CAPABILITY_UNSUPPORTED on phones.
    void saveSnapshot(const std::string& name);
    void loadSnapshot(const std::string& name);
    void deleteSnapshot(const std::string& name);
    std::vector<adb::EmulatorSnapshot> listSnapshots();

    /// Notes of set-up steps that failed, oldest first.
    std::vector<std::string> setupNotes() const;
    /// The per-session token in screenshot and snapshot identifiers.
    const std::string& sessionToken() const { return sessionToken_; }

    /// The normalized point of a resolved target.
    static model::Point point(const model::Target& target);
    /// INVALID_REQUEST unless 0 <= x <= 1 and 0 <= y <= 1.
    static model::Point validate(model::Point point);

private:
    struct Outcome {
        std::optional<std::string> clipboard;
        std::optional<std::string> text;
    };

    AndroidSession(const AndroidDeviceInfo& info, const AndroidDriverConfiguration& configuration,
        std::shared_ptr<const model::EngineClock> clock, const DisplayReading& reading);

    void setUp();
    void startBackgroundTasks();
    void startCompanionAgent();
    /// Keeps a background task until shut-down; one started after shut-down is stopped at once.
    void keepTask(platform::Task<void> task);
    void startAgentAgain();
    void startFramesIfNeeded();
    CapabilityInputs capabilityInputs() const; // under lock_
    void ensureOpen() const;
    std::optional<std::string> agentProblem() const; // under lock_
    template <typename R, typename F> R withConsole(std::string_view name, F&& operation);
    void restoreDevice();
    std::shared_ptr<adb::EmulatorConsole> emulatorConsole();
    /// Takes a fresh display reading: the density and, when it differs, the display with a displayChanged event.
    void takeDisplay(const DisplayReading& reading);

    void checkDeclared(const model::Action& action, bool secret) const;
    Outcome execute(const driverkit::ResolvedAction& resolved);
    model::Point pixelOf(const model::Target& target) const;
    void play(const std::vector<TouchStroke>& strokes);
    void shellInput(const std::vector<std::string>& arguments);
    void type(const std::string& text, bool clearFirst, bool submit);
    void pressKey(const model::Key& key, model::Modifiers modifiers, int repeatCount);
    void injectKey(int code, std::int64_t meta, int repeatCount, std::int64_t holdMs);
    bool keyboardShown();
    std::string resolve(const model::AppRef& app);
    void setTextSize(model::TextSize size);
    void setClipboard(const std::string& text);
    std::optional<std::string> getClipboard();
    /// One request to the companion agent app.
    adb::JSONValue callAgent(const std::string& method, const adb::JSONValue::Object& parameters);
    std::optional<std::string> rotate(model::Orientation orientation);

    const std::string serial_;
    const AndroidDeviceInfo info_;
    const AndroidDriverConfiguration configuration_;
    const adb::ADBClient adb_;
    const std::shared_ptr<const model::EngineClock> clock_;
    const std::string sessionToken_;
    const std::shared_ptr<Broadcast<model::DeviceEvent>> eventHub_;
    const std::shared_ptr<Broadcast<driverkit::Frame>> frameHub_;
    TouchTracker touchTracker_;
    AndroidLocation location_;

    mutable std::mutex lock_;
    model::Capabilities caps_;
    model::DisplayInfo currentDisplay_;
    std::int64_t density_ = 160;
    bool closed_ = false;
    std::optional<model::PexilError> closeReason_;
    std::optional<std::vector<std::uint8_t>> token_;
    bool agentReady_ = false;
    bool automationReady_ = false;
    bool listenerReady_ = false;
    /// An agent restart is under way.
    bool agentRetry_ = false;
    std::vector<std::string> setupNotes_;
    std::optional<std::string> originalKeyboard_;
    std::optional<std::string> originalFontScale_;
    bool rotationLocked_ = false;
    /// accelerometer_rotation and user_rotation as the device had them.
    std::optional<std::pair<std::string, std::string>> originalRotation_;
    std::shared_ptr<adb::ScrcpySession> scrcpy_;
    std::optional<model::Size> scrcpyVideoSize_;
    std::shared_ptr<adb::EmulatorConsole> console_;
    std::uint64_t snapshotCount_ = 0;
    std::uint64_t screenshotCount_ = 0;
    int treeReads_ = 0;
    std::set<std::string> keyboardPackages_;
    std::vector<platform::Task<void>> backgroundTasks_;
    bool frameTask_ = false;
    std::uint64_t frameSequence_ = 0;
    model::HostTime lastFrameTime_ = model::HostTime::zero;
};

} // namespace pexil::driverandroid
