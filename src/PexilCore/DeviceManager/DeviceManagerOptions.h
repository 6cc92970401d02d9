#pragma once

#include "PexilCore/DeviceManager/DeviceSettings.h"
#include "PexilCore/DeviceManager/RemovedPhones.h"
#include "PexilCore/ManagedDevice/ReconnectPolicy.h"
#include "PexilModel/DeviceIdentity.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace pexil::core {

/// The device manager's settings, copied into the manager and into each managed device. The kept per-phone tables
/// come from the engine's settings file; each has a save callback that receives the whole new table whenever it
/// changes. A callback may throw (the change is then refused) and may be left empty (the value is not kept across
/// restarts).
struct DeviceManagerOptions {
    /// Whether devices connect on their own as soon as a driver reports them.
    bool autoConnect = true;
    /// Back-off of reconnection after a lost session.
    ReconnectPolicy reconnect {};
    /// How many observed notifications each device keeps.
    std::int64_t notificationLogLimit = 500;
    /// How many element snapshots each device keeps.
    std::int64_t snapshotHistory = 16;
    /// The phones removed from use at start.
    std::vector<ForgottenPhone> forgotten {};
    std::function<void(const std::vector<ForgottenPhone>&)> saveForgotten {};
    /// The driver the person chose per phone.
    std::map<model::DeviceID, model::DriverKind> chosenDrivers {};
    std::function<void(const std::map<model::DeviceID, model::DriverKind>&)> saveChosenDrivers {};
    /// Phones whose sound is not played on this computer.
    std::set<model::DeviceID> mutedOnMac {};
    std::function<void(const std::set<model::DeviceID>&)> saveMutedOnMac {};
    /// The one shared set of phones that keep their sound on the phone.
    std::shared_ptr<SoundOnPhone> soundOnPhone = std::make_shared<SoundOnPhone>();
    std::function<void(const std::set<model::DeviceID>&)> saveSoundOnPhone {};
    /// The person's kept answer whether a real phone may be used.
    std::map<model::DeviceID, bool> use {};
    std::function<void(const std::map<model::DeviceID, bool>&)> saveUse {};
    /// Phones that may sleep when idle.
    std::set<model::DeviceID> sleepWhenIdle {};
    std::function<void(const std::set<model::DeviceID>&)> saveSleepWhenIdle {};
    /// The vault item holding each phone's passcode.
    std::map<model::DeviceID, std::string> passcodeVaultID {};
    std::function<void(const std::map<model::DeviceID, std::string>&)> savePasscodeVaultID {};
};

} // namespace pexil::core
