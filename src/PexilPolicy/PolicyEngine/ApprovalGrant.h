#pragma once
// Remembered approvals: a need already approved for a task, a chat, a site for a while, or one exact repeat of a
// request; and the changing state handed to each decision.

#include "PexilModel/DeviceIdentity.h"
#include "PexilModel/HostTime.h"
#include "PexilPlatform/Date.h"
#include "PexilPlatform/JSON.h"
#include "PexilPolicy/Approvals/AskSettings.h"
#include "PexilPolicy/PolicyRequests.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

namespace pexil::policy {

struct ApprovalGrant {
    /// How far a grant reaches.
    struct Extent {
        /// The rest of one agent task (the actor's own id when it has no task); no `until` means no time limit.
        struct Task {
            static constexpr std::string_view caseName = "task";
            std::string _0;
            std::optional<std::string> place;
            std::optional<model::HostTime> until;
            static auto codingKeys()
            {
                return std::tuple { platform::field("_0", &Task::_0), platform::field("place", &Task::place),
                    platform::field("until", &Task::until) };
            }
            bool operator==(const Task&) const = default;
        };
        /// One web domain (or app) until a time.
        struct Site {
            static constexpr std::string_view caseName = "site";
            std::string _0;
            model::HostTime until;
            static auto codingKeys()
            {
                return std::tuple { platform::field("_0", &Site::_0), platform::field("until", &Site::until) };
            }
            bool operator==(const Site&) const = default;
        };
        /// One chat, with no time limit.
        struct Chat {
            static constexpr std::string_view caseName = "chat";
            std::string _0;
            std::optional<std::string> place;
            static auto codingKeys()
            {
                return std::tuple { platform::field("_0", &Chat::_0), platform::field("place", &Chat::place) };
            }
            bool operator==(const Chat&) const = default;
        };
        /// One exact repeat of one request, until a time.
        struct Single {
            static constexpr std::string_view caseName = "single";
            std::string requestID;
            std::string fingerprint;
            model::HostTime until;
            static auto codingKeys()
            {
                return std::tuple { platform::field("requestID", &Single::requestID),
                    platform::field("fingerprint", &Single::fingerprint), platform::field("until", &Single::until) };
            }
            bool operator==(const Single&) const = default;
        };

        std::variant<Task, Site, Chat, Single> value;

        static Extent task(std::string id, std::optional<std::string> place, std::optional<model::HostTime> until)
        {
            return { Task { std::move(id), std::move(place), until } };
        }
        static Extent site(std::string domain, model::HostTime until) { return { Site { std::move(domain), until } }; }
        static Extent chat(std::string id, std::optional<std::string> place)
        {
            return { Chat { std::move(id), std::move(place) } };
        }
        static Extent single(std::string requestID, std::string fingerprint, model::HostTime until)
        {
            return { Single { std::move(requestID), std::move(fingerprint), until } };
        }

        template <class Case> bool is() const { return std::holds_alternative<Case>(value); }
        template <class Case> const Case* getIf() const { return std::get_if<Case>(&value); }

        bool operator==(const Extent&) const = default;
    };

    std::string id;
    ApprovalKind kind;
    /// The actor's id for task and single grants, its rememberedAs for site and chat grants.
    std::string holder;
    /// Absent means every device.
    std::optional<model::DeviceID> deviceID;
    Extent extent;
    std::string summary;
    std::string actorName;
    std::optional<RiskyAction> risky;
    platform::Date grantedAt;
    std::optional<std::string> approvalID;

    /// Whether this grant answers the need of `kind` in `context`. `summary` is the decision's summary, read only
    /// by single grants.
    bool covers(
        const ApprovalKind& need, const PolicyContext& context, std::string_view summary, model::HostTime now) const;
    /// Live while `now` is before its `until` (grants without one are always live).
    bool isLive(model::HostTime now) const;

    static auto codingKeys()
    {
        return std::tuple { platform::field("id", &ApprovalGrant::id), platform::field("kind", &ApprovalGrant::kind),
            platform::field("holder", &ApprovalGrant::holder), platform::field("deviceID", &ApprovalGrant::deviceID),
            platform::field("extent", &ApprovalGrant::extent), platform::field("summary", &ApprovalGrant::summary),
            platform::field("actorName", &ApprovalGrant::actorName), platform::field("risky", &ApprovalGrant::risky),
            platform::field("grantedAt", &ApprovalGrant::grantedAt),
            platform::field("approvalID", &ApprovalGrant::approvalID) };
    }
    bool operator==(const ApprovalGrant&) const = default;
};

void to_json(platform::JSON& json, const ApprovalGrant::Extent& extent);
void from_json(const platform::JSON& json, ApprovalGrant::Extent& extent);
void to_json(platform::JSON& json, const ApprovalGrant& grant);
void from_json(const platform::JSON& json, ApprovalGrant& grant);

/// The six facts that tell one request from another, joined by "|": the kind, the actor's id, the device, the
/// summary, the place and the amounts (joined by U+001F). Requests and single grants share it.
std::string approvalFingerprint(const ApprovalKind& kind, std::string_view actorID,
    const std::optional<model::DeviceID>& device, std::string_view summary, const std::optional<std::string>& place,
    const std::vector<std::string>& amounts);

/// The changing state handed to one decision.
struct PolicyMemory {
    bool stopped = false;
    /// The approval centre's current grants, in its order.
    std::vector<ApprovalGrant> grants;
    model::HostTime now;
    AskSettings asks;
};

} // namespace pexil::policy
