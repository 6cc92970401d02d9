#include "PexilCore/DeviceManager/DeviceManager.h"

#include "PexilCore/EventBus.h"
#include "PexilModel/PexilError.h"
#include "PexilPlatform/Cancellation.h"

#include <algorithm>
#include <utility>

namespace pexil::core {

DeviceManager::DeviceManager(std::vector<std::shared_ptr<driverkit::DeviceDriver>> drivers,
    std::shared_ptr<const model::EngineClock> clock, std::shared_ptr<EventBus> events, DeviceManagerOptions options)
    : drivers_(std::move(drivers))
    , clock_(std::move(clock))
    , bus_(std::move(events))
    , options_(std::move(options))
{
}

DeviceManager::~DeviceManager()
{
    // The discovery tasks reach into this object: they must end before it does.
    std::vector<platform::Task<void>> discoveries;
    {
        std::lock_guard lock(mutex_);
        discoveries = std::move(discoveries_);
    }
    for (const auto& task : discoveries)
        task.cancel();
}

void DeviceManager::start()
{
    std::lock_guard lock(mutex_);
    if (started_)
        return;
    started_ = true;
    for (const auto& driver : drivers_)
        discoveries_.emplace_back([this, driver] { discover(driver); });
}

void DeviceManager::shutdown()
{
    std::vector<platform::Task<void>> discoveries;
    std::vector<std::shared_ptr<ManagedDevice>> devices;
    {
        std::lock_guard lock(mutex_);
        // A later start must not bring discovery back.
        started_ = true;
        discoveries = std::move(discoveries_);
        discoveries_.clear();
    }
    for (const auto& task : discoveries)
        task.cancel();
    // Destroying the handles waits for the tasks, so nothing enters the table once it is emptied below.
    discoveries.clear();
    {
        std::lock_guard lock(mutex_);
        devices = std::move(order_);
        order_.clear();
        table_.clear();
    }
    std::vector<platform::Task<void>> closes;
    closes.reserve(devices.size());
    for (const auto& device : devices)
        closes.emplace_back([device] { device->close(); });
    for (auto& close : closes)
        close.value();
}

std::vector<std::shared_ptr<ManagedDevice>> DeviceManager::devices() const
{
    std::lock_guard lock(mutex_);
    return order_;
}

std::vector<model::DeviceDescriptor> DeviceManager::usable() const
{
    const auto devices = this->devices();
    std::vector<model::DeviceDescriptor> descriptors;
    descriptors.reserve(devices.size());
    for (const auto& device : devices)
        descriptors.push_back(device->descriptor());
    return descriptors;
}

std::shared_ptr<ManagedDevice> DeviceManager::managed(const model::DeviceID& device) const
{
    std::lock_guard lock(mutex_);
    if (const auto found = table_.find(device); found != table_.end())
        return found->second;
    throw model::PexilError(
        model::PexilErrorCode::deviceNotFound, "no device " + device.rawValue + " is attached", false, std::nullopt);
}

void DeviceManager::leaseHoldersChanged(const model::DeviceID&)
{
    // Nothing the device table shows depends on lease holders yet.
}

void DeviceManager::discover(const std::shared_ptr<driverkit::DeviceDriver>& driver)
{
    try {
        auto stream = driver->discover();
        const auto kind = driver->kind();
        while (auto event = stream.next())
            handle(kind, *event);
    } catch (const platform::CancellationError&) {
        // Shutdown ends discovery.
    }
}

void DeviceManager::handle(model::DriverKind driver, const driverkit::DiscoveryEvent& event)
{
    if (const auto* appeared = event.getIf<driverkit::DiscoveryEvent::Appeared>())
        return appear(driver, appeared->_0);
    if (const auto* changed = event.getIf<driverkit::DiscoveryEvent::Changed>())
        return appear(driver, changed->_0);
    if (const auto* reattached = event.getIf<driverkit::DiscoveryEvent::Reattached>())
        return appear(driver, reattached->_0);
    const auto& id = event.getIf<driverkit::DiscoveryEvent::Disappeared>()->_0;
    std::shared_ptr<ManagedDevice> retired;
    {
        std::lock_guard lock(mutex_);
        const auto found = table_.find(id);
        if (found == table_.end() || found->second->removeCandidate(driver))
            return;
        retired = found->second;
        table_.erase(found);
        std::erase(order_, retired);
    }
    retired->close();
    bus_->publish(EngineEventType::deviceDisappeared, EngineEventPayload::deviceRemoved(id));
}

void DeviceManager::appear(model::DriverKind driver, const model::DeviceDescriptor& descriptor)
{
    std::shared_ptr<ManagedDevice> device;
    {
        std::lock_guard lock(mutex_);
        if (const auto found = table_.find(descriptor.id); found != table_.end()) {
            // A device already held only gains a driver; nothing is published.
            found->second->addCandidate(driver);
            return;
        }
        device = std::make_shared<ManagedDevice>(descriptor, bus_);
        device->addCandidate(driver);
        table_.emplace(descriptor.id, device);
        order_.push_back(device);
    }
    bus_->publish(EngineEventType::deviceAppeared, EngineEventPayload::device(device->info()));
}

} // namespace pexil::core
