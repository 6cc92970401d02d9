#include "PexilCore/CoreEngine.h"

namespace pexil::core {

namespace {

/// The driver's name as the person knows it from the device settings.
std::string driverLabel(model::DriverKind kind)
{
    switch (kind) {
    case model::DriverKind::iosZeroSetup:
        return "Simple";
    case model::DriverKind::iosDeveloper:
        return "Developer";
    case model::DriverKind::iosSimulator:
        return "Simulator";
    case model::DriverKind::androidDevice:
        return "Android";
    case model::DriverKind::androidEmulator:
        return "Android emulator";
    case model::DriverKind::remote:
        return "Remote";
    }
    return std::string(rawValue(kind));
}

} // namespace

std::vector<DeviceInfo> CoreEngine::listDevices(const Actor& actor)
{
    return audited(OperationID::listDevices, actor, std::nullopt, "list devices", true,
        [&](AuditDraft&) { return deviceManager_->devices(); });
}

DeviceInfo CoreEngine::device(const model::DeviceID& deviceID, const Actor& actor)
{
    return audited(OperationID::getDevice, actor, deviceID, "read device details", true,
        [&](AuditDraft&) { return deviceManager_->managed(deviceID)->info(); });
}

model::DeviceHealth CoreEngine::health(const model::DeviceID& deviceID, const Actor& actor)
{
    return audited(OperationID::getDevice, actor, deviceID, "read device health", true,
        [&](AuditDraft&) { return deviceManager_->health(deviceID); });
}

std::vector<model::InstalledApp> CoreEngine::installedApps(const model::DeviceID& deviceID, const Actor& actor)
{
    return audited(OperationID::listApps, actor, deviceID, "list installed apps", true,
        [&](AuditDraft&) { return deviceManager_->managed(deviceID)->installedApps(); });
}

void CoreEngine::warmUp(const model::DeviceID& deviceID, const Actor& actor)
{
    audited(OperationID::getDevice, actor, deviceID, "get the device's helper ready", true, [&](AuditDraft&) {
        // Only the core switch holds a warm-up back, and then it quietly does nothing: getting ready changes no
        // screen. Held over the warm-up, so that a stop cannot slip in between the look and the work.
        const auto hold = stopSwitch_->hold();
        if (stopSwitch_->isStopped())
            return;
        deviceManager_->managed(deviceID)->warmUp();
    });
}

void CoreEngine::turnOnControl(const model::DeviceID& deviceID, const Actor& actor)
{
    audited(OperationID::getDevice, actor, deviceID, "turn control back on", true, [&](AuditDraft&) {
        const auto managed = [&] {
            const auto hold = holdUnlessStopped();
            auto device = deviceManager_->managed(deviceID);
            device->connectedSession()->turnOnControl();
            return device;
        }();
        managed->refreshControlOff();
    });
}

void CoreEngine::removeDevice(const model::DeviceID& deviceID, const Actor& actor)
{
    audited(OperationID::updateDevice, actor, deviceID, "remove the device from Pexil", false, [&](AuditDraft& draft) {
        const auto removed = deviceManager_->remove(deviceID);
        draft.summary = "remove " + removed.descriptor.name + " from Pexil until it is plugged in again";
    });
}

void CoreEngine::restoreDevice(const model::DeviceID& deviceID, const Actor& actor)
{
    audited(OperationID::updateDevice, actor, deviceID, "add the device back to Pexil", false, [&](AuditDraft& draft) {
        std::optional<std::string> name;
        for (const auto& removed : deviceManager_->removedDevices())
            if (removed.id == deviceID) {
                name = removed.name;
                break;
            }
        deviceManager_->restore(deviceID);
        if (name)
            draft.summary = "add " + *name + " back to Pexil";
    });
}

DeviceInfo CoreEngine::setSoundOnMac(bool on, const model::DeviceID& deviceID, const Actor& actor)
{
    return audited(
        OperationID::updateDevice, actor, deviceID, "set the phone's sound on this Mac", false, [&](AuditDraft& draft) {
            auto info = deviceManager_->setSoundOnMac(on, deviceID);
            const auto& name = info.descriptor.name;
            draft.summary = on ? "play the sound of " + name + " on this Mac" : "mute " + name + " on this Mac";
            return info;
        });
}

DeviceInfo CoreEngine::setSleepWhenIdle(bool maySleep, const model::DeviceID& deviceID, const Actor& actor)
{
    return audited(OperationID::updateDevice, actor, deviceID, "set whether the phone may sleep when idle", false,
        [&](AuditDraft& draft) {
            auto info = deviceManager_->setSleepWhenIdle(maySleep, deviceID);
            const auto& name = info.descriptor.name;
            draft.summary = maySleep ? "let " + name + " sleep when idle" : "keep " + name + " awake";
            return info;
        });
}

DeviceInfo CoreEngine::setDevicePasscode(
    std::optional<std::string> vaultItemID, const model::DeviceID& deviceID, const Actor& actor)
{
    return audited(OperationID::updateDevice, actor, deviceID, "set which Vault item unlocks the phone", false,
        [&](AuditDraft& draft) {
            const bool setting = vaultItemID && !vaultItemID->empty();
            auto info = deviceManager_->setDevicePasscode(vaultItemID, deviceID);
            const auto& name = info.descriptor.name;
            draft.summary = setting ? "set the passcode item for " + name : "cleared the passcode item for " + name;
            return info;
        });
}

DeviceInfo CoreEngine::setSoundOnPhone(bool soundOnPhone, const model::DeviceID& deviceID, const Actor& actor)
{
    return audited(
        OperationID::updateDevice, actor, deviceID, "set where the phone's sound plays", false, [&](AuditDraft& draft) {
            auto info = deviceManager_->setSoundOnPhone(soundOnPhone, deviceID);
            const auto& name = info.descriptor.name;
            draft.summary = soundOnPhone ? "play the sound of " + name + " on the phone, with no cable picture"
                                         : "show the cable picture of " + name + " again";
            return info;
        });
}

DeviceInfo CoreEngine::setUse(model::UseAnswer answer, const model::DeviceID& deviceID, const Actor& actor)
{
    return audited(OperationID::updateDevice, actor, deviceID, "choose whether Pexil uses the phone", false,
        [&](AuditDraft& draft) {
            auto info = deviceManager_->setUse(answer, deviceID);
            const auto& name = info.descriptor.name;
            draft.summary = answer == model::UseAnswer::use ? "use " + name + " with Pexil"
                                                            : "stop using " + name + " with Pexil";
            return info;
        });
}

DeviceInfo CoreEngine::chooseDriver(
    std::optional<model::DriverKind> kind, const model::DeviceID& deviceID, const Actor& actor)
{
    return audited(
        OperationID::updateDevice, actor, deviceID, "choose the device's driver", false, [&](AuditDraft& draft) {
            auto info = deviceManager_->chooseDriver(kind, deviceID);
            const auto& name = info.descriptor.name;
            draft.summary = kind ? "use the " + driverLabel(*kind) + " driver on " + name
                                 : "let Pexil pick the driver on " + name;
            return info;
        });
}

} // namespace pexil::core
