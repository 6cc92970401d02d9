#include "PexilCore/ManagedDevice/DeviceErrors.h"

#include "PexilPlatform/Cancellation.h"

#include <optional>

namespace pexil::core::devicefailures {

model::PexilError error(
    model::PexilErrorCode code, std::string message, bool retryable, std::map<std::string, std::string> details)
{
    return model::PexilError(code, std::move(message), retryable, std::nullopt, std::move(details));
}

model::PexilError describe(
    std::exception_ptr failure, const model::PexilError& whenCancelled, const std::string& undescribed)
{
    try {
        std::rethrow_exception(failure);
    } catch (const model::PexilError& error) {
        return error;
    } catch (const platform::CancellationError&) {
        return whenCancelled;
    } catch (const std::exception& other) {
        return error(model::PexilErrorCode::internalError, other.what(), false);
    } catch (...) {
        return error(model::PexilErrorCode::internalError, undescribed, false);
    }
}

} // namespace pexil::core::devicefailures
