#pragma once

// Phones the person took out of the engine's use. A removed phone stays removed while it stays plugged in, and
// comes back by itself once it is plugged in again (not within `ForgottenPhones::settle` of its removal), so a
// phone can be removed without being unplugged first and still be brought back by replugging it.

#include "PexilCore/DeviceInfo.h"
#include "PexilModel/DeviceIdentity.h"
#include "PexilModel/PexilError.h"
#include "PexilPlatform/Date.h"
#include "PexilPlatform/Hash.h"
#include "PexilPlatform/JSON.h"

#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace pexil::core {

/// The kept record of a removed phone, as the engine's settings file holds it.
struct ForgottenPhone {
    model::DeviceID id;
    /// Whether some driver saw the phone over a cable when last known.
    bool plugged = false;
    /// The phone's name when it was removed.
    std::optional<std::string> name;
    std::optional<std::string> model;

    static auto codingKeys()
    {
        return std::tuple { platform::field("id", &ForgottenPhone::id),
            platform::field("plugged", &ForgottenPhone::plugged), platform::field("name", &ForgottenPhone::name),
            platform::field("model", &ForgottenPhone::model) };
    }
    bool operator==(const ForgottenPhone&) const = default;
};

void to_json(platform::JSON& json, const ForgottenPhone& phone);
void from_json(const platform::JSON& json, ForgottenPhone& phone);

/// A removed phone as callers see it in the list of removed phones.
struct RemovedDevice {
    model::DeviceID id;
    std::optional<std::string> name;
    std::optional<std::string> model;
    /// Whether a driver reports the phone at present (its reports are held back).
    bool connected = false;

    bool operator==(const RemovedDevice&) const = default;
};

/// Whether a report says the phone is attached by cable: it lists usb or local, or no transport at all.
bool isCabled(const model::DeviceDescriptor& report);

/// The device manager's table of removed phones. Only `removed` is kept across restarts; the other maps follow the
/// driver slots that see a removed phone over a cable while the engine runs.
struct ForgottenPhones {
    /// A phone removed while plugged in does not come back by itself within this many seconds of its removal.
    static constexpr double settle = 45;

    std::map<model::DeviceID, ForgottenPhone> removed;
    /// Per removed phone, the driver slots that see it over a cable now.
    std::map<model::DeviceID, std::set<int>> cabled;
    /// Per removed phone, the slots that saw it over a cable and lost it since.
    std::map<model::DeviceID, std::set<int>> left;
    /// Per removed phone, when it was removed while plugged in.
    std::map<model::DeviceID, platform::Date> removedAt;

    ForgottenPhones() = default;
    /// The table of a kept list; two records of one id merge into the first, plugged when either is.
    explicit ForgottenPhones(const std::vector<ForgottenPhone>& phones);

    bool contains(const model::DeviceID& id) const;
    /// The kept list: the records of `removed`, sorted by id.
    std::vector<ForgottenPhone> phones() const;

    /// Records the phone of `descriptor` as removed at `at`; `reports` (slot → report) tell which slots see it
    /// over a cable now.
    void forget(const model::DeviceDescriptor& descriptor, const std::map<int, model::DeviceDescriptor>& reports,
        platform::Date at);
    /// Forgets the removal of `id`.
    void restore(const model::DeviceID& id);
    /// Notes that `slot` no longer sees the phone over a cable.
    void lost(const model::DeviceID& id, int slot);
    /// Notes a report of `slot` at `at`; true when the phone is to be served (it is not removed, or it comes back
    /// now), false when it stays removed.
    bool reported(const model::DeviceDescriptor& descriptor, int slot, platform::Date at);

    bool operator==(const ForgottenPhones&) const = default;
};

/// The list of removed phones, in the order of `table.phones()`. `held` holds the reports held back per phone
/// (slot → report); a phone with held reports is connected and named after the report of its lowest slot.
std::vector<RemovedDevice> removedDevices(
    const ForgottenPhones& table, const std::map<model::DeviceID, std::map<int, model::DeviceDescriptor>>& held);

/// Refuses to remove the phone shown by `view` while it is leased or an action runs on it (deviceLeased).
void checkRemoval(const DeviceInfo& view);

/// The start of the refusal when the removal of the phone called `name` could not be saved: "<name> was not
/// removed" (complete it with `settingsNotSaved`).
std::string removalNotSavedPrefix(std::string_view name);

/// The same for a restore: "the phone was not added back".
inline constexpr std::string_view restoreNotSavedPrefix = "the phone was not added back";

/// The `deviceNotFound` refusal of restoring `id`, which is not a removed phone.
model::PexilError notRemovedPhone(const model::DeviceID& id);

} // namespace pexil::core

template <> struct std::hash<pexil::core::ForgottenPhone> {
    std::size_t operator()(const pexil::core::ForgottenPhone& v) const noexcept
    {
        return pexil::platform::hashValues(v.id, v.plugged, v.name, v.model);
    }
};

template <> struct std::hash<pexil::core::RemovedDevice> {
    std::size_t operator()(const pexil::core::RemovedDevice& v) const noexcept
    {
        return pexil::platform::hashValues(v.id, v.name, v.model, v.connected);
    }
};
