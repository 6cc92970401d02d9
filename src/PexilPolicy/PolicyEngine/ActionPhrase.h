#pragma once
// Plain words for a device action, and the money amounts shown on a screen.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pexil::model {
struct Action;
}

namespace pexil::policy {

struct ActionPhrase {
    /// "Tap 'Buy now'", "Swipe up", "Install App.ipa", ...; long labels and texts are shortened to 40 characters.
    static std::string describe(const model::Action& action, const std::optional<std::string>& targetLabel);
    /// A text of more than 40 characters becomes its first 39 and "…"; characters as a person sees them.
    static std::string shortened(std::string_view text);
};

struct PaymentAmounts {
    /// The distinct amounts found in `texts`, in order of appearance, at most 5.
    static std::vector<std::string> find(const std::vector<std::string>& texts);
};

} // namespace pexil::policy
