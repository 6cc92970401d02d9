#include "PexilCore/DeviceManager/DeviceSettings.h"

#include <exception>
#include <string>

namespace pexil::core {

using model::DeviceID;
using model::DriverKind;
using model::PexilError;
using model::PexilErrorCode;

namespace {

PexilError refusal(PexilErrorCode code, std::string message)
{
    return PexilError(code, std::move(message), false, std::nullopt);
}

} // namespace

// MARK: - Driver choice

int richness(DriverKind kind)
{
    switch (kind) {
    case DriverKind::iosDeveloper:
        return 50;
    case DriverKind::iosSimulator:
    case DriverKind::androidDevice:
    case DriverKind::androidEmulator:
        return 40;
    case DriverKind::iosZeroSetup:
        return 30;
    case DriverKind::remote:
        return 20;
    }
    return 0;
}

std::string_view shownName(DriverKind kind)
{
    switch (kind) {
    case DriverKind::iosZeroSetup:
        return "Simple";
    case DriverKind::iosDeveloper:
        return "Developer";
    case DriverKind::iosSimulator:
        return "Simulator";
    case DriverKind::androidDevice:
        return "Android";
    case DriverKind::androidEmulator:
        return "Android emulator";
    case DriverKind::remote:
        return "Remote";
    }
    return "";
}

std::vector<DriverKind> driverChoices(model::Platform platform, model::DeviceKind kind)
{
    if (platform == model::Platform::ios && kind == model::DeviceKind::physical) {
        return { DriverKind::iosDeveloper, DriverKind::iosZeroSetup };
    }
    return {};
}

std::optional<int> servingSlot(const std::map<int, DriverKind>& candidates, std::optional<DriverKind> chosen)
{
    bool chosenSeen = false;
    if (chosen) {
        for (const auto& [slot, kind] : candidates) {
            chosenSeen = chosenSeen || kind == *chosen;
        }
    }
    std::optional<int> best;
    int bestRichness = 0;
    // The map runs in ascending slot order, so only a strictly richer kind displaces the slot found first.
    for (const auto& [slot, kind] : candidates) {
        if (chosenSeen && kind != *chosen) {
            continue;
        }
        if (!best || richness(kind) > bestRichness) {
            best = slot;
            bestRichness = richness(kind);
        }
    }
    return best;
}

// MARK: - Sound on the phone

SoundOnPhone::SoundOnPhone(std::set<DeviceID> ids)
    : ids_(std::move(ids))
{
}

std::set<DeviceID> SoundOnPhone::all() const
{
    const std::lock_guard lock(mutex_);
    return ids_;
}

bool SoundOnPhone::contains(const DeviceID& id) const
{
    const std::lock_guard lock(mutex_);
    return ids_.contains(id);
}

void SoundOnPhone::replace(std::set<DeviceID> ids)
{
    const std::lock_guard lock(mutex_);
    ids_ = std::move(ids);
}

// MARK: - Kept tables

std::string notSavedPrefix(DeviceSetting setting, std::string_view name)
{
    switch (setting) {
    case DeviceSetting::chosenDriver:
        return "the driver of " + std::string(name) + " did not change";
    case DeviceSetting::soundOnMac:
    case DeviceSetting::soundOnPhone:
        return "the sound did not change";
    case DeviceSetting::sleepWhenIdle:
        return "idle sleep did not change";
    case DeviceSetting::passcodeVaultID:
        return "the passcode setting did not change";
    case DeviceSetting::use:
        return "nothing changed for " + std::string(name);
    }
    return "nothing changed";
}

PexilError settingsNotSaved(std::string_view prefix, std::string_view error)
{
    return refusal(PexilErrorCode::internalError,
        std::string(prefix) + ": the engine settings could not be saved (" + std::string(error) + ")");
}

std::string describeCurrentException()
{
    try {
        throw;
    } catch (const std::exception& error) {
        return error.what();
    } catch (...) {
        return "unknown error";
    }
}

std::map<DeviceID, DriverKind> withChosenDriver(
    std::map<DeviceID, DriverKind> chosen, const DeviceID& id, std::optional<DriverKind> kind)
{
    if (kind) {
        chosen[id] = *kind;
    } else {
        chosen.erase(id);
    }
    return chosen;
}

std::set<DeviceID> withSoundOnMac(std::set<DeviceID> mutedOnMac, const DeviceID& id, bool on)
{
    if (on) {
        mutedOnMac.erase(id);
    } else {
        mutedOnMac.insert(id);
    }
    return mutedOnMac;
}

std::set<DeviceID> withSleepWhenIdle(std::set<DeviceID> sleepWhenIdle, const DeviceID& id, bool on)
{
    if (on) {
        sleepWhenIdle.insert(id);
    } else {
        sleepWhenIdle.erase(id);
    }
    return sleepWhenIdle;
}

std::map<DeviceID, std::string> withPasscodeVaultID(
    std::map<DeviceID, std::string> vaultIDs, const DeviceID& id, const std::optional<std::string>& vaultID)
{
    if (vaultID && !vaultID->empty()) {
        vaultIDs[id] = *vaultID;
    } else {
        vaultIDs.erase(id);
    }
    return vaultIDs;
}

std::set<DeviceID> withSoundOnPhone(std::set<DeviceID> ids, const DeviceID& id, bool on)
{
    if (on) {
        ids.insert(id);
    } else {
        ids.erase(id);
    }
    return ids;
}

std::map<DeviceID, bool> withUse(std::map<DeviceID, bool> use, const DeviceID& id, model::UseAnswer answer)
{
    use[id] = model::kept(answer);
    return use;
}

// MARK: - Refusals

std::optional<std::string> inUseReason(const DeviceInfo& view)
{
    if (view.leasedBy) {
        return *view.leasedBy + " is using it";
    }
    if (view.state == DeviceState::busy) {
        return "an action is running on it";
    }
    return std::nullopt;
}

PexilError inUseRefusal(std::string_view sentenceStart, std::string_view reason)
{
    return refusal(PexilErrorCode::deviceLeased,
        std::string(sentenceStart) + std::string(reason) + "; stop it or hand it back first");
}

void checkDriverChoice(const DeviceInfo& view, std::optional<DriverKind> kind)
{
    const std::string& name = view.descriptor.name;
    if (kind) {
        bool offered = false;
        for (DriverKind choice : view.driverChoices) {
            offered = offered || choice == *kind;
        }
        if (!offered && view.driverChoices.empty()) {
            throw refusal(PexilErrorCode::invalidRequest, name + " has one driver; there is no other to choose");
        }
        if (!offered) {
            throw refusal(
                PexilErrorCode::invalidRequest, name + " cannot use the " + std::string(shownName(*kind)) + " driver");
        }
    }
    if (const auto reason = inUseReason(view)) {
        throw inUseRefusal("the driver of " + name + " cannot change while ", *reason);
    }
}

void checkSoundOnPhone(const DeviceInfo& view, bool on)
{
    const std::string& name = view.descriptor.name;
    if (on && !view.soundOnPhone) {
        throw refusal(PexilErrorCode::capabilityUnsupported,
            name
                + " can't play its sound on the phone while Pexil uses it: Pexil needs the cable picture to use it "
                  "with this driver. To keep its sound on the phone, choose Don't use with Pexil");
    }
    if (const auto reason = inUseReason(view)) {
        throw inUseRefusal("the picture of " + name + " can't change while ", *reason);
    }
}

void checkUse(const DeviceInfo& view, model::UseAnswer answer)
{
    if (answer == model::UseAnswer::use) {
        return;
    }
    const std::string& name = view.descriptor.name;
    if (view.descriptor.kind != model::DeviceKind::physical) {
        throw refusal(PexilErrorCode::invalidRequest,
            "Pexil always uses " + name + ": only a real phone or tablet can be left alone");
    }
    if (const auto reason = inUseReason(view)) {
        throw inUseRefusal("Pexil cannot stop using " + name + " while ", *reason);
    }
}

std::vector<model::DeviceDescriptor> usableDescriptors(const std::vector<DeviceInfo>& views)
{
    std::vector<model::DeviceDescriptor> usable;
    for (const DeviceInfo& view : views) {
        if (!view.notInUse) {
            usable.push_back(view.descriptor);
        }
    }
    return usable;
}

} // namespace pexil::core
