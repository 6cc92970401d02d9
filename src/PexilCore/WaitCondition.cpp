#include "PexilCore/WaitCondition.h"

#include "PexilCore/TargetResolver.h"
#include "PexilModel/PexilError.h"

#include <algorithm>
#include <type_traits>

namespace pexil::core {

namespace {

/// The members of a list case, or nullptr for a case that holds no conditions.
const std::vector<WaitCondition>* members(const WaitCondition& condition)
{
    return std::visit(
        [](const auto& current) -> const std::vector<WaitCondition>* {
            using Case = std::decay_t<decltype(current)>;
            if constexpr (
                std::is_same_v<Case,
                    WaitCondition::
                        All> || std::is_same_v<Case, WaitCondition::Any> || std::is_same_v<Case, WaitCondition::None>)
                return &current._0;
            else
                return nullptr;
        },
        condition.value);
}

/// Visits `root` and every condition nested in it, depth first with list members in order, until `visit`
/// answers true; returns whether it did. An explicit stack, so that no nesting depth exhausts the call stack.
template <class Visit> bool findDepthFirst(const WaitCondition& root, Visit&& visit)
{
    std::vector<const WaitCondition*> pending { &root };
    while (!pending.empty()) {
        const WaitCondition* condition = pending.back();
        pending.pop_back();
        if (visit(*condition))
            return true;
        if (const auto* list = members(*condition))
            for (auto member = list->rbegin(); member != list->rend(); ++member)
                pending.push_back(&*member);
    }
    return false;
}

model::PexilError invalidRequest(std::string message)
{
    return model::PexilError(model::PexilErrorCode::invalidRequest, std::move(message), false, std::nullopt);
}

/// A text matched under `regex` must compile; the text matching itself refuses one that does not, so the
/// refusal reads the same here as when the condition is evaluated.
void checkPattern(const std::optional<std::string>& text, model::TextMatch match)
{
    if (text && match == model::TextMatch::regex)
        TargetResolver::matches("", *text, match);
}

template <class Case> bool holds(const WaitCondition& condition)
{
    return std::holds_alternative<Case>(condition.value);
}

} // namespace

void WaitCondition::validate() const
{
    findDepthFirst(*this, [](const WaitCondition& condition) {
        std::visit(
            [](const auto& current) {
                using Case = std::decay_t<decltype(current)>;
                if constexpr (std::is_same_v<Case,
                                  Visible> || std::is_same_v<Case, Gone> || std::is_same_v<Case, ValueEquals>) {
                    checkPattern(current._0.text, current._0.match);
                } else if constexpr (std::is_same_v<Case, TextVisible>) {
                    checkPattern(current._0, current.match);
                } else if constexpr (std::is_same_v<Case, Notification>) {
                    checkPattern(current.text, current.match);
                } else if constexpr (std::is_same_v<Case, ScreenStable>) {
                    if (current.forMs < 50 || current.forMs > 60000)
                        throw invalidRequest("screenStable must be between 50 and 60000 ms");
                } else if constexpr (std::is_same_v<Case,
                                         All> || std::is_same_v<Case, Any> || std::is_same_v<Case, None>) {
                    if (current._0.empty())
                        throw invalidRequest("all, any and none need at least one condition");
                }
            },
            condition.value);
        return false;
    });
}

bool WaitCondition::needsTree() const
{
    return findDepthFirst(*this, [](const WaitCondition& condition) {
        return holds<Visible>(condition) || holds<Gone>(condition) || holds<TextVisible>(condition)
            || holds<ScreenStable>(condition) || holds<ValueEquals>(condition);
    });
}

std::optional<std::int64_t> WaitCondition::shortestStability() const
{
    // Only the list cases pass a member's window on, so the shortest is the least window anywhere in the tree.
    std::optional<std::int64_t> shortest;
    findDepthFirst(*this, [&](const WaitCondition& condition) {
        if (const auto* stable = std::get_if<ScreenStable>(&condition.value))
            shortest = shortest ? std::min(*shortest, stable->forMs) : stable->forMs;
        return false;
    });
    return shortest;
}

bool WaitCondition::mentionsNotifications() const
{
    return findDepthFirst(*this, [](const WaitCondition& condition) { return holds<Notification>(condition); });
}

bool WaitCondition::mentionsForeground() const
{
    return findDepthFirst(*this, [](const WaitCondition& condition) { return holds<AppForeground>(condition); });
}

void to_json(platform::JSON& json, const WaitCondition& condition)
{
    json = platform::encodeCases(condition.value);
}

void from_json(const platform::JSON& json, WaitCondition& condition)
{
    condition.value = platform::decodeCases<decltype(condition.value)>(platform::JSONReader(json));
}

void to_json(platform::JSON& json, const WaitPicture& picture)
{
    json = platform::encodeCases(picture.value);
}

void from_json(const platform::JSON& json, WaitPicture& picture)
{
    picture.value = platform::decodeCases<decltype(picture.value)>(platform::JSONReader(json));
}

void to_json(platform::JSON& json, const WaitOutcome& outcome)
{
    platform::encodeFields(json, outcome);
}

void from_json(const platform::JSON& json, WaitOutcome& outcome)
{
    platform::decodeFields(platform::JSONReader(json), outcome);
}

void to_json(platform::JSON& json, const CheckOutcome& outcome)
{
    platform::encodeFields(json, outcome);
}

void from_json(const platform::JSON& json, CheckOutcome& outcome)
{
    platform::decodeFields(platform::JSONReader(json), outcome);
}

} // namespace pexil::core

std::size_t std::hash<pexil::core::WaitCondition>::operator()(
    const pexil::core::WaitCondition& condition) const noexcept
{
    using namespace pexil::core;
    using pexil::platform::hashValues;
    // The case's position, then its payload in order.
    return std::visit(
        [&](const auto& current) -> std::size_t {
            using Case = std::decay_t<decltype(current)>;
            const std::size_t position = condition.value.index();
            if constexpr (
                std::is_same_v<Case,
                    WaitCondition::
                        Visible> || std::is_same_v<Case, WaitCondition::Gone> || std::is_same_v<Case, WaitCondition::AppForeground> || std::is_same_v<Case, WaitCondition::All> || std::is_same_v<Case, WaitCondition::Any> || std::is_same_v<Case, WaitCondition::None>)
                return hashValues(position, current._0);
            else if constexpr (std::is_same_v<Case, WaitCondition::TextVisible>)
                return hashValues(position, current._0, current.match);
            else if constexpr (std::is_same_v<Case, WaitCondition::Notification>)
                return hashValues(position, current.appID, current.text, current.match);
            else if constexpr (std::is_same_v<Case, WaitCondition::ScreenStable>)
                return hashValues(position, current.forMs);
            else
                return hashValues(position, current._0, current._1);
        },
        condition.value);
}

std::size_t std::hash<pexil::core::WaitPicture>::operator()(const pexil::core::WaitPicture& picture) const noexcept
{
    const std::size_t position = picture.value.index();
    if (const auto* frozen = std::get_if<pexil::core::WaitPicture::Frozen>(&picture.value))
        return pexil::platform::hashValues(position, frozen->forMs);
    return pexil::platform::hashValues(position);
}
