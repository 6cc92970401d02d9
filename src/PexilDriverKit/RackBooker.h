#pragma once

#include "PexilDriverKit/CallerContext.h"
#include "PexilModel/DeviceIdentity.h"

#include <cstdint>
#include <functional>

namespace pexil::driverkit {

/// Books a caller's turn on a shared team phone attached to another Mac.
class RackBooker {
public:
    virtual ~RackBooker() = default;

    /// Returns once `caller` has its turn on `device`; throws a PexilError when no turn is granted within `waitMs`
    /// milliseconds or the booking is refused. After it returns the booker keeps `held` and calls it from its own
    /// task for as long as it keeps the booking: `held` answers whether the caller still holds the phone on this
    /// Mac, and on false the booker gives the turn up. So `held` must be safe to call from any thread.
    virtual void claim(
        const model::DeviceID& device, const DeviceCaller& caller, std::int64_t waitMs, std::function<bool()> held)
        = 0;
};

} // namespace pexil::driverkit
