#pragma once

#include "PexilModel/PexilError.h"

#include <exception>
#include <map>
#include <string>

namespace pexil::core::devicefailures {

/// A device error without a fix-it.
model::PexilError error(
    model::PexilErrorCode code, std::string message, bool retryable, std::map<std::string, std::string> details = {});

/// What a driver or session call threw, as a PexilError the device can keep and rethrow: its own PexilError as it
/// is, a cancellation as `whenCancelled`, anything else as an internal error (`undescribed` when it carries no text).
model::PexilError describe(
    std::exception_ptr failure, const model::PexilError& whenCancelled, const std::string& undescribed);

} // namespace pexil::core::devicefailures
