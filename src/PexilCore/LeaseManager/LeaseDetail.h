#pragma once

// Helpers shared by the lease manager's source files; not part of its interface.

#include "PexilModel/PexilError.h"

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace pexil::core::leasedetail {

/// How many retired tokens (handed back, yielded) each record keeps.
inline constexpr std::size_t retiredTokenLimit = 32;

/// A refusal without a fix-it.
inline model::PexilError refusal(model::PexilErrorCode code, std::string message, bool retryable = false,
    std::map<std::string, std::string> details = {})
{
    return model::PexilError(code, std::move(message), retryable, std::nullopt, std::move(details));
}

/// Appends `token` to a bounded record of retired tokens, dropping the oldest so that at most retiredTokenLimit stay.
template <typename Map> void remember(Map& records, std::vector<std::string>& order, const std::string& token)
{
    if (order.size() >= retiredTokenLimit) {
        records.erase(order.front());
        order.erase(order.begin());
    }
    order.push_back(token);
}

} // namespace pexil::core::leasedetail
