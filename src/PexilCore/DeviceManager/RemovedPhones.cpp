#include "PexilCore/DeviceManager/RemovedPhones.h"

#include "PexilCore/DeviceManager/DeviceSettings.h"

#include <algorithm>

namespace pexil::core {

using model::DeviceDescriptor;
using model::DeviceID;

void to_json(platform::JSON& json, const ForgottenPhone& phone)
{
    platform::encodeFields(json, phone);
}

void from_json(const platform::JSON& json, ForgottenPhone& phone)
{
    platform::decodeFields(platform::JSONReader(json), phone);
}

bool isCabled(const DeviceDescriptor& report)
{
    const auto& transports = report.transports;
    return transports.empty() || std::ranges::any_of(transports, [](model::Transport t) {
        return t == model::Transport::usb || t == model::Transport::local;
    });
}

ForgottenPhones::ForgottenPhones(const std::vector<ForgottenPhone>& phones)
{
    for (const ForgottenPhone& phone : phones) {
        const auto [entry, inserted] = removed.try_emplace(phone.id, phone);
        if (!inserted) {
            entry->second.plugged = entry->second.plugged || phone.plugged;
        }
    }
}

bool ForgottenPhones::contains(const DeviceID& id) const
{
    return removed.contains(id);
}

std::vector<ForgottenPhone> ForgottenPhones::phones() const
{
    // The map is ordered by id already.
    std::vector<ForgottenPhone> list;
    list.reserve(removed.size());
    for (const auto& [id, phone] : removed) {
        list.push_back(phone);
    }
    return list;
}

void ForgottenPhones::forget(
    const DeviceDescriptor& descriptor, const std::map<int, DeviceDescriptor>& reports, platform::Date at)
{
    const DeviceID& id = descriptor.id;
    std::set<int> cabledSlots;
    for (const auto& [slot, report] : reports) {
        if (isCabled(report)) {
            cabledSlots.insert(slot);
        }
    }
    const bool plugged = !cabledSlots.empty();
    removed.insert_or_assign(id, ForgottenPhone { id, plugged, descriptor.name, descriptor.model });
    cabled.insert_or_assign(id, std::move(cabledSlots));
    left.erase(id);
    if (plugged) {
        removedAt.insert_or_assign(id, at);
    } else {
        removedAt.erase(id);
    }
}

void ForgottenPhones::restore(const DeviceID& id)
{
    removed.erase(id);
    cabled.erase(id);
    left.erase(id);
    removedAt.erase(id);
}

void ForgottenPhones::lost(const DeviceID& id, int slot)
{
    const auto record = removed.find(id);
    if (record == removed.end() || !record->second.plugged) {
        return;
    }
    const auto slots = cabled.find(id);
    if (slots != cabled.end() && slots->second.erase(slot) > 0) {
        left[id].insert(slot);
    }
    if (slots == cabled.end() || slots->second.empty()) {
        record->second.plugged = false;
    }
}

bool ForgottenPhones::reported(const DeviceDescriptor& descriptor, int slot, platform::Date at)
{
    const DeviceID& id = descriptor.id;
    const auto record = removed.find(id);
    if (record == removed.end()) {
        return true;
    }
    if (!isCabled(descriptor)) {
        lost(id, slot);
        return false;
    }
    bool seenAgain = true;
    if (record->second.plugged) {
        const auto slots = left.find(id);
        seenAgain = slots != left.end() && slots->second.contains(slot);
    }
    const auto removal = removedAt.find(id);
    const bool settled = removal == removedAt.end() || at >= removal->second.addingTimeInterval(settle);
    if (seenAgain && settled) {
        restore(id);
        return true;
    }
    record->second.plugged = true;
    cabled[id].insert(slot);
    if (const auto slots = left.find(id); slots != left.end()) {
        slots->second.erase(slot);
    }
    return false;
}

std::vector<RemovedDevice> removedDevices(
    const ForgottenPhones& table, const std::map<DeviceID, std::map<int, DeviceDescriptor>>& held)
{
    std::vector<RemovedDevice> list;
    for (const ForgottenPhone& phone : table.phones()) {
        const auto reports = held.find(phone.id);
        if (reports != held.end() && !reports->second.empty()) {
            const DeviceDescriptor& report = reports->second.begin()->second;
            list.push_back(RemovedDevice { phone.id, report.name, report.model ? report.model : phone.model, true });
        } else {
            list.push_back(RemovedDevice { phone.id, phone.name, phone.model, false });
        }
    }
    return list;
}

void checkRemoval(const DeviceInfo& view)
{
    if (const auto reason = inUseReason(view)) {
        throw inUseRefusal(view.descriptor.name + " cannot be removed while ", *reason);
    }
}

std::string removalNotSavedPrefix(std::string_view name)
{
    return std::string(name) + " was not removed";
}

model::PexilError notRemovedPhone(const DeviceID& id)
{
    return model::PexilError(
        model::PexilErrorCode::deviceNotFound, id.rawValue + " is not a removed phone", false, std::nullopt);
}

} // namespace pexil::core
