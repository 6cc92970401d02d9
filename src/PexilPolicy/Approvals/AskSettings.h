#pragma once
// The risky kinds of action, how long an approval is remembered, and the person's ask settings.

#include "PexilPlatform/Hash.h"
#include "PexilPlatform/JSON.h"

#include <cstddef>
#include <set>

namespace pexil::policy {

struct Actor;

enum class RiskyAction { pay, send, post, delete_ };

PEXIL_RAW_VALUE_ENUM(RiskyAction, { RiskyAction::pay, "pay" }, { RiskyAction::send, "send" },
    { RiskyAction::post, "post" }, { RiskyAction::delete_, "delete" })

enum class ApprovalRemember { once, thisTask, thisChat, thisSiteForAnHour };

PEXIL_RAW_VALUE_ENUM(ApprovalRemember, { ApprovalRemember::once, "once" }, { ApprovalRemember::thisTask, "thisTask" },
    { ApprovalRemember::thisChat, "thisChat" }, { ApprovalRemember::thisSiteForAnHour, "thisSiteForAnHour" })

/// Whether callers acting for the person stop to ask before they act.
struct AskSettings {
    /// Never ask before actions that are not tied to a risky kind.
    bool neverAsk = false;
    /// The risky kinds before which callers no longer ask.
    std::set<RiskyAction> riskyAsksOff;

    /// The settings of the one "ask first" switch: on gives the defaults, off turns every ask off.
    static AskSettings fromAsksFirst(bool asksFirst);
    /// Whether the settings apply to `actor`: only to local callers other than the person.
    static bool applies(const Actor& actor);

    bool asks(RiskyAction before) const { return !riskyAsksOff.contains(before); }
    /// False only when neverAsk is on and every risky ask is off.
    bool asksFirst() const;

    bool operator==(const AskSettings&) const = default;
};

void to_json(platform::JSON& json, const AskSettings& settings);
/// Lenient: missing or null keys take the defaults, unknown risky texts are skipped.
void from_json(const platform::JSON& json, AskSettings& settings);

} // namespace pexil::policy

template <> struct std::hash<pexil::policy::AskSettings> {
    std::size_t operator()(const pexil::policy::AskSettings& settings) const noexcept
    {
        return pexil::platform::hashValues(settings.neverAsk, settings.riskyAsksOff);
    }
};
