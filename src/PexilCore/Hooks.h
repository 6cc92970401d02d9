#pragma once

// The hooks through which the embedding program masks what callers see of a screen, builds trees from pictures,
// hands out login secrets and receives what a person does on a phone, and the notice of each screen read. Every
// requirement may be called from several operations at once, for different devices and for the same one.

#include "PexilCore/Actor.h"
#include "PexilCore/CredentialFill.h"
#include "PexilCore/CredentialListing.h"
#include "PexilCore/PolicyGate.h"
#include "PexilDriverKit/Screenshot.h"
#include "PexilModel/DeviceIdentity.h"
#include "PexilModel/ElementTree.h"
#include "PexilModel/HostTime.h"
#include "PexilModel/SecretText.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace pexil::core {

/// One action the person performed on a device; defined with the person-recording registry.
struct PersonAction;

/// The picture to hand out after masking, and whether anything in it was covered.
struct RedactionResult {
    driverkit::Screenshot screenshot;
    bool masked = false;
};

/// Masks what callers see of a screen. Every picture the observe and screenshot operations and the person's look
/// hand out goes through `redact` before it is cached.
class ObservationRedactor {
public:
    virtual ~ObservationRedactor() = default;

    /// True when `redact` needs the screen's element tree to find what to mask; callers then read the visible
    /// elements first, when the device can give them.
    virtual bool needsElementTree() const = 0;
    /// The picture to hand out; `snapshot` is the same screen's tree when one was read. Cannot fail.
    virtual RedactionResult redact(driverkit::Screenshot screenshot,
        const std::optional<model::ElementSnapshot>& snapshot, const model::DeviceID& device)
        = 0;
};

/// The core's own masker, which masks nothing; not a default of the engine program.
class NoRedaction final : public ObservationRedactor {
public:
    bool needsElementTree() const override { return false; }
    /// The screenshot unchanged, `masked` false.
    RedactionResult redact(driverkit::Screenshot screenshot, const std::optional<model::ElementSnapshot>& snapshot,
        const model::DeviceID& device) override;
};

/// Builds element trees from pictures and ranks elements against descriptions in plain words.
class VisionFallback {
public:
    virtual ~VisionFallback() = default;

    /// The tree read from the picture, for the picture fallback of a tree read. Throws a PexilError when no tree
    /// can be built; that is the picture read's failure.
    virtual model::ElementSnapshot tree(const driverkit::Screenshot& screenshot, const model::DeviceID& device) = 0;
    /// The snapshot's elements that may match `description`, best first; empty when none does. Cannot fail.
    virtual std::vector<model::UIElement> rank(std::string_view description, const model::ElementSnapshot& snapshot,
        const std::optional<driverkit::Screenshot>& screenshot)
        = 0;
};

/// What the credential fill asks the broker for. A plain value: no equality, hashing or JSON.
struct CredentialRequest {
    /// Who asks for the fill.
    Actor actor;
    /// The phone on which the fill happens.
    model::DeviceID deviceID;
    /// The site or app the credential is for, as the caller named it.
    std::string site;
    /// Which part of the login is wanted.
    CredentialField field = CredentialField::username;
    /// The app in front when the request was made, if known.
    std::optional<std::string> foregroundAppID {};
    /// How sure the engine is of `foregroundAppID`; 1 means certain.
    double foregroundAppConfidence = 0;
    /// The element that will receive the text, with secret values removed.
    std::optional<model::UIElement> focusedElement {};
    /// Where the tree holding `focusedElement` came from.
    std::optional<model::TreeSource> treeSource {};
    /// The web host the browser in front shows, when one could be read.
    std::optional<std::string> browserHost {};
    /// The approval that allowed this fill; set only when the engine asks again after a person approved.
    std::optional<std::string> approvalID {};
};

/// The broker's answer to one credential request.
struct CredentialDecision {
    /// The fill may go ahead with this secret, which travels only as a `SecretText`. The engine hands this very
    /// object to the driver and wipes it when the fill is done with it, so the broker keeps no readable copy.
    struct Secret {
        static constexpr std::string_view caseName = "secret";
        std::shared_ptr<model::SecretText> _0;
    };
    /// A person must approve first; the engine then asks again with `approvalID` set.
    struct NeedsApproval {
        static constexpr std::string_view caseName = "needsApproval";
        ApprovalRequest _0;
    };
    /// The fill must not happen.
    struct Denied {
        static constexpr std::string_view caseName = "denied";
        std::string reason;
    };
    /// The login was handed to the person to type; the engine types nothing.
    struct AwaitingPerson {
        static constexpr std::string_view caseName = "awaitingPerson";
    };

    std::variant<Secret, NeedsApproval, Denied, AwaitingPerson> value;

    static CredentialDecision secret(std::shared_ptr<model::SecretText> secret)
    {
        return { Secret { std::move(secret) } };
    }
    static CredentialDecision needsApproval(ApprovalRequest request)
    {
        return { NeedsApproval { std::move(request) } };
    }
    static CredentialDecision denied(std::string reason) { return { Denied { std::move(reason) } }; }
    static CredentialDecision awaitingPerson() { return { AwaitingPerson {} }; }

    template <class Case> bool is() const { return std::holds_alternative<Case>(value); }
    template <class Case> const Case* getIf() const { return std::get_if<Case>(&value); }
};

/// Hands out secrets for filling logins. Refusals are decisions, never errors.
class CredentialBroker {
public:
    virtual ~CredentialBroker() = default;

    /// The answer for one fill attempt. Cannot fail.
    virtual CredentialDecision secret(const CredentialRequest& request) = 0;
    /// The credentials callers may ask to fill, never with a secret; empty unless the broker lists them.
    virtual std::vector<CredentialListing> listing();
};

/// Receives what the person does on the one device it is attached to.
class PersonRecorder {
public:
    virtual ~PersonRecorder() = default;

    /// One action the person performed. Cannot fail.
    virtual void record(const PersonAction& action) = 0;
};

/// A notice that a screen read of one device began or ended.
struct ScreenRead {
    /// The read has started.
    struct Began {
        static constexpr std::string_view caseName = "began";
    };
    /// The read has finished: with the snapshot it produced, or nullopt when it failed.
    struct Ended {
        static constexpr std::string_view caseName = "ended";
        std::optional<model::ElementSnapshot> _0;
    };
    /// Which end of the read a notice marks.
    struct Phase {
        std::variant<Began, Ended> value;

        static Phase began() { return { Began {} }; }
        static Phase ended(std::optional<model::ElementSnapshot> snapshot) { return { Ended { std::move(snapshot) } }; }

        template <class Case> bool is() const { return std::holds_alternative<Case>(value); }
        template <class Case> const Case* getIf() const { return std::get_if<Case>(&value); }
    };

    /// The device's read counter after this read was counted: 1 for its first read. Both notices of one read
    /// carry the same id; tree and picture reads share the counter.
    std::uint64_t id = 0;
    model::DeviceID device;
    /// The engine clock's reading when the notice was made.
    model::HostTime at;
    Phase phase;
};

} // namespace pexil::core
