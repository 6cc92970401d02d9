#include "PexilDriverKit/DeviceSession.h"

namespace pexil::driverkit {

std::optional<model::SystemAlert> DeviceSession::systemAlert()
{
    return std::nullopt;
}

void DeviceSession::pressAlertButton(const std::string&)
{
    throw model::PexilError(model::PexilErrorCode::capabilityUnsupported,
        "this device's driver cannot press an alert's button by its name", false, std::nullopt);
}

std::optional<model::ScreenApps> DeviceSession::screenApps()
{
    return std::nullopt;
}

void DeviceSession::warmUp()
{
}

std::optional<model::PexilError> DeviceSession::unavailableReason()
{
    return std::nullopt;
}

void DeviceSession::setHeld(bool)
{
}

void DeviceSession::turnOnControl()
{
    warmUp();
}

bool DeviceSession::treeIsAwake()
{
    return true;
}

void DeviceSession::setSoundOnMac(bool)
{
}

void DeviceSession::setSleepWhenIdle(bool)
{
}

} // namespace pexil::driverkit
