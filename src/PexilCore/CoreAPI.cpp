#include "PexilCore/CoreAPI.h"

#include "PexilModel/PexilError.h"

namespace pexil::core {

namespace {

[[noreturn]] void refuseUnsupported(std::string message)
{
    throw model::PexilError(model::PexilErrorCode::capabilityUnsupported, std::move(message), false, std::nullopt);
}

} // namespace

Lease PexilCoreAPI::handOverLease(const std::string&, const Actor&, const Actor&)
{
    refuseUnsupported("this core cannot hand a lease to someone else");
}

std::optional<Actor> PexilCoreAPI::leaseHolder(const model::DeviceID&)
{
    return std::nullopt;
}

WaitOutcome PexilCoreAPI::waitFor(
    const model::DeviceID& deviceID, const WaitCondition& condition, std::int64_t timeoutMs, const Actor& actor)
{
    const WaitOptions options {
        .since = std::nullopt,
        .returning = ReturnSpec { driverkit::ImageFormat::jpeg, 1344, ElementDetail::interactive },
        .frozenAfter = std::nullopt,
    };
    return waitFor(deviceID, condition, timeoutMs, options, actor);
}

SystemBoxProbe PexilCoreAPI::systemBoxProbe(const model::DeviceID&, bool, const Actor&)
{
    refuseUnsupported("this core cannot look for system boxes");
}

model::ScreenApps PexilCoreAPI::screenApps(const model::DeviceID&, const Actor&)
{
    refuseUnsupported("this core cannot tell which apps are on a screen");
}

void PexilCoreAPI::warmUp(const model::DeviceID&, const Actor&)
{
}

} // namespace pexil::core
