#pragma once
// The values in which the policy is asked and answers: the facts of one decision, why an approval is needed, the
// request put to the person, the answer to the engine, and the three questions the engine asks.

#include "PexilModel/Action.h"
#include "PexilModel/DeviceIdentity.h"
#include "PexilModel/ElementTree.h"
#include "PexilModel/PexilError.h"
#include "PexilPlatform/Date.h"
#include "PexilPlatform/Hash.h"
#include "PexilPlatform/JSON.h"
#include "PexilPolicy/Approvals/AskSettings.h"
#include "PexilPolicy/PolicyIdentity.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

namespace pexil::policy {

struct ApprovalKind;

/// The facts of one decision.
struct PolicyContext {
    Actor actor;
    OperationID operation = OperationID::health;
    std::optional<model::DeviceID> deviceID;
    std::optional<model::Action> action;
    std::optional<std::string> targetLabel;
    std::optional<model::ElementRole> targetRole;
    std::optional<std::string> foregroundAppID;
    /// How sure foregroundAppID is, 0 to 1.
    double foregroundAppConfidence = 1;
    std::optional<std::string> browserDomain;
    std::optional<std::string> screenTitle;
    std::vector<std::string> screenText;
    /// The app a test run is testing.
    std::optional<std::string> appUnderTest;
    std::optional<std::string> screenshotID;
    std::optional<std::string> summary;

    /// The app or web domain a request of `kind` made in this context is about.
    std::optional<std::string> place(const ApprovalKind& kind) const;
    /// The money amounts on the screen a request of `kind` shows: only rule requests show any.
    std::vector<std::string> amounts(const ApprovalKind& kind) const;

    bool operator==(const PolicyContext&) const = default;
};

/// Why the person must approve.
struct ApprovalKind {
    /// An approval rule matched; its name, or its condition when it has none.
    struct Rule {
        static constexpr std::string_view caseName = "rule";
        std::string _0;
        static auto codingKeys() { return std::tuple { platform::field("_0", &Rule::_0) }; }
        bool operator==(const Rule&) const = default;
    };
    /// The app the allow list does not hold.
    struct AppNotAllowed {
        static constexpr std::string_view caseName = "appNotAllowed";
        std::string _0;
        static auto codingKeys() { return std::tuple { platform::field("_0", &AppNotAllowed::_0) }; }
        bool operator==(const AppNotAllowed&) const = default;
    };
    /// The app the screen suggests, when any.
    struct UncertainApp {
        static constexpr std::string_view caseName = "uncertainApp";
        std::optional<std::string> _0;
        static auto codingKeys() { return std::tuple { platform::field("_0", &UncertainApp::_0) }; }
        bool operator==(const UncertainApp&) const = default;
    };
    /// The path of the build to install.
    struct Install {
        static constexpr std::string_view caseName = "install";
        std::string _0;
        static auto codingKeys() { return std::tuple { platform::field("_0", &Install::_0) }; }
        bool operator==(const Install&) const = default;
    };
    /// The vault item to be typed.
    struct Vault {
        static constexpr std::string_view caseName = "vault";
        std::string _0;
        static auto codingKeys() { return std::tuple { platform::field("_0", &Vault::_0) }; }
        bool operator==(const Vault&) const = default;
    };

    std::variant<Rule, AppNotAllowed, UncertainApp, Install, Vault> value;

    static ApprovalKind rule(std::string name) { return { Rule { std::move(name) } }; }
    static ApprovalKind appNotAllowed(std::string app) { return { AppNotAllowed { std::move(app) } }; }
    static ApprovalKind uncertainApp(std::optional<std::string> app) { return { UncertainApp { std::move(app) } }; }
    static ApprovalKind install(std::string path) { return { Install { std::move(path) } }; }
    static ApprovalKind vault(std::string item) { return { Vault { std::move(item) } }; }

    template <class Case> bool is() const { return std::holds_alternative<Case>(value); }
    template <class Case> const Case* getIf() const { return std::get_if<Case>(&value); }
    bool isVault() const { return is<Vault>(); }
    bool isInstall() const { return is<Install>(); }
    /// The case name and its value in parentheses (no parentheses for an uncertain app without a name); the one
    /// rendering that request fingerprints and grant checks share.
    std::string rendered() const;

