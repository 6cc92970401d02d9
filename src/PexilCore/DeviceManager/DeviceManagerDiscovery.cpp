// What the manager does with each driver's discovery events: one managed device per phone, the removed-phone gate
// with its held reports, and the unplugged records of phones that went away.

#include "PexilCore/DeviceManager/DeviceManager.h"

#include "PexilCore/EventBus.h"

#include <algorithm>
#include <utility>

namespace pexil::core {

using model::DeviceDescriptor;
using model::DeviceID;

namespace {

/// What a phone's view leaves behind when its managed device is dropped: the mark it would get when plugged in
/// again, and nothing that only a live device knows.
DeviceInfo unpluggedRecord(const DeviceInfo& last, platform::Date at, std::optional<model::NotInUse> notInUse)
{
    DeviceInfo record;
    record.descriptor = last.descriptor;
    record.state = DeviceState::disconnected;
    record.display = last.display;
    record.unpluggedAt = at;
    record.chosenDriver = last.chosenDriver;
    record.driverChoices = last.driverChoices;
    record.notInUse = notInUse;
    record.asleep = false;
    return record;
}

std::optional<bool> keptUse(const std::map<DeviceID, bool>& use, const DeviceID& id)
{
    const auto found = use.find(id);
    return found == use.end() ? std::nullopt : std::optional(found->second);
}

} // namespace

void DeviceManager::handle(const driverkit::DiscoveryEvent& event, int slot)
{
    if (const auto* appeared = event.getIf<driverkit::DiscoveryEvent::Appeared>()) {
        const auto& descriptor = appeared->_0;
        const bool wasRemoved = isRemoved(descriptor.id);
        if (serves(descriptor, slot)) {
            appear(descriptor, slot);
            if (wasRemoved)
                serveHeld(descriptor.id);
        }
        return;
    }
    if (const auto* changed = event.getIf<driverkit::DiscoveryEvent::Changed>())
        return handleChanged(changed->_0, slot);
    if (const auto* reattached = event.getIf<driverkit::DiscoveryEvent::Reattached>()) {
        // The driver lost the phone in between: for a removed phone that counts as being unplugged.
        const auto& id = reattached->_0.id;
        if (isRemoved(id))
            changeForgotten([&](ForgottenPhones& table) {
                table.lost(id, slot);
                return true;
            });
        return handleChanged(reattached->_0, slot);
    }
    if (const auto* gone = event.getIf<driverkit::DiscoveryEvent::Disappeared>())
        disappeared(gone->_0, slot);
}

void DeviceManager::handleChanged(const DeviceDescriptor& descriptor, int slot)
{
    const bool wasRemoved = isRemoved(descriptor.id);
    if (!serves(descriptor, slot))
        return;
    std::shared_ptr<ManagedDevice> device;
    {
        std::lock_guard lock(mutex_);
        if (const auto found = devices_.find(descriptor.id); found != devices_.end())
            device = found->second;
    }
    if (device)
        device->updateCandidate(slot, descriptor);
    else
        appear(descriptor, slot);
    if (wasRemoved)
        serveHeld(descriptor.id);
}

void DeviceManager::disappeared(const DeviceID& id, int slot)
{
    {
        std::lock_guard lock(mutex_);
        if (const auto entry = held_.find(id);
            entry != held_.end() && entry->second.erase(slot) > 0 && entry->second.empty())
            held_.erase(entry);
    }
    if (isRemoved(id))
        changeForgotten([&](ForgottenPhones& table) {
            table.lost(id, slot);
            return true;
        });

    std::shared_ptr<ManagedDevice> device;
    {
        std::lock_guard lock(mutex_);
        if (const auto found = devices_.find(id); found != devices_.end())
            device = found->second;
    }
    // A driver that never served the phone cannot drop it: a device still being set up has no candidate yet.
    if (!device || !device->reports().contains(slot) || !device->removeCandidate(slot))
        return;
    {
        // Dropped only when it is still the same object (a removal may have taken it meanwhile) and no other
        // driver became its candidate since; a report that comes after this finds it gone and makes it anew.
        std::lock_guard lock(mutex_);
        const auto found = devices_.find(id);
        if (found == devices_.end() || found->second != device || !device->reports().empty())
            return;
        devices_.erase(found);
        std::erase(order_, id);
    }
    const DeviceInfo last = device->info();
    device->retire();
    const auto at = clock_->now().wallTime(*clock_);
    {
        std::lock_guard lock(mutex_);
        // A phone that came back while its old device was retiring keeps no record, and a removed one keeps its
        // removal instead.
        if (!devices_.contains(id) && !forgotten_.contains(id))
            unplugged_.insert_or_assign(id,
                unpluggedRecord(last, at, model::notInUseAtPlugIn(keptUse(options_.use, id), last.descriptor.kind)));
    }
    logger().info("device {} went away", id.rawValue);
    bus_->publish(EngineEventType::deviceDisappeared, EngineEventPayload::deviceRemoved(id));
}

bool DeviceManager::isRemoved(const DeviceID& id) const
{
    std::lock_guard lock(mutex_);
    return forgotten_.contains(id);
}

bool DeviceManager::serves(const DeviceDescriptor& descriptor, int slot)
{
    if (!isRemoved(descriptor.id))
        return true;
    const auto at = clock_->now().wallTime(*clock_);
    bool served = changeForgotten([&](ForgottenPhones& table) { return table.reported(descriptor, slot, at); });
    std::lock_guard lock(mutex_);
    // Restored meanwhile: the restore has served the held reports already, so this one is served too.
    if (!served && !forgotten_.contains(descriptor.id))
        served = true;
    if (served) {
        if (const auto entry = held_.find(descriptor.id); entry != held_.end()) {
            entry->second.erase(slot);
            if (entry->second.empty())
                held_.erase(entry);
        }
    } else {
        held_[descriptor.id].insert_or_assign(slot, descriptor);
    }
    return served;
}

bool DeviceManager::changeForgotten(const std::function<bool(ForgottenPhones&)>& body)
{
    std::lock_guard keeping(keeping_);
    std::vector<ForgottenPhone> before;
    std::vector<ForgottenPhone> after;
    std::function<void(const std::vector<ForgottenPhone>&)> save;
    bool answer = false;
    {
        std::lock_guard lock(mutex_);
        before = forgotten_.phones();
        answer = body(forgotten_);
        after = forgotten_.phones();
        save = options_.saveForgotten;
    }
    if (before != after && save) {
        try {
            save(after);
        } catch (...) {
            // The table keeps the change in memory; the next change saves the whole list again.
            logger().error("the removed phones could not be saved: {}", describeCurrentException());
        }
    }
    return answer;
}

void DeviceManager::appear(const DeviceDescriptor& descriptor, int slot)
{
    const auto& id = descriptor.id;
    const auto& driver = drivers_.at(static_cast<std::size_t>(slot));
    std::shared_ptr<ManagedDevice> device;
    bool created = false;
    while (true) {
        {
            // Registered before any call to the device, so that another driver's report finds it and adds itself.
            std::lock_guard lock(mutex_);
            if (shutDown_)
                return;
            if (const auto found = devices_.find(id); found != devices_.end()) {
                device = found->second;
            } else {
                if (forgotten_.contains(id)) {
                    // Removed after this report was let through: it waits like any report of a removed phone.
                    held_[id].insert_or_assign(slot, descriptor);
                    return;
                }
                device = ManagedDevice::make(
                    id, clock_, options_, bus_, model::notInUseAtPlugIn(keptUse(options_.use, id), descriptor.kind));
                created = true;
                unplugged_.erase(id);
                devices_.emplace(id, device);
                order_.push_back(id);
            }
        }
        // The candidate before the holder: the device records its first view silently, and that view already
        // shows the phone (the holder first would record an empty view and then announce the phone as a change).
        device->addCandidate(slot, driver, descriptor);
        std::lock_guard lock(mutex_);
        if (const auto found = devices_.find(id); found != devices_.end() && found->second == device)
            break;
        // Another driver's loss dropped the device while this report was joining it; the phone is still here.
        if (shutDown_)
            return;
        if (forgotten_.contains(id)) {
            // Removed meanwhile: the report waits like any other report of a removed phone.
            held_[id].insert_or_assign(slot, descriptor);
            return;
        }
        created = false;
    }
    if (!created)
        return; // a further driver of a managed phone only becomes one more candidate
    {
        std::lock_guard telling(telling_);
        std::optional<LeaseHolding> holding;
        {
            std::lock_guard lock(mutex_);
            if (const auto found = holders_.find(id); found != holders_.end())
                holding = found->second;
        }
        device->setLease(holding);
    }
    // Recorded and announced in one step with the device's own changes, so that its view is not published again
    // as a change and no change of it reaches the bus after an older appeared view.
    device->announceAppeared();
    logger().info("device {} appeared through driver {}", id.rawValue, slot);
    arrivals_.publish(id);
}

void DeviceManager::serveHeld(const DeviceID& id)
{
    std::map<int, DeviceDescriptor> reports;
    {
        std::lock_guard lock(mutex_);
        const auto entry = held_.find(id);
        if (entry == held_.end())
            return;
        reports = std::move(entry->second);
        held_.erase(entry);
    }
    // The map runs lowest slot first; a slot outside the driver list is dropped.
    for (const auto& [slot, descriptor] : reports)
        if (slot >= 0 && static_cast<std::size_t>(slot) < drivers_.size())
            appear(descriptor, slot);
}

} // namespace pexil::core
