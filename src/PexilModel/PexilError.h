#pragma once

// The one error of the system: a closed code, a message, whether retrying may help, an optional repair hint and
// extra facts. Thrown as an exception and carried as a value in the JSON form below.

#include "PexilModel/Keys.h"

#include "PexilPlatform/Hash.h"
#include "PexilPlatform/JSON.h"

#include <cstddef>
#include <exception>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

namespace pexil::model {

/// The kinds of failure. The raw value (wire text) is the stable identity of a kind outside the process.
enum class PexilErrorCode {
    deviceNotFound,
    deviceDisconnected,
    deviceLocked,
    deviceLeased,
    deviceBusy,
    notTrusted,
    setupIncomplete,
    capabilityUnsupported,
    targetNotFound,
    targetAmbiguous,
    staleElement,
    actionFailed,
    timeout,
    cancelled,
    policyDenied,
    approvalRequired,
    approvalDenied,
    stopped,
    budgetExceeded,
    unauthorized,
    forbidden,
    rateLimited,
    invalidRequest,
    runnerUnavailable,
    internalError,
};

PEXIL_RAW_VALUE_ENUM(PexilErrorCode, { PexilErrorCode::deviceNotFound, "DEVICE_NOT_FOUND" },
    { PexilErrorCode::deviceDisconnected, "DEVICE_DISCONNECTED" }, { PexilErrorCode::deviceLocked, "DEVICE_LOCKED" },
    { PexilErrorCode::deviceLeased, "DEVICE_LEASED" }, { PexilErrorCode::deviceBusy, "DEVICE_BUSY" },
    { PexilErrorCode::notTrusted, "DEVICE_NOT_TRUSTED" }, { PexilErrorCode::setupIncomplete, "SETUP_INCOMPLETE" },
    { PexilErrorCode::capabilityUnsupported, "CAPABILITY_UNSUPPORTED" },
    { PexilErrorCode::targetNotFound, "TARGET_NOT_FOUND" }, { PexilErrorCode::targetAmbiguous, "TARGET_AMBIGUOUS" },
    { PexilErrorCode::staleElement, "STALE_ELEMENT" }, { PexilErrorCode::actionFailed, "ACTION_FAILED" },
    { PexilErrorCode::timeout, "TIMEOUT" }, { PexilErrorCode::cancelled, "CANCELLED" },
    { PexilErrorCode::policyDenied, "POLICY_DENIED" }, { PexilErrorCode::approvalRequired, "APPROVAL_REQUIRED" },
    { PexilErrorCode::approvalDenied, "APPROVAL_DENIED" }, { PexilErrorCode::stopped, "STOPPED" },
    { PexilErrorCode::budgetExceeded, "BUDGET_EXCEEDED" }, { PexilErrorCode::unauthorized, "UNAUTHORIZED" },
    { PexilErrorCode::forbidden, "FORBIDDEN" }, { PexilErrorCode::rateLimited, "RATE_LIMITED" },
    { PexilErrorCode::invalidRequest, "INVALID_REQUEST" }, { PexilErrorCode::runnerUnavailable, "RUNNER_UNAVAILABLE" },
    { PexilErrorCode::internalError, "INTERNAL" })

/// A hint that repairs a failure, tied to the health check the failure corresponds to.
struct FixIt {
    /// Dotted health-check id, e.g. "ios.trust".
    std::string checkID;
    /// What the person should do.
    std::string summary;

    static auto codingKeys()
    {
        return std::tuple { platform::field("checkID", &FixIt::checkID), platform::field("summary", &FixIt::summary) };
    }
    bool operator==(const FixIt&) const = default;
};

void to_json(platform::JSON& json, const FixIt& fixIt);
void from_json(const platform::JSON& json, FixIt& fixIt);

/// The error value of the system; thrown as an exception, what() is the message.
struct PexilError : std::exception {
    PexilErrorCode code = PexilErrorCode::internalError;
    /// The text for a person or an agent.
    std::string message;
    /// True when the same request may succeed if sent again later unchanged.
    bool retryable = false;
    std::optional<FixIt> fixIt;
    /// Extra machine-readable facts; "delivery" holds the raw text of a `Delivery`.
    std::map<std::string, std::string> details;

    /// An internal error with no message; only decoding starts from it.
    PexilError() = default;
    PexilError(PexilErrorCode code, std::string message, bool retryable, std::optional<FixIt> fixIt,
        std::map<std::string, std::string> details = {});

    const char* what() const noexcept override { return message.c_str(); }

    /// The delivery recorded under "delivery"; nullopt when missing or not a `Delivery` raw text.
    std::optional<Delivery> delivery() const;
    /// A copy that records how far the action got; the first valid delivery recorded wins.
    PexilError delivered(Delivery delivery) const;

    static auto codingKeys()
    {
        return std::tuple { platform::field("code", &PexilError::code),
            platform::field("message", &PexilError::message), platform::field("retryable", &PexilError::retryable),
            platform::field("fixIt", &PexilError::fixIt), platform::field("details", &PexilError::details) };
    }

    /// Every field; the details as an unordered map.
    bool operator==(const PexilError& other) const;
};

void to_json(platform::JSON& json, const PexilError& error);
void from_json(const platform::JSON& json, PexilError& error);

} // namespace pexil::model

/// Hashes the wire text.
template <> struct std::hash<pexil::model::PexilErrorCode> {
    std::size_t operator()(pexil::model::PexilErrorCode code) const noexcept
    {
        return std::hash<std::string_view> {}(pexil::model::PexilErrorCodeRawValues.rawValue(code));
    }
};

template <> struct std::hash<pexil::model::FixIt> {
    std::size_t operator()(const pexil::model::FixIt& fixIt) const noexcept
    {
        return pexil::platform::hashValues(fixIt.checkID, fixIt.summary);
    }
};

template <> struct std::hash<pexil::model::PexilError> {
    std::size_t operator()(const pexil::model::PexilError& error) const noexcept
    {
        return pexil::platform::hashValues(std::hash<pexil::model::PexilErrorCode> {}(error.code), error.message,
            error.retryable, error.fixIt, error.details);
    }
};
