// Taking a phone out of the engine's use and bringing it back. While removed, the discovery side holds the phone's
// reports back (see DeviceManagerDiscovery.cpp).

#include "PexilCore/DeviceManager/DeviceManager.h"

#include "PexilCore/DeviceManager/DeviceSettings.h"
#include "PexilCore/EventBus.h"

#include <algorithm>
#include <utility>

namespace pexil::core {

using model::DeviceDescriptor;
using model::DeviceID;

template <class Table>
void DeviceManager::saveLogged(
    const std::function<void(const Table&)>& save, const Table& table, std::string_view what) const
{
    if (!save)
        return;
    try {
        save(table);
    } catch (...) {
        // Secondary to the removal itself, which already stands.
        logger().error("the {} could not be saved: {}", what, describeCurrentException());
    }
}

DeviceInfo DeviceManager::remove(const DeviceID& id)
{
    std::optional<DeviceInfo> record;
    const auto device = find(id, &record);
    DeviceInfo view;
    std::map<int, DeviceDescriptor> reports;
    if (device) {
        view = device->info();
        checkRemoval(view);
        reports = device->reports();
    } else {
        view = *record;
    }

    std::shared_ptr<ManagedDevice> taken;
    {
        std::lock_guard keeping(keeping_);
        ForgottenPhones table;
        std::function<void(const std::vector<ForgottenPhone>&)> saveForgotten;
        {
            std::lock_guard lock(mutex_);
            table = forgotten_;
            saveForgotten = options_.saveForgotten;
        }
        table.forget(view.descriptor, reports, clock_->now().wallTime(*clock_));
        if (saveForgotten) {
            try {
                saveForgotten(table.phones());
            } catch (...) {
                throw settingsNotSaved(removalNotSavedPrefix(view.descriptor.name), describeCurrentException());
            }
        }

        std::optional<std::map<DeviceID, bool>> use;
        std::optional<std::map<DeviceID, model::DriverKind>> chosen;
        std::function<void(const std::map<DeviceID, bool>&)> saveUse;
        std::function<void(const std::map<DeviceID, model::DriverKind>&)> saveChosen;
        {
            std::lock_guard lock(mutex_);
            forgotten_ = std::move(table);
            // Whatever device stands for the phone now leaves with the removal, in the same step: one a report made
            // after the look-up above would otherwise stay managed while the phone counts as removed.
            if (const auto found = devices_.find(id); found != devices_.end()) {
                taken = found->second;
                devices_.erase(found);
                std::erase(order_, id);
            }
            // From now on the removed-phone gate keeps each slot's latest report here.
            if (reports.empty())
                held_.erase(id);
            else
                held_.insert_or_assign(id, reports);
            // A phone that comes back by itself is asked again; it comes back to the engine's driver choice.
            if (options_.use.erase(id) > 0)
                use = options_.use;
            if (options_.chosenDrivers.erase(id) > 0)
                chosen = options_.chosenDrivers;
            saveUse = options_.saveUse;
            saveChosen = options_.saveChosenDrivers;
        }
        if (use)
            saveLogged(saveUse, *use, "kept answers");
        if (chosen)
            saveLogged(saveChosen, *chosen, "chosen drivers");
    }

    if (taken) {
        // A device made meanwhile brings the reports it took in; they wait like the others.
        if (taken != device) {
            const auto joined = taken->reports();
            std::lock_guard lock(mutex_);
            if (forgotten_.contains(id))
                for (const auto& [slot, report] : joined)
                    held_[id].insert_or_assign(slot, report);
        }
        taken->retire();
    }
    {
        std::lock_guard lock(mutex_);
        unplugged_.erase(id);
    }
    logger().info("device {} was removed", id.rawValue);
    bus_->publish(EngineEventType::deviceDisappeared, EngineEventPayload::deviceRemoved(id));
    return view;
}

void DeviceManager::restore(const DeviceID& id)
{
    {
        std::lock_guard keeping(keeping_);
        ForgottenPhones table;
        std::function<void(const std::vector<ForgottenPhone>&)> saveForgotten;
        {
            std::lock_guard lock(mutex_);
            if (!forgotten_.contains(id))
                throw notRemovedPhone(id);
            table = forgotten_;
            saveForgotten = options_.saveForgotten;
        }
        table.restore(id);
        if (saveForgotten) {
            try {
                saveForgotten(table.phones());
            } catch (...) {
                throw settingsNotSaved(restoreNotSavedPrefix, describeCurrentException());
            }
        }
        std::optional<std::map<DeviceID, bool>> use;
        std::function<void(const std::map<DeviceID, bool>&)> saveUse;
        {
            std::lock_guard lock(mutex_);
            forgotten_ = std::move(table);
            // Restored means in use: the phone comes back without being asked.
            auto next = withUse(options_.use, id, model::UseAnswer::use);
            if (next != options_.use) {
                options_.use = next;
                use = std::move(next);
            }
            saveUse = options_.saveUse;
        }
        if (use)
            saveLogged(saveUse, *use, "kept answers");
    }
    logger().info("device {} was added back", id.rawValue);
    serveHeld(id);
}

std::vector<RemovedDevice> DeviceManager::removedDevices() const
{
    std::lock_guard lock(mutex_);
    return pexil::core::removedDevices(forgotten_, held_);
}

} // namespace pexil::core
