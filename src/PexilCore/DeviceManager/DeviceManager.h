#pragma once

#include "PexilCore/DeviceManager/DeviceManagerOptions.h"
#include "PexilCore/LeaseManager/LeaseManager.h"
#include "PexilCore/ManagedDevice/ManagedDevice.h"
#include "PexilDriverKit/DeviceDriver.h"
#include "PexilModel/DeviceIdentity.h"
#include "PexilModel/HostTime.h"
#include "PexilPlatform/Task.h"

#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace pexil::core {

class EventBus;

/// Finds devices through the drivers and keeps one managed device per device found. This first form runs discovery
/// and keeps the device table; connecting, device events and settings are added with the device operations.
class DeviceManager final : public LeaseObserver {
public:
    /// Keeps the drivers in their order; starts nothing.
    DeviceManager(std::vector<std::shared_ptr<driverkit::DeviceDriver>> drivers,
        std::shared_ptr<const model::EngineClock> clock, std::shared_ptr<EventBus> events,
        DeviceManagerOptions options);
    ~DeviceManager() override;
    DeviceManager(const DeviceManager&) = delete;
    DeviceManager& operator=(const DeviceManager&) = delete;

    const DeviceManagerOptions& options() const { return options_; }
    const std::shared_ptr<EventBus>& bus() const { return bus_; }

    /// Starts one discovery task per driver, in the drivers' order, each entering what its driver reports into the
    /// device table. Only the first call does anything.
    void start();

    /// Cancels discovery, empties the device table and closes every managed device concurrently, returning when all
    /// are closed. Discovery does not start again afterwards.
    void shutdown();

    /// The managed devices in the order in which they appeared.
    std::vector<std::shared_ptr<ManagedDevice>> devices() const;

    /// The descriptors of the listed devices.
    std::vector<model::DeviceDescriptor> usable() const;

    /// The managed device of `device`; fails with deviceNotFound "no device <id> is attached".
    std::shared_ptr<ManagedDevice> managed(const model::DeviceID& device) const;

    void leaseHoldersChanged(const model::DeviceID& device) override;

private:
    void discover(const std::shared_ptr<driverkit::DeviceDriver>& driver);
    void handle(model::DriverKind driver, const driverkit::DiscoveryEvent& event);
    void appear(model::DriverKind driver, const model::DeviceDescriptor& descriptor);

    const std::vector<std::shared_ptr<driverkit::DeviceDriver>> drivers_;
    const std::shared_ptr<const model::EngineClock> clock_;
    const std::shared_ptr<EventBus> bus_;
    const DeviceManagerOptions options_;

    mutable std::mutex mutex_;
    bool started_ = false;
    std::vector<platform::Task<void>> discoveries_;
    std::map<model::DeviceID, std::shared_ptr<ManagedDevice>> table_;
    std::vector<std::shared_ptr<ManagedDevice>> order_;
};

} // namespace pexil::core
