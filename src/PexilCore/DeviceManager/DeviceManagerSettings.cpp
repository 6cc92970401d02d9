// The person's per-phone settings: find the phone, refuse what may not change now, keep the new table through its
// save callback, apply it to the phone and answer the phone's view.

#include "PexilCore/DeviceManager/DeviceManager.h"

#include "PexilCore/DeviceManager/DeviceSettings.h"

#include <utility>

namespace pexil::core {

using model::DeviceID;

template <class Table>
void DeviceManager::keep(Table DeviceManagerOptions::*table,
    std::function<void(const Table&)> DeviceManagerOptions::*save, const std::function<Table(Table)>& change,
    std::string_view notSaved)
{
    std::lock_guard keeping(keeping_);
    Table kept;
    std::function<void(const Table&)> saver;
    {
        std::lock_guard lock(mutex_);
        kept = options_.*table;
        saver = options_.*save;
    }
    // Throws the refusal when the callback fails; nothing is stored then.
    keepTable(kept, change(kept), saver, notSaved);
    std::lock_guard lock(mutex_);
    options_.*table = std::move(kept);
}

std::shared_ptr<ManagedDevice> DeviceManager::managedNow(const DeviceID& id) const
{
    std::lock_guard lock(mutex_);
    const auto found = devices_.find(id);
    return found == devices_.end() ? nullptr : found->second;
}

std::shared_ptr<ManagedDevice> DeviceManager::find(const DeviceID& id, std::optional<DeviceInfo>* unplugged) const
{
    std::lock_guard lock(mutex_);
    if (const auto found = devices_.find(id); found != devices_.end())
        return found->second;
    if (unplugged != nullptr)
        if (const auto record = unplugged_.find(id); record != unplugged_.end()) {
            *unplugged = record->second;
            return nullptr;
        }
    throw notAttached(id);
}

DeviceInfo DeviceManager::chooseDriver(std::optional<model::DriverKind> kind, const DeviceID& id)
{
    std::optional<DeviceInfo> record;
    const auto device = find(id, &record);
    const DeviceInfo view = device ? device->info() : *record;
    checkDriverChoice(view, kind);
    keep<std::map<DeviceID, model::DriverKind>>(
        &DeviceManagerOptions::chosenDrivers, &DeviceManagerOptions::saveChosenDrivers,
        [&](auto chosen) { return withChosenDriver(std::move(chosen), id, kind); },
        notSavedPrefix(DeviceSetting::chosenDriver, view.descriptor.name));
    {
        // Looked up again: the phone may have come back while the choice was saved, its device made from the
        // table as it was before. The choice kept last is the one applied.
        std::lock_guard applying(applying_);
        if (const auto now = managedNow(id)) {
            std::optional<model::DriverKind> kept;
            {
                std::lock_guard lock(mutex_);
                if (const auto entry = options_.chosenDrivers.find(id); entry != options_.chosenDrivers.end())
                    kept = entry->second;
            }
            now->choose(kept);
            return now->info();
        }
    }
    // An unplugged phone takes the choice when it is plugged in again; nothing is published.
    std::lock_guard lock(mutex_);
    auto changed = view;
    if (const auto entry = unplugged_.find(id); entry != unplugged_.end()) {
        entry->second.chosenDriver = kind;
        changed = entry->second;
    } else {
        changed.chosenDriver = kind;
    }
    return changed;
}

DeviceInfo DeviceManager::setSoundOnMac(bool on, const DeviceID& id)
{
    const auto device = managed(id);
    keep<std::set<DeviceID>>(
        &DeviceManagerOptions::mutedOnMac, &DeviceManagerOptions::saveMutedOnMac,
        [&](auto muted) { return withSoundOnMac(std::move(muted), id, on); },
        notSavedPrefix(DeviceSetting::soundOnMac, ""));
    std::lock_guard applying(applying_);
    bool kept = false;
    {
        std::lock_guard lock(mutex_);
        kept = !options_.mutedOnMac.contains(id);
    }
    device->setSoundOnMac(kept);
    return device->info();
}

DeviceInfo DeviceManager::setSleepWhenIdle(bool on, const DeviceID& id)
{
    const auto device = managed(id);
    keep<std::set<DeviceID>>(
        &DeviceManagerOptions::sleepWhenIdle, &DeviceManagerOptions::saveSleepWhenIdle,
        [&](auto allowed) { return withSleepWhenIdle(std::move(allowed), id, on); },
        notSavedPrefix(DeviceSetting::sleepWhenIdle, ""));
    std::lock_guard applying(applying_);
    bool kept = false;
    {
        std::lock_guard lock(mutex_);
        kept = options_.sleepWhenIdle.contains(id);
    }
    device->setSleepWhenIdle(kept);
    return device->info();
}

DeviceInfo DeviceManager::setDevicePasscode(std::optional<std::string> vaultID, const DeviceID& id)
{
    const auto device = managed(id);
    keep<std::map<DeviceID, std::string>>(
        &DeviceManagerOptions::passcodeVaultID, &DeviceManagerOptions::savePasscodeVaultID,
        [&](auto vaultIDs) { return withPasscodeVaultID(std::move(vaultIDs), id, vaultID); },
        notSavedPrefix(DeviceSetting::passcodeVaultID, ""));
    std::lock_guard applying(applying_);
    std::optional<std::string> stored;
    {
        std::lock_guard lock(mutex_);
        if (const auto entry = options_.passcodeVaultID.find(id); entry != options_.passcodeVaultID.end())
            stored = entry->second;
    }
    device->setPasscodeVaultID(std::move(stored));
    return device->info();
}

DeviceInfo DeviceManager::setSoundOnPhone(bool on, const DeviceID& id)
{
    const auto device = managed(id);
    const DeviceInfo view = device->info();
    checkSoundOnPhone(view, on);
    {
        std::lock_guard keeping(keeping_);
        std::shared_ptr<SoundOnPhone> shared;
        std::function<void(const std::set<DeviceID>&)> save;
        {
            std::lock_guard lock(mutex_);
            shared = options_.soundOnPhone;
            save = options_.saveSoundOnPhone;
        }
        const auto current = shared->all();
        auto next = withSoundOnPhone(current, id, on);
        // Already so: no save, no reconnection, no event.
        if (next == current)
            return view;
        if (save) {
            try {
                save(next);
            } catch (...) {
                throw settingsNotSaved(
                    notSavedPrefix(DeviceSetting::soundOnPhone, view.descriptor.name), describeCurrentException());
            }
        }
        shared->replace(std::move(next));
    }
    // The driver reads the choice when it opens a session, so a connected phone connects again.
    if (device->session())
        device->pictureChoiceChanged();
    return device->info();
}

DeviceInfo DeviceManager::setUse(model::UseAnswer answer, const DeviceID& id)
{
    std::optional<DeviceInfo> record;
    const auto device = find(id, &record);
    const DeviceInfo view = device ? device->info() : *record;
    checkUse(view, answer);
    keep<std::map<DeviceID, bool>>(
        &DeviceManagerOptions::use, &DeviceManagerOptions::saveUse,
        [&](auto use) { return withUse(std::move(use), id, answer); },
        notSavedPrefix(DeviceSetting::use, view.descriptor.name));
    {
        // Looked up again, as for the driver choice; the answer kept last is the one applied.
        std::lock_guard applying(applying_);
        if (const auto now = managedNow(id)) {
            std::optional<bool> kept;
            {
                std::lock_guard lock(mutex_);
                if (const auto entry = options_.use.find(id); entry != options_.use.end())
                    kept = entry->second;
            }
            now->setNotInUse(
                model::notInUse(kept ? (*kept ? model::UseAnswer::use : model::UseAnswer::dontUse) : answer));
            return now->info();
        }
    }
    // An unplugged phone gets the answer's mark when it is plugged in again; nothing is published.
    std::lock_guard lock(mutex_);
    auto changed = view;
    if (const auto entry = unplugged_.find(id); entry != unplugged_.end()) {
        entry->second.notInUse = model::notInUse(answer);
        changed = entry->second;
    } else {
        changed.notInUse = model::notInUse(answer);
    }
    return changed;
}

std::vector<model::DeviceDescriptor> DeviceManager::usable()
{
    return usableDescriptors(devices());
}

void DeviceManager::setAutoConnect(bool on)
{
    {
        std::lock_guard lock(mutex_);
        options_.autoConnect = on;
    }
    for (const auto& device : allManaged())
        device->setAutoConnect(on);
}

} // namespace pexil::core
