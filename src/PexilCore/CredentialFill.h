#pragma once

// The vocabulary of filling a login field with a credential the engine keeps. None of these values ever holds a
// secret or any part of one: only kinds, outcomes and reasons for a person.

#include "PexilPlatform/Hash.h"
#include "PexilPlatform/JSON.h"

#include <cstddef>
#include <optional>
#include <string>
#include <tuple>

namespace pexil::core {

/// The kind of login field a credential can fill.
enum class CredentialField {
    username, ///< the credential's account name
    password, ///< the credential's password
    oneTimeCode, ///< a one-time code for the credential
};
PEXIL_RAW_VALUE_ENUM(CredentialField, { CredentialField::username, "username" },
    { CredentialField::password, "password" }, { CredentialField::oneTimeCode, "oneTimeCode" })

/// How a fill request ended.
enum class FillResult {
    filled, ///< the engine typed the credential into the focused field
    awaitingPerson, ///< the person at the device types it; the engine typed nothing
    denied, ///< the fill was refused; nothing was typed
};
PEXIL_RAW_VALUE_ENUM(FillResult, { FillResult::filled, "filled" }, { FillResult::awaitingPerson, "awaitingPerson" },
    { FillResult::denied, "denied" })

/// Whether the typed text arrived in the field, read from the screen after typing.
enum class FillCheck {
    landed, ///< the same field's text grew by exactly the number of characters typed
    notLanded, ///< the field was found again but did not grow by exactly that number
};
PEXIL_RAW_VALUE_ENUM(FillCheck, { FillCheck::landed, "landed" }, { FillCheck::notLanded, "notLanded" })

/// The result of one fill request. Failures that are not outcomes (no password bridge, a lease problem, a stopped
/// engine) are thrown instead.
struct CredentialFill {
    FillResult result = FillResult::denied;
    /// Why, for `denied`; absent otherwise.
    std::optional<std::string> reason {};
    /// The landing verdict, for `filled` only; absent when it could not be told.
    std::optional<FillCheck> check {};

    bool operator==(const CredentialFill&) const = default;

    static auto codingKeys()
    {
        return std::tuple { platform::field("result", &CredentialFill::result),
            platform::field("reason", &CredentialFill::reason), platform::field("check", &CredentialFill::check) };
    }
};

void to_json(platform::JSON& json, const CredentialFill& fill);
void from_json(const platform::JSON& json, CredentialFill& fill);

} // namespace pexil::core

template <> struct std::hash<pexil::core::CredentialFill> {
    std::size_t operator()(const pexil::core::CredentialFill& fill) const noexcept
    {
        return pexil::platform::hashValues(fill.result, fill.reason, fill.check);
    }
};
