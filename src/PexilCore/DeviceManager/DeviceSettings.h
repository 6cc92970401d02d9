#pragma once

// The person's per-phone settings as the device manager keeps them, the choice of the driver that serves a phone,
// and the refusals of setting changes. Everything here is free of the manager's state, so the manager only finds
// the phone, asks these helpers and applies what they decide.

#include "PexilCore/DeviceInfo.h"
#include "PexilModel/DeviceIdentity.h"
#include "PexilModel/PexilError.h"

#include <exception>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pexil::core {

// MARK: - Driver choice

/// How much a driver of `kind` can do with a device; higher is richer.
int richness(model::DriverKind kind);

/// The name of a driver kind shown to people: "Simple", "Developer", ...
std::string_view shownName(model::DriverKind kind);

/// The driver kinds a person may choose between for a device: only a real iOS phone has a choice.
std::vector<model::DriverKind> driverChoices(model::Platform platform, model::DeviceKind kind);

/// The slot that should serve a device seen by `candidates` (slot → driver kind): the richest candidate, the lowest
/// slot among equals, taken among the candidates of the `chosen` kind when there are any. Nullopt when there is no
/// candidate.
std::optional<int> servingSlot(
    const std::map<int, model::DriverKind>& candidates, std::optional<model::DriverKind> chosen);

// MARK: - Sound on the phone

/// The phones whose sound stays on the phone. One object is shared by the device manager, the device views and the
/// developer iOS driver, which may read it from any task.
class SoundOnPhone final {
public:
    explicit SoundOnPhone(std::set<model::DeviceID> ids = {});
    SoundOnPhone(const SoundOnPhone&) = delete;
    SoundOnPhone& operator=(const SoundOnPhone&) = delete;

    /// A copy of the set.
    std::set<model::DeviceID> all() const;
    bool contains(const model::DeviceID& id) const;
    /// Replaces the whole set; only the device manager's sound-on-phone setting does this.
    void replace(std::set<model::DeviceID> ids);

private:
    mutable std::mutex mutex_;
    std::set<model::DeviceID> ids_;
};

// MARK: - Kept tables

/// The per-phone settings whose change may fail to be saved; each has its own refusal sentence.
enum class DeviceSetting { chosenDriver, soundOnMac, sleepWhenIdle, passcodeVaultID, soundOnPhone, use };

/// The start of the refusal when `setting` could not be saved for the phone called `name`, e.g. "the driver of
/// <name> did not change".
std::string notSavedPrefix(DeviceSetting setting, std::string_view name);

/// The `internalError` refusal "<prefix>: the engine settings could not be saved (<error>)".
model::PexilError settingsNotSaved(std::string_view prefix, std::string_view error);

/// The text of whatever a save callback threw; a PexilError gives its message.
std::string describeCurrentException();

/// Keeps `next` as the new value of a kept table: when it differs from `kept` and `save` is set, `save` receives
/// the whole new table first; when `save` throws, refuses with `settingsNotSaved(prefix, ...)` and `kept` stays as
/// it was. An unchanged table is not saved. `save` is a std::function (or anything testable for emptiness) taking
/// the table.
template <class Table, class Save> void keepTable(Table& kept, Table next, const Save& save, std::string_view prefix)
{
    if (next != kept && save) {
        try {
            save(next);
        } catch (...) {
            throw settingsNotSaved(prefix, describeCurrentException());
        }
    }
    kept = std::move(next);
}

/// `chosen` with the entry of `id` set to `kind`, or removed for automatic choice.
std::map<model::DeviceID, model::DriverKind> withChosenDriver(std::map<model::DeviceID, model::DriverKind> chosen,
    const model::DeviceID& id, std::optional<model::DriverKind> kind);

/// The phones not playing their sound on the Mac, after `id` is set to play it (`on`) or not.
std::set<model::DeviceID> withSoundOnMac(std::set<model::DeviceID> mutedOnMac, const model::DeviceID& id, bool on);

/// The phones that may sleep when idle, after `id` is allowed to (`on`) or kept awake.
std::set<model::DeviceID> withSleepWhenIdle(
    std::set<model::DeviceID> sleepWhenIdle, const model::DeviceID& id, bool on);

/// The vault items of the phones' passcodes, with `id`'s entry set to `vaultID`; an absent or empty id clears it.
std::map<model::DeviceID, std::string> withPasscodeVaultID(std::map<model::DeviceID, std::string> vaultIDs,
    const model::DeviceID& id, const std::optional<std::string>& vaultID);

/// The phones that keep their sound on the phone, after `id` is set to keep it (`on`) or not.
std::set<model::DeviceID> withSoundOnPhone(std::set<model::DeviceID> ids, const model::DeviceID& id, bool on);

/// The kept use answers with `id`'s entry set to the answer (true for `use`).
std::map<model::DeviceID, bool> withUse(
    std::map<model::DeviceID, bool> use, const model::DeviceID& id, model::UseAnswer answer);

// MARK: - Refusals

/// Why a change would disturb the phone's current user: "<holder> is using it" when it is leased (tested first),
/// "an action is running on it" when its state is busy; nullopt when nothing stands in the way.
std::optional<std::string> inUseReason(const DeviceInfo& view);

/// The `deviceLeased` refusal "<sentence start><reason>; stop it or hand it back first".
model::PexilError inUseRefusal(std::string_view sentenceStart, std::string_view reason);

/// Refuses a driver choice for the phone shown by `view`: a kind outside its choices (invalidRequest), then a
/// phone in use (deviceLeased). Automatic choice (no kind) is refused only while in use.
void checkDriverChoice(const DeviceInfo& view, std::optional<model::DriverKind> kind);

/// Refuses a sound-on-phone change: turning it on while the view shows no such setting (capabilityUnsupported),
/// then a phone in use (deviceLeased).
void checkSoundOnPhone(const DeviceInfo& view, bool on);

/// Refuses the answer `dontUse` for anything but a real phone (invalidRequest) and for a phone in use
/// (deviceLeased); the answer `use` is never refused.
void checkUse(const DeviceInfo& view, model::UseAnswer answer);

/// The descriptors of the views that are in use (no not-in-use mark), in the order given: only they can be leased.
std::vector<model::DeviceDescriptor> usableDescriptors(const std::vector<DeviceInfo>& views);

} // namespace pexil::core
