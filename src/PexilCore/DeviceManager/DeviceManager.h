#pragma once

#include "PexilCore/Concurrency/Broadcaster.h"
#include "PexilCore/DeviceInfo.h"
#include "PexilCore/DeviceManager/DeviceManagerOptions.h"
#include "PexilCore/DeviceManager/RemovedPhones.h"
#include "PexilCore/Hooks.h"
#include "PexilCore/LeaseManager/LeaseHolding.h"
#include "PexilCore/LeaseManager/LeaseManager.h"
#include "PexilCore/ManagedDevice/ManagedDevice.h"
#include "PexilDriverKit/DeviceDriver.h"
#include "PexilDriverKit/DriverTypes.h"
#include "PexilDriverKit/Screenshot.h"
#include "PexilModel/Capabilities.h"
#include "PexilModel/DeviceEvent.h"
#include "PexilModel/DeviceIdentity.h"
#include "PexilModel/Health.h"
#include "PexilModel/HostTime.h"
#include "PexilModel/PexilError.h"
#include "PexilPlatform/AsyncStream.h"
#include "PexilPlatform/Logger.h"
#include "PexilPlatform/Task.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pexil::core {

class EventBus;

/// The engine's one registry of phones. Listens to one discovery stream per driver and keeps exactly one managed
/// device per phone, however many drivers reach it: each driver that reports the phone becomes one of its driver
/// candidates, and the phone is dropped only when its last driver lost it. A driver is known by its slot, its
/// position in the driver list. The manager also holds back the reports of phones the person removed, remembers
/// the last view of phones that went away, passes lease holders on to the phones, keeps the person's per-phone
/// settings through the save callbacks of its options, and answers every lookup by device id.
///
/// Create it with std::make_shared: its discovery tasks hold it weakly. Every operation is safe from any thread;
/// those that talk to a phone may block.
class DeviceManager final : public LeaseObserver, public std::enable_shared_from_this<DeviceManager> {
public:
    /// Keeps the drivers in slot order and the settings; starts nothing.
    DeviceManager(std::vector<std::shared_ptr<driverkit::DeviceDriver>> drivers,
        std::shared_ptr<const model::EngineClock> clock, std::shared_ptr<EventBus> events,
        DeviceManagerOptions options);
    ~DeviceManager() override;
    DeviceManager(const DeviceManager&) = delete;
    DeviceManager& operator=(const DeviceManager&) = delete;

    /// A copy of the settings as they stand now (the settings operations change the kept tables).
    DeviceManagerOptions options() const;
    const std::shared_ptr<EventBus>& bus() const { return bus_; }

    // MARK: - Discovery and lookups

    /// Starts one discovery task per driver. Only the first call does anything, and none after shutdown.
    void start();
    /// Stops discovery and retires every managed device, returning once all are retired. Publishes nothing.
    void shutdown();

    /// The managed device of `id`; refuses with deviceNotFound "no device <id> is attached".
    std::shared_ptr<ManagedDevice> managed(const model::DeviceID& id) const;
    /// The managed devices in the order in which they became managed.
    std::vector<std::shared_ptr<ManagedDevice>> allManaged() const;
    bool contains(const model::DeviceID& id) const;
    /// The managed device of `id`, waiting up to `timeout` for it to appear; refuses with deviceNotFound when it
    /// does not. Ends early when the calling task is cancelled.
    std::shared_ptr<ManagedDevice> waitForDevice(const model::DeviceID& id, std::chrono::nanoseconds timeout);
    /// Waits until at least `count` devices are managed or `timeout` passed; how many are managed then.
    std::int64_t waitForDevices(std::int64_t count, std::chrono::nanoseconds timeout);

    /// The descriptors of `devices()`, in the same order.
    std::vector<model::DeviceDescriptor> list();
    /// The view of every managed device, in the order in which they became managed.
    std::vector<DeviceInfo> devices();
    DeviceInfo device(const model::DeviceID& id);
    model::Capabilities capabilities(const model::DeviceID& id);
    /// The connected session's health; a lock state it reports updates the device's view.
    model::DeviceHealth health(const model::DeviceID& id);
    std::vector<model::InstalledApp> installedApps(const model::DeviceID& id);
    model::DisplayInfo display(const model::DeviceID& id);
    /// The live frames of the device's session, connecting one if needed.
    platform::AsyncStream<driverkit::Frame> frames(const model::DeviceID& id);
    /// The device's events from now on.
    platform::AsyncStream<model::DeviceEvent> events(const model::DeviceID& id);
    /// The device's screen-read notices from now on.
    platform::AsyncStream<ScreenRead> screenReads(const model::DeviceID& id);
    /// Lifts every touch and key held down by the device's session, if it has one; never connects.
    void releaseAllInput(const model::DeviceID& id);
    /// The app names of every managed device; where two name one app, the device managed first wins.
    std::map<std::string, std::string> appNames();
    /// The app names of one device; nullopt when it is not managed or knows none. Never fails.
    std::optional<std::map<std::string, std::string>> appNames(const model::DeviceID& id);
    /// The last views of the phones that went away, most recently unplugged first.
    std::vector<DeviceInfo> unpluggedDevices() const;

    /// Passes each changed holding on to its managed device; a phone not managed yet gets its holder when it
    /// becomes managed.
    void leaseHoldersChanged(const std::map<model::DeviceID, LeaseHolding>& holders) override;

