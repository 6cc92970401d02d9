#include "PexilCore/CoreEngine.h"
#include "PexilCore/FillLanding.h"
#include "PexilCore/Observing/ScreenReader.h"
#include "PexilCore/TreeFillContextReader.h"
#include "PexilPlatform/Clock.h"
#include "PexilPlatform/SecretCounting.h"

#include <algorithm>
#include <exception>
#include <optional>
#include <utility>

namespace pexil::core {

namespace {

using Clock = platform::ContinuousClock;

/// What one turn of a fill answers: the fill is over, or the broker wants the person's approval first.
struct FillTurnAnswer {
    std::optional<CredentialFill> done;
    std::optional<ApprovalRequest> ask;
};

model::PexilError unsupported(std::string message)
{
    return model::PexilError(model::PexilErrorCode::capabilityUnsupported, std::move(message), false, std::nullopt);
}

/// A fresh reading of the visible elements, through the engine's one road to trees; none when the device has no
/// tree and the engine cannot build one from a picture.
std::optional<model::ElementSnapshot> readFillTree(
    const ScreenReader& reader, ManagedDevice& device, const model::Capabilities& caps, bool canSeePictures)
{
    if (!caps.tree && !canSeePictures)
        return std::nullopt;
    return reader.readTree(device, caps, true, false).snapshot;
}

/// The first element that both has the focus and shows on the screen.
std::optional<model::UIElement> focusedBox(const std::optional<model::ElementSnapshot>& snapshot)
{
    if (!snapshot)
        return std::nullopt;
    const auto* found
        = snapshot->root.first([](const model::UIElement& element) { return element.isFocused && element.isVisible; });
    return found ? std::optional(*found) : std::nullopt;
}

/// Whether the box focused now is the one a secret was asked for: the same role, place and names. Its value may
/// differ.
bool sameBox(const model::UIElement& asked, const model::UIElement& now)
{
    return asked.role == now.role && asked.frame == now.frame && asked.identifier == now.identifier
        && asked.label == now.label;
}

/// A password goes only into a secure field; names and codes only into plain text boxes.
bool boxFits(CredentialField field, model::ElementRole role)
{
    if (field == CredentialField::password)
        return role == model::ElementRole::secureTextField;
    return role == model::ElementRole::textField || role == model::ElementRole::searchField;
}

/// Whether every character can be typed without Unicode input: each one a single ASCII scalar or a CR LF pair,
/// which together means every byte is below 128.
bool plainTypable(const std::string& text)
{
    return std::ranges::all_of(text, [](char byte) { return static_cast<unsigned char>(byte) < 0x80; });
}

/// Checks that this device can type `secret` without handing it to the pasteboard or mangling it.
void checkTypable(const model::Capabilities& caps, const model::SecretText& secret)
{
    const auto& strategies = caps.text.strategies;
    if (std::ranges::none_of(strategies, [](model::TextStrategy s) { return s != model::TextStrategy::pasteboard; }))
        throw unsupported("this device has no secure way to type a secret; hand the login to the person");
    if (!caps.text.unicode && !secret.withString([](const std::string& text) { return plainTypable(text); }))
        throw unsupported("this device cannot type every character of the secret; hand the login to the person");
}

/// Wipes the secret on every way out of the scope that typed it.
struct WipeOnExit {
    model::SecretText& secret;
    ~WipeOnExit() { secret.wipe(); }
};

} // namespace

CredentialFill CoreEngine::runFill(const model::DeviceID& deviceID, const std::string& site, CredentialField field,
    const std::optional<std::string>& leaseToken, std::int64_t waitForApprovalMs, const Actor& actor, AuditDraft& draft)
{
    checkStopped();
    const auto device = deviceManager_->managed(deviceID);
    leaseManager_->authorize(deviceID, actor, leaseToken);

    if (!credentials_) {
        draft.outcome = "denied";
        draft.summary += ": no password bridge is set up";
        return CredentialFill { .result = FillResult::denied, .reason = "no password bridge is set up" };
    }

    const auto caps = device->capabilities();
    const auto info = device->info();
    if (!caps.actions.contains(model::ActionKind::typeText) || !caps.text.secureEntry)
        throw unsupported("this device cannot type a secret securely; hand the login to the person");

    const std::string fieldName(rawValue(field));
    const ScreenReader reader(*this);

    // One turn, run while the device's slot is held.
    const auto turn = [&](const std::optional<std::string>& approvalID) -> FillTurnAnswer {
        const auto snapshot = readFillTree(reader, *device, caps, vision_ != nullptr);
        const auto box = focusedBox(snapshot);
        if (!box || !boxFits(field, box->role)) {
            const std::string refusal = field == CredentialField::password ? "the focused element is not a password box"
                                                                           : "the focused element is not a text box";
            draft.outcome = "denied";
            draft.summary += ": " + refusal;
            return { .done
                = CredentialFill { .result = FillResult::denied, .reason = refusal + "; tap the right box first" } };
        }

        const auto front = device->foreground();
        const auto appID = snapshot && snapshot->foregroundAppID ? snapshot->foregroundAppID : front.appID;
        const double confidence
            = snapshot && snapshot->source == model::TreeSource::accessibility ? 1.0 : front.confidence;

        PolicyContext context { .actor = actor,
            .operation = OperationID::fillCredential,
            .deviceID = device->id(),
            .summary = "fill the " + fieldName + " for " + site + " on " + info.descriptor.name,
            .targetLabel = box->label,
            .foregroundAppID = appID,
            .foregroundAppConfidence = confidence };
        // A fill never waits for the policy's approval: the caller tries again once the person has answered.
        applyPolicy(context, 0, draft);

        const CredentialRequest request { .actor = actor,
            .deviceID = device->id(),
            .site = site,
            .field = field,
            .foregroundAppID = appID,
            .foregroundAppConfidence = confidence,
            .focusedElement = ScreenReader::scrubbed(*box),
            .treeSource = snapshot ? std::optional(snapshot->source) : std::nullopt,
            .browserHost = snapshot ? TreeFillContextReader::screen(*snapshot).browserHost : std::nullopt,
            .approvalID = approvalID };
        auto decision = credentials_->secret(request);
        if (const auto* denied = decision.getIf<CredentialDecision::Denied>()) {
            draft.outcome = "denied";
            draft.summary += ": " + denied->reason;
            return { .done = CredentialFill { .result = FillResult::denied, .reason = denied->reason } };
        }
        if (decision.is<CredentialDecision::AwaitingPerson>()) {
            draft.summary += ": handed to the person";
            return { .done = CredentialFill { .result = FillResult::awaitingPerson } };
        }
        if (const auto* asked = decision.getIf<CredentialDecision::NeedsApproval>())
            return { .ask = asked->_0 };

        // The broker's own secret goes to the driver, and that very object is wiped on every way out: a copy
        // would leave the broker's plaintext alive and double the copies while typing.
        const auto secret = std::get<CredentialDecision::Secret>(decision.value)._0;
        if (!secret)
            throw model::PexilError(model::PexilErrorCode::internalError,
                "the password bridge answered without a secret", false, std::nullopt);
        const WipeOnExit wipe { *secret };

        checkTypable(caps, *secret);

        // The broker may have taken a while (a vault to unlock, a person to confirm): whatever has the focus now
        // gets the secret, so look again and type only into the box and app the secret was asked for.
        const auto now = readFillTree(reader, *device, caps, vision_ != nullptr);
        const auto nowBox = focusedBox(now);
        const auto nowApp = now && now->foregroundAppID ? now->foregroundAppID : device->foreground().appID;
        if (!nowBox || !sameBox(*box, *nowBox) || nowApp != appID) {
            const std::string refusal = "the focus moved while the password bridge answered";
            draft.outcome = "denied";
            draft.summary += ": " + refusal;
            return { .done = CredentialFill {
                         .result = FillResult::denied, .reason = refusal + "; nothing was typed, try again" } };
        }

        {
            // From the check to the end of the typing a stop waits, so no secret is typed after a stop returned.
            const auto hold = holdUnlessStopped();
            const auto deadline = Clock::now() + options_.defaultActionTimeout;
            const auto remaining = deadline - Clock::now();
            if (remaining <= Clock::duration::zero())
                throw model::PexilError(model::PexilErrorCode::timeout,
                    "the action's deadline passed before the device acted", true, std::nullopt,
                    { { "delivery", "notSent" } });
            device->perform(driverkit::ResolvedAction(model::Action::typeText("", std::nullopt, false, false),
                clock_->now().advanced(remaining), secret, driverkit::ScreenWatcher::driver));
        }

        std::optional<FillCheck> check;
        std::optional<model::ElementSnapshot> after;
        try {
            after = readFillTree(reader, *device, caps, vision_ != nullptr);
        } catch (const model::PexilError&) {
            // The secret was typed; without a second reading the fill simply goes unchecked.
        }
        if (after) {
            const auto typed = secret->withString(
                [](const std::string& text) { return static_cast<std::int64_t>(platform::secretGraphemeCount(text)); });
            check = FillLanding::check(*box, *after, typed);
        }
        draft.summary
            = "credential filled for site " + site + " on device " + device->id().rawValue + " by " + actor.displayName;
        if (check)
            draft.summary += std::string(", checked: ") + std::string(rawValue(*check));
        return { .done = CredentialFill { .result = FillResult::filled, .check = check } };
    };

    std::optional<std::string> approvalID;
    for (int turnNumber = 1;; ++turnNumber) {
        const auto start = Clock::now();
        try {
            device->gate().acquire(1, options_.defaultActionTimeout);
        } catch (...) {
            draft.gate = adding(draft.gate, Clock::now() - start, Clock::duration::zero());
            throw;
        }
        const auto granted = Clock::now();
        std::optional<FillTurnAnswer> answer;
        std::exception_ptr failure;
        try {
            answer = turn(approvalID);
        } catch (...) {
            failure = std::current_exception();
        }
        device->gate().release(1);
        draft.gate = adding(draft.gate, granted - start, Clock::now() - granted);
        if (failure)
            std::rethrow_exception(failure);

        if (answer->done)
            return *answer->done;
        if (turnNumber > 1) {
            draft.outcome = "denied";
            return CredentialFill { .result = FillResult::denied,
                .reason = "Pexil asked the person twice for one fill" };
        }
        // The slot stays free while the person decides, so other actions on the device go on meanwhile.
        awaitApproval(*answer->ask, answer->ask->summary, waitForApprovalMs, draft);
        checkStopped();
        leaseManager_->authorize(deviceID, actor, leaseToken);
        approvalID = answer->ask->id;
    }
}

} // namespace pexil::core
