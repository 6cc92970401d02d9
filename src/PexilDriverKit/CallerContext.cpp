#include "PexilDriverKit/CallerContext.h"

namespace pexil::driverkit {

const DeviceCaller DeviceCaller::person { DeviceCallerKind::person, std::nullopt, std::nullopt };

const platform::TaskLocal<std::optional<DeviceCaller>> DeviceCaller::current { std::nullopt };

const platform::TaskLocal<std::optional<std::string>> WindowScope::app { std::nullopt };

} // namespace pexil::driverkit