    // MARK: - Per-device settings
    //
    // Each finds the phone, refuses when the change is not allowed now, hands the whole new kept table to its save
    // callback, stores it, applies the value to the phone and returns the phone's view. A failing save callback
    // refuses with internalError and changes nothing.

    /// Sets the driver the person chose for the phone (nullopt: the engine chooses). Also for an unplugged phone.
    DeviceInfo chooseDriver(std::optional<model::DriverKind> kind, const model::DeviceID& id);
    DeviceInfo setSoundOnMac(bool on, const model::DeviceID& id);
    DeviceInfo setSleepWhenIdle(bool on, const model::DeviceID& id);
    /// Sets the vault item of the phone's passcode; nullopt or empty clears it.
    DeviceInfo setDevicePasscode(std::optional<std::string> vaultID, const model::DeviceID& id);
    /// Keeps the phone's sound on the phone (or not); a connected phone reconnects to take the change.
    DeviceInfo setSoundOnPhone(bool on, const model::DeviceID& id);
    /// The person's answer whether the engine may use a real phone. Also for an unplugged phone.
    DeviceInfo setUse(model::UseAnswer answer, const model::DeviceID& id);
    /// The descriptors of the managed devices that are in use, in the manager's order: only they can be leased.
    std::vector<model::DeviceDescriptor> usable();
    /// Whether devices connect on their own; for every managed device and every later one. Not saved here.
    void setAutoConnect(bool on);

    // MARK: - Removed phones

    /// Takes the phone out of use; its reports are held back until it is restored or plugged in again. The view
    /// as it was before the removal.
    DeviceInfo remove(const model::DeviceID& id);
    /// Brings a removed phone back; one whose drivers report it becomes managed at once.
    void restore(const model::DeviceID& id);
    /// The removed phones, sorted by id.
    std::vector<RemovedDevice> removedDevices() const;

private:
    /// The log of the device registry.
    static const platform::Logger& logger();
    /// deviceNotFound "no device <id> is attached".
    static model::PexilError notAttached(const model::DeviceID& id);

    void handle(const driverkit::DiscoveryEvent& event, int slot);
    void handleChanged(const model::DeviceDescriptor& descriptor, int slot);
    void disappeared(const model::DeviceID& id, int slot);
    void appear(const model::DeviceDescriptor& descriptor, int slot);
    bool serves(const model::DeviceDescriptor& descriptor, int slot);
    void serveHeld(const model::DeviceID& id);
    bool isRemoved(const model::DeviceID& id) const;
    /// Runs `body` on the removed-phone table and saves the kept list when it changed; a failing save is logged.
    bool changeForgotten(const std::function<bool(ForgottenPhones&)>& body);
    /// The managed device of `id` now, or nullptr.
    std::shared_ptr<ManagedDevice> managedNow(const model::DeviceID& id) const;
    /// The managed device of `id`, or else (with `unplugged`) the phone's unplugged record; refuses otherwise.
    std::shared_ptr<ManagedDevice> find(const model::DeviceID& id, std::optional<DeviceInfo>* unplugged) const;
    /// Stores a new kept table: with `keeping_` held, reads the table, saves `change` of it through the callback
    /// and stores it; a failing callback refuses with the setting's message and keeps the table as it was.
    template <class Table>
    void keep(Table DeviceManagerOptions::*table, std::function<void(const Table&)> DeviceManagerOptions::*save,
        const std::function<Table(Table)>& change, std::string_view notSaved);
    /// Saves a secondary table after a removal or restore; a failure is only logged.
    template <class Table>
    void saveLogged(const std::function<void(const Table&)>& save, const Table& table, std::string_view what) const;

    const std::vector<std::shared_ptr<driverkit::DeviceDriver>> drivers_;
    const std::shared_ptr<const model::EngineClock> clock_;
    const std::shared_ptr<EventBus> bus_;
    /// Announces each id that becomes managed.
    Broadcaster<model::DeviceID> arrivals_;

    // Serializes the changes of kept tables (read, save, store) so that two changes never lose one another's
    // entries; held across the save callbacks, never across a call to a device. Taken before `mutex_`.
    std::mutex keeping_;
    // Serializes telling the devices their lease holders, so that a device never ends up with an older holding.
    std::mutex telling_;
    // Serializes reading a kept setting and applying it to the phone, so that the phone ends up with the value saved
    // last, whatever order two changes' saves and applies interleave in. Taken before `mutex_`, never `keeping_`.
    std::mutex applying_;

    mutable std::mutex mutex_;
    DeviceManagerOptions options_;
    bool started_ = false;
    bool shutDown_ = false;
    std::vector<platform::Task<void>> discoveryTasks_;
    std::map<model::DeviceID, std::shared_ptr<ManagedDevice>> devices_;
    std::vector<model::DeviceID> order_;
    std::map<model::DeviceID, LeaseHolding> holders_;
    ForgottenPhones forgotten_;
    /// Per removed phone, the latest report of each driver slot while the phone stays removed.
    std::map<model::DeviceID, std::map<int, model::DeviceDescriptor>> held_;
    std::map<model::DeviceID, DeviceInfo> unplugged_;
};

} // namespace pexil::core
