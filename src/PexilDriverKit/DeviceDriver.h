#pragma once

#include "PexilDriverKit/DeviceSession.h"
#include "PexilDriverKit/DriverTypes.h"
#include "PexilModel/DeviceIdentity.h"
#include "PexilModel/Health.h"
#include "PexilModel/HostTime.h"
#include "PexilPlatform/AsyncStream.h"

#include <memory>
#include <vector>

namespace pexil::driverkit {

/// One way of reaching devices (iOS simulators, developer iPhones, Android phones, ...): finds devices, checks
/// the Mac for what it needs and connects to one device, which yields a session. Used from several tasks at once.
class DeviceDriver {
public:
    DeviceDriver() = default;
    DeviceDriver(const DeviceDriver&) = delete;
    DeviceDriver& operator=(const DeviceDriver&) = delete;
    virtual ~DeviceDriver() = default;

    /// Which driver this is. It belongs to the driver's type: every instance of one driver class answers the
    /// same kind. The engine records it as a device's active and available drivers.
    virtual model::DriverKind kind() const = 0;

    /// Starts watching for the devices this driver can reach and returns the stream at once: appeared for every
    /// device found (those already present included), then changed, reattached and disappeared as things change.
    /// It runs until the consumer stops reading it.
    virtual platform::AsyncStream<DiscoveryEvent> discover() = 0;

    /// The checks of the Mac environment this driver needs, in order; a failing check carries a fix hint when the
    /// driver knows the remedy. Never fails.
    virtual std::vector<model::HealthCheck> environmentChecks() = 0;

    /// Opens a session to a device this driver reported. The session stamps every host time it takes with
    /// `clock`, the engine's clock. Throws a PexilError whose message and fix hint tell the person what to do.
    virtual std::shared_ptr<DeviceSession> connect(
        const model::DeviceID& device, std::shared_ptr<const model::EngineClock> clock)
        = 0;
};

} // namespace pexil::driverkit
