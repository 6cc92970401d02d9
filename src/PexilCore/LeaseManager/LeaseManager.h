#pragma once

#include "PexilCore/Actor.h"
#include "PexilCore/Lease.h"
#include "PexilCore/LeaseManager/LeaseOptions.h"
#include "PexilModel/DeviceIdentity.h"
#include "PexilModel/HostTime.h"

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace pexil::core {

/// Told of every change of a device's lease holders.
class LeaseObserver {
public:
    virtual ~LeaseObserver() = default;

    /// The holders of `device`'s lease changed.
    virtual void leaseHoldersChanged(const model::DeviceID& device) = 0;
};

/// Grants devices to callers for a time. This first form keeps the settings, the observer and the presence
/// function; no lease can be claimed through it yet, so every device counts as free.
class LeaseManager {
public:
    /// The descriptors of the devices usable now; asked anew each time.
    using Presence = std::function<std::vector<model::DeviceDescriptor>()>;

    LeaseManager(std::shared_ptr<const model::EngineClock> clock, LeaseOptions options,
        std::shared_ptr<LeaseObserver> observer, Presence presence);
    LeaseManager(const LeaseManager&) = delete;
    LeaseManager& operator=(const LeaseManager&) = delete;

    const LeaseOptions& options() const { return options_; }

    /// Marks the start (`started`) or end of a call by `actor` on `device`, when the actor holds an entry of the
    /// device's lease; otherwise does nothing. Never fails.
    void noteUse(const model::DeviceID& device, const Actor& actor, bool started);

    /// Gives up `holder`'s implicit lease on `device`; answers whether it held one. Never fails.
    bool yieldImplicit(const model::DeviceID& device, const Actor& holder);

    /// The device's current lease, or none when it is free.
    std::optional<Lease> lease(const model::DeviceID& device);

private:
    const std::shared_ptr<const model::EngineClock> clock_;
    const LeaseOptions options_;
    const std::shared_ptr<LeaseObserver> observer_;
    const Presence presence_;
};

} // namespace pexil::core
