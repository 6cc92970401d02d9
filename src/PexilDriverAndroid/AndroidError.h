#pragma once

#include "PexilModel/PexilError.h"

#include <exception>
#include <string_view>

namespace pexil::driverandroid {

/// The one mapping of the driver's failures to PexilError; `context` names the failed operation.
model::PexilError androidError(std::exception_ptr error, std::string_view context);

} // namespace pexil::driverandroid
