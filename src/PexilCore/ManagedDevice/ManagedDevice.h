#pragma once

#include "PexilCore/Actor.h"
#include "PexilCore/Concurrency/AsyncSemaphore.h"
#include "PexilCore/Concurrency/Broadcaster.h"
#include "PexilCore/Concurrency/ChangeSignal.h"
#include "PexilCore/DeviceInfo.h"
#include "PexilCore/DeviceManager/DeviceManagerOptions.h"
#include "PexilCore/Hooks.h"
#include "PexilCore/LeaseManager/LeaseHolding.h"
#include "PexilCore/LeaseManager/TeamTurns.h"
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
#include "PexilPlatform/Clock.h"
#include "PexilPlatform/Task.h"
#include "PexilVision/ScreenSignature.h"

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace pexil::core {

using vision::ScreenSignature;

class EventBus;

/// The serialized object of one phone: the drivers that reach it, its one session (connected, reconnected with
/// back-off, moved to a richer driver), its memory of the screen (epochs, shared tree reads, snapshots), its view
/// and the `device.changed` events of that view.
///
/// All state sits behind one mutex that is never held across a driver or session call, a publish, a signal or a
/// wait; every step after such a call reads the state again. Background tasks hold the device weakly and carry the
/// session generation they belong to, so work of an earlier session changes nothing.
class ManagedDevice : public std::enable_shared_from_this<ManagedDevice> {
public:
    /// One driver that reports the device, by its slot in the device manager's driver list.
    struct Candidate {
        int slot = 0;
        std::shared_ptr<driverkit::DeviceDriver> driver;
        model::DeviceDescriptor descriptor;
    };
    /// One remembered element tree with the screen epoch it was read in.
    struct StoredSnapshot {
        model::ElementSnapshot snapshot;
        std::uint64_t epoch = 0;
        platform::ContinuousClock::time_point startedAt, takenAt;
        std::optional<std::string> note, window;
    };
    /// The screen an action last settled on.
    struct SettledScreen {
        ScreenSignature signature;
        std::uint64_t epoch = 0;
        platform::ContinuousClock::time_point at;
    };
    /// The part of the screen that kept moving when an action last settled, on a grid of the given size.
    struct MovingArea {
        model::Rect rect;
        int gridWidth = 0;
        int gridHeight = 0;
        platform::ContinuousClock::time_point at;
    };
    /// The app in front and how sure the device is of it (0, 0.5 or 1).
    struct Foreground {
        std::optional<std::string> appID;
        double confidence = 0;
    };

    static std::shared_ptr<ManagedDevice> make(model::DeviceID id, std::shared_ptr<const model::EngineClock> clock,
        DeviceManagerOptions options, std::shared_ptr<EventBus> bus, std::optional<model::NotInUse> notInUse);

    /// Prefer make(); public only so that std::make_shared can reach it.
    ManagedDevice(model::DeviceID id, std::shared_ptr<const model::EngineClock> clock, DeviceManagerOptions options,
        std::shared_ptr<EventBus> bus, std::optional<model::NotInUse> notInUse);
    ManagedDevice(const ManagedDevice&) = delete;
    ManagedDevice& operator=(const ManagedDevice&) = delete;
    /// Cancels the device's background tasks; they hold the device weakly and end on their own.
    ~ManagedDevice();

    const model::DeviceID& id() const { return id_; }
    /// The action slot: actions hold weight 1, a switch of driver holds all of it.
    AsyncSemaphore& gate() { return gate_; }
    /// Signalled after every change waiters may care about (install, event, action, not-in-use change, retire).
    ChangeSignal& changes() { return changes_; }
    /// The screen epoch: moves on every action, alert press, session install or drop and screen-changing event.
    std::uint64_t epoch() const;
    /// Moves on every install and drop of a session.
    std::uint64_t generation() const;

    // MARK: Connection

    void addCandidate(int slot, std::shared_ptr<driverkit::DeviceDriver> driver, model::DeviceDescriptor descriptor);
    void updateCandidate(int slot, model::DeviceDescriptor descriptor);
    /// Answers true when no candidate is left.
    bool removeCandidate(int slot);
    /// The descriptor each candidate reported, by slot.
    std::map<int, model::DeviceDescriptor> reports() const;
    /// The candidate that should serve: the richest, among those of the chosen kind when there are any.
    std::optional<Candidate> bestCandidate() const;
    /// Records the person's driver choice and moves to it when a session is installed.
    void choose(std::optional<model::DriverKind> kind);
    /// A mark drops the session and stops connecting; no mark lets the device connect again.
    void setNotInUse(std::optional<model::NotInUse> mark);
    /// Opens a new session once the current one has closed, so that the driver starts under the new setting.
    void pictureChoiceChanged();
    void setAutoConnect(bool on);
    /// The installed session, or the one the shared connection attempt gives (connecting on demand).
    std::shared_ptr<driverkit::DeviceSession> connectedSession();
    /// The installed session or nullptr; never connects.
    std::shared_ptr<driverkit::DeviceSession> session() const;
    /// Holds an action back while a richer driver that just left may come back: polls every 250 ms until the
    /// serving driver is as rich again, `window` has passed since it left, or `limit` runs out (runnerUnavailable).
    void waitForRicherDriver(std::chrono::nanoseconds limit, std::chrono::nanoseconds window);
    /// The device is gone for good: no more connections, the session closes, the streams end.
    void retire();
    bool isRetired() const;

    // MARK: Per-device settings

    void setSoundOnMac(bool on);
    void setSleepWhenIdle(bool on);
    /// Only recorded; the session is not told.
    void setPasscodeVaultID(std::optional<std::string> vaultID);

    // MARK: Screen memory and actions

    /// Runs one action on the session; the epoch moves whether it succeeds or fails.
    driverkit::DriverActionResult perform(const driverkit::ResolvedAction& action);
    void pressAlertButton(const std::string& label);
    driverkit::Screenshot screenshot(const driverkit::ScreenshotOptions& options);
    /// Reads the element tree, joining a read of the same epoch, mode and window already in flight; `within`
    /// limits the whole call, time spent connecting included.
    model::ElementSnapshot snapshot(bool visibleOnly, std::optional<std::chrono::nanoseconds> within);
    /// Announces a read made from a picture; returns its screen-read id.
    std::uint64_t beginPictureRead();
    void pictureReadFailed(std::uint64_t readID);
    /// Stores a tree obtained by the caller; `ready` ends the announced picture read of that id.
    void remember(model::ElementSnapshot snapshot, std::optional<std::uint64_t> epoch, std::optional<std::string> note,
        std::optional<std::uint64_t> ready);
    std::optional<std::pair<model::ElementSnapshot, std::optional<std::string>>> freshSnapshot(
        std::chrono::nanoseconds maxAge);
    std::optional<model::ElementSnapshot> unchangedSnapshot();
    std::optional<std::pair<model::ElementSnapshot, ScreenSignature>> seenScreen();
    bool unchanged(const std::string& sinceSnapshotID);
    /// The newest stored snapshot with that id, while it is still in the history.
    std::optional<model::ElementSnapshot> storedSnapshot(const std::string& snapshotID);
    bool treeIsSlow(std::chrono::nanoseconds memory);
    std::optional<std::chrono::nanoseconds> treeTookLong(
        std::chrono::nanoseconds over, std::chrono::nanoseconds within);
    std::optional<model::Rect> movingArea(const ScreenSignature& on, std::chrono::nanoseconds life);
    void setSettledScreen(std::optional<SettledScreen> screen);
    void setMovingArea(std::optional<MovingArea> area);
    /// The engine's slow-tree mark of an app ("" for an unknown one): set to now, or removed.
    void markTreeSlow(const std::string& appKey, bool slow);
    /// Whether a tree read of an earlier epoch still runs on the current session.
    bool earlierReadInFlight();

    // MARK: View and reads

    DeviceInfo info() const;
    /// Publishes `device.changed` when the view differs from the last one recorded; the first view is recorded
    /// silently and a retired device announces nothing.
    void publishIfChanged();
    std::optional<DeviceInfo> lastPublished() const;
    /// Records the current view as published and announces it as `device.appeared`, in one order with the
    /// device's own `device.changed` events, so that the last view of the device on the bus is its current one
    /// (recording and publishing apart could let an older view overwrite a newer one).
    DeviceInfo announceAppeared();
    std::optional<bool> locked() const;
    /// The device manager's lock refresh from a health read; publishes if the view changed.
    void setLocked(bool locked);
    model::Capabilities capabilities();
    model::DisplayInfo currentDisplay();
    Foreground foreground() const;
    std::vector<model::ObservedNotification> notifications(
        std::optional<model::HostTime> since, std::optional<std::string> appID) const;
    std::vector<model::InstalledApp> installedApps();
    /// App id → name from the last installed-app list.
    std::map<std::string, std::string> appNames() const;
    /// Connects now (skipping a waiting back-off) and readies the session.
    void warmUp();
    /// Asks the session whether control was stopped on the phone.
    void refreshControlOff();
    /// Shows the lease holder, hands the sharing agents to the team turns and tells the session when the device
    /// changes between held and free.
    void setLease(std::optional<LeaseHolding> holding);
    void noteAct(const Actor& by, bool onScreen, std::optional<model::Point> point);
    /// Every event of the current session from now on.
    platform::AsyncStream<model::DeviceEvent> subscribeDeviceEvents();
    platform::AsyncStream<ScreenRead> subscribeScreenReads();

    /// Runs `body(TeamTurns&, epoch)` under the device's lock; `body` must not block or call other services.
    template <class F> decltype(auto) withTurns(F&& body)
    {
        std::lock_guard lock(mutex_);
        return std::forward<F>(body)(turns_, std::as_const(epoch_));
    }

private:
    /// What a connection attempt gives: a session or the error.
    struct ConnectOutcome {
        std::shared_ptr<driverkit::DeviceSession> session;
        std::optional<model::PexilError> error;
    };
    /// What a tree read gives: a snapshot or the error.
    struct ReadOutcome {
        std::optional<model::ElementSnapshot> snapshot;
        std::optional<model::PexilError> error;
    };
    using ConnectTask = platform::Task<ConnectOutcome>;
    using CloseTask = platform::Task<void>;
    struct TreeRead {
        std::uint64_t id = 0;
        std::uint64_t epoch = 0;
        bool visibleOnly = false;
        std::shared_ptr<driverkit::DeviceSession> session;
        std::shared_ptr<platform::Task<ReadOutcome>> task;
        std::optional<std::string> window;
    };
    struct RicherLeft {
        int richness = 0;
        platform::ContinuousClock::time_point at;
    };
    struct LongTree {
        std::chrono::nanoseconds took;
        platform::ContinuousClock::time_point endedAt;
    };

    // Connection steps; the *Locked ones run with mutex_ held and start tasks but make no blocking call.
    std::optional<Candidate> bestCandidateLocked() const;
    std::optional<int> servingRichnessLocked() const;
    bool linkMovedLocked() const;
    std::shared_ptr<ConnectTask> connectLocked(std::shared_ptr<CloseTask> after);
    ConnectOutcome install(std::shared_ptr<driverkit::DeviceSession> session, int slot,
        std::vector<model::Transport> link, platform::AsyncStream<model::DeviceEvent> events, model::Capabilities caps,
        model::DisplayInfo display);
    void connectFailed(const model::PexilError& error);
    // A session installed as `generation` threw from a call that must not fail: logged, and treated as gone.
    ConnectOutcome sessionBrokeItsPromise(std::uint64_t generation, std::exception_ptr failure);
    void startFollowerLocked(platform::AsyncStream<model::DeviceEvent> events, std::uint64_t generation);
    void handle(const model::DeviceEvent& event, std::uint64_t generation);
    void eventStreamEnded(std::uint64_t generation);
    /// Takes the session out (advancing generation and epoch); closes it in the background when `close`.
    std::shared_ptr<driverkit::DeviceSession> dropSessionLocked(bool close);
    void scheduleReconnectLocked();
    /// Cancels and forgets the pending reconnect, if any.
    void cancelReconnectLocked();
    /// Cancels and forgets the pending upgrade, if any.
    void cancelUpgradeLocked();
    /// Whether nothing keeps the device from connecting now: wanted, not connected, no attempt under way or due,
    /// not retired, and some driver reports it.
    bool mayConnectNowLocked() const;
    void reconnectDue(std::uint64_t reconnectID);
    void scheduleUpgradeLocked();
    void upgradeNow(std::uint64_t upgradeID);
    void tellHeld();
    void sessionFailed(const std::shared_ptr<driverkit::DeviceSession>& session, const model::PexilError& error);
    static std::shared_ptr<CloseTask> closeInBackground(
        std::shared_ptr<driverkit::DeviceSession> session, model::DeviceID id);

    // Screen steps.
    void beginAction();
    void endAction();
    void actionFailed(const std::shared_ptr<driverkit::DeviceSession>& session, std::exception_ptr failure);
    std::shared_ptr<TreeRead> startTreeReadLocked(std::shared_ptr<driverkit::DeviceSession> session, bool visibleOnly,
        std::optional<std::string> window, std::function<void()>& started);
    void treeReadEnded(std::uint64_t id, const ReadOutcome& outcome, std::uint64_t epoch,
        platform::ContinuousClock::time_point startedAt, const std::shared_ptr<driverkit::DeviceSession>& session,
        const std::optional<std::string>& window);
    ReadOutcome result(const std::shared_ptr<TreeRead>& read,
        std::optional<platform::ContinuousClock::time_point> deadline, bool busy);
    void storeLocked(StoredSnapshot stored);
    const StoredSnapshot* lastSnapshotLocked() const;
    void announce(std::uint64_t id, ScreenRead::Phase phase);

    // View steps.
    DeviceInfo infoLocked() const;
    DeviceState stateLocked() const;
    model::DeviceDescriptor viewDescriptorLocked() const;
    std::string nameLocked() const;

    const model::DeviceID id_;
    const std::shared_ptr<const model::EngineClock> clock_;
    const DeviceManagerOptions options_;
    const std::shared_ptr<EventBus> bus_;
    AsyncSemaphore gate_ { 1 };
    ChangeSignal changes_;
    Broadcaster<model::DeviceEvent> deviceEvents_ { 512 };
    Broadcaster<ScreenRead> screenReads_ { 256 };
    // Keeps views reaching the bus in the order they were recorded; taken before mutex_, never inside it.
    std::mutex publishOrder_;
    // Serializes reading sound-on-Mac and idle sleep with telling them to the session, so that the session ends up
    // with the newest values; taken before mutex_, never inside it.
    std::mutex tellingSettings_;
    // Serializes asking the session whether control was stopped with recording the answer; taken before mutex_.
    std::mutex refreshingControl_;

    mutable std::mutex mutex_;
    bool autoConnect_;
    std::optional<model::DriverKind> chosenDriver_;
    bool soundOnMac_;
    bool sleepWhenIdle_;
    std::optional<std::string> passcodeVaultID_;
    bool asleep_ = false;
    std::optional<model::NotInUse> notInUse_;
    std::map<int, Candidate> candidates_;
    std::optional<model::DeviceDescriptor> lastDescriptor_;
    std::shared_ptr<driverkit::DeviceSession> session_;
    std::optional<int> sessionSlot_;
    std::vector<model::Transport> sessionLink_;
    std::uint64_t generation_ = 0;
    std::shared_ptr<ConnectTask> connectTask_;
    std::shared_ptr<platform::Task<void>> reconnectTask_;
    std::uint64_t reconnectID_ = 0;
    std::shared_ptr<platform::Task<void>> upgradeTask_;
    std::uint64_t upgradeID_ = 0;
    std::vector<std::shared_ptr<platform::Task<void>>> followers_;
    int reconnectAttempt_ = 0;
    std::optional<RicherLeft> richerLeft_;
    bool retired_ = false;
    std::optional<model::Capabilities> caps_;
    std::optional<model::DisplayInfo> display_;
    std::optional<bool> locked_;
    std::optional<std::string> foregroundAppID_;
    bool foregroundFromTree_ = false;
    std::optional<model::PexilError> lastError_;
    std::int64_t inFlight_ = 0;
    std::optional<std::string> leasedBy_;
    TeamTurns turns_;
    bool toldHeld_ = false;
    bool tellingHeld_ = false;
    std::optional<ControlOff> controlOff_;
    std::vector<model::ObservedNotification> notificationLog_;
    std::vector<StoredSnapshot> snapshots_;
    std::shared_ptr<TreeRead> treeRead_;
    std::uint64_t treeReadCount_ = 0;
    std::map<std::string, platform::ContinuousClock::time_point> slowTrees_;
    std::map<std::string, LongTree> longTrees_;
    std::optional<SettledScreen> settledScreen_;
    std::optional<MovingArea> movingArea_;
    std::uint64_t epoch_ = 0;
    std::optional<DeviceInfo> lastPublished_;
    std::map<std::string, std::string> appNames_;
};

} // namespace pexil::core
