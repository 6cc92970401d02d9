#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace pexil::core {

/// Identifiers that callers see (lease ids and tokens, job ids, screenshot and audit ids): a prefix followed by
/// random characters of the 62-letter alphabet, drawn from the system's secure generator so tokens can't be guessed.
struct Identifier {
    Identifier() = delete;

    /// The characters an identifier draws from, in this order.
    static constexpr std::string_view alphabet = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

    /// `prefix` followed by `length` characters, each uniform over `alphabet` (biased draws are rejected). Throws
    /// std::runtime_error only if the system's random generator itself fails.
    static std::string make(std::string_view prefix, std::size_t length);
};

} // namespace pexil::core