    bool operator==(const ApprovalKind&) const = default;
};

void to_json(platform::JSON& json, const ApprovalKind& kind);
void from_json(const platform::JSON& json, ApprovalKind& kind);

/// One request put to the person.
struct ApprovalRequest {
    std::string id;
    ApprovalKind kind;
    Actor actor;
    OperationID operation = OperationID::health;
    std::optional<model::DeviceID> deviceID;
    /// What is to be done, in words for the person.
    std::string summary;
    /// Why it needs approval.
    std::string reason;
    /// Money amounts seen on the screen, as shown there.
    std::vector<std::string> amounts;
    std::optional<std::string> appID;
    std::optional<std::string> domain;
    std::optional<std::string> screenshotID;
    platform::Date createdAt;
    platform::Date expiresAt;
    /// The app or web domain a "this site for an hour" answer would cover.
    std::optional<std::string> place;
    std::optional<RiskyAction> risky;
    /// One answer covers the rest of the task, so answering for this request alone is not offered.
    bool coversTask = false;

    /// How the answer may be remembered, in the order offered.
    std::vector<ApprovalRemember> choices() const;

    static auto codingKeys()
    {
        return std::tuple { platform::field("id", &ApprovalRequest::id),
            platform::field("kind", &ApprovalRequest::kind), platform::field("actor", &ApprovalRequest::actor),
            platform::field("operation", &ApprovalRequest::operation),
            platform::field("deviceID", &ApprovalRequest::deviceID),
            platform::field("summary", &ApprovalRequest::summary), platform::field("reason", &ApprovalRequest::reason),
            platform::field("amounts", &ApprovalRequest::amounts), platform::field("appID", &ApprovalRequest::appID),
            platform::field("domain", &ApprovalRequest::domain),
            platform::field("screenshotID", &ApprovalRequest::screenshotID),
            platform::field("createdAt", &ApprovalRequest::createdAt),
            platform::field("expiresAt", &ApprovalRequest::expiresAt),
            platform::field("place", &ApprovalRequest::place), platform::field("risky", &ApprovalRequest::risky),
            platform::field("coversTask", &ApprovalRequest::coversTask) };
    }
    bool operator==(const ApprovalRequest&) const = default;
};

void to_json(platform::JSON& json, const ApprovalRequest& request);
void from_json(const platform::JSON& json, ApprovalRequest& request);

/// The answer to the engine: go ahead, refused with an error, or wait for the person's answer.
struct PolicyDecision {
    struct Allow {
        bool operator==(const Allow&) const = default;
    };
    struct Deny {
        model::PexilError error;
        bool operator==(const Deny&) const = default;
    };
    struct RequireApproval {
        ApprovalRequest request;
        bool operator==(const RequireApproval&) const = default;
    };

    std::variant<Allow, Deny, RequireApproval> value;

    static PolicyDecision allow() { return { Allow {} }; }
    static PolicyDecision deny(model::PexilError error) { return { Deny { std::move(error) } }; }
    static PolicyDecision requireApproval(ApprovalRequest request)
    {
        return { RequireApproval { std::move(request) } };
    }

    template <class Case> bool is() const { return std::holds_alternative<Case>(value); }
    template <class Case> const Case* getIf() const { return std::get_if<Case>(&value); }

    bool operator==(const PolicyDecision&) const = default;
};

/// The three questions the engine asks of the policy.
class PolicyGate {
public:
    virtual ~PolicyGate() = default;

    /// Never throws: a refusal is a deny. A returned request has already been opened.
    virtual PolicyDecision evaluate(const PolicyContext& context) = 0;
    /// Blocks until the request is no longer pending; true exactly when the person approved it.
    virtual bool awaitDecision(const ApprovalRequest& request) = 0;
    /// Whether Stop everything is on.
    virtual bool stopped() = 0;
};

} // namespace pexil::policy

template <> struct std::hash<pexil::policy::PolicyContext> {
    std::size_t operator()(const pexil::policy::PolicyContext& context) const noexcept;
};
template <> struct std::hash<pexil::policy::ApprovalKind> {
    std::size_t operator()(const pexil::policy::ApprovalKind& kind) const noexcept;
};
template <> struct std::hash<pexil::policy::ApprovalRequest> {
    std::size_t operator()(const pexil::policy::ApprovalRequest& request) const noexcept;
};
template <> struct std::hash<pexil::policy::PolicyDecision> {
    std::size_t operator()(const pexil::policy::PolicyDecision& decision) const noexcept;
};
