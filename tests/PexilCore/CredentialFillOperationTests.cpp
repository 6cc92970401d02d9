// Filling a login field through the engine: a scripted phone shows a focused box, a scripted broker answers, and
// the tests watch what reaches the driver, what the fill answers and what the one audit record says.

#include "PexilCore/CoreEngine.h"

#include "CoreOperationsTesting.h"
#include "support/JSONTesting.h"
#include "support/ManualClock.h"
#include "support/ScriptedDriver.h"

#include "PexilPlatform/ICUSupport.h"

#include <gtest/gtest.h>

#include <unicode/utext.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace pexil::core {
namespace {

using namespace std::chrono_literals;
using model::ElementRole;
using model::PexilError;
using model::PexilErrorCode;

const std::string secretWord = "Tr0ub4dor&3";

ApprovalRequest approval(const std::string& id)
{
    return ApprovalRequest { .id = id,
        .actor = coretesting::key("vault"),
        .summary = "let Bot fill a login",
        .reason = "logins need a person",
        .expiresAt = platform::Date::fromTimeIntervalSinceReferenceDate(800000000) };
}

/// One answer of the scripted broker.
struct Reply {
    enum class Kind { secret, needsApproval, denied, awaitingPerson };
    Kind kind;
    /// The secret, the approval id or the refusal's reason.
    std::string text;
};

/// Answers fill requests from a script (the last reply repeats) and records every request. It keeps every secret
/// it hands out, as a broker with a cache would, so a test can tell whether the engine wiped the broker's own copy.
class ScriptedBroker final : public CredentialBroker {
public:
    explicit ScriptedBroker(std::vector<Reply> replies)
        : replies_(std::move(replies))
    {
    }

    CredentialDecision secret(const CredentialRequest& request) override
    {
        std::function<void()> asked;
        {
            std::lock_guard lock(mutex_);
            asked = whileAsked;
        }
        // What happens on the phone while the broker decides (a vault unlock, a person confirming).
        if (asked)
            asked();
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
        const Reply& reply = replies_[std::min(requests_.size(), replies_.size()) - 1];
        switch (reply.kind) {
        case Reply::Kind::secret: {
            auto secret = std::make_shared<model::SecretText>(reply.text);
            handed_.push_back(secret);
            return CredentialDecision::secret(std::move(secret));
        }
        case Reply::Kind::needsApproval:
            return CredentialDecision::needsApproval(approval(reply.text));
        case Reply::Kind::denied:
            return CredentialDecision::denied(reply.text);
        case Reply::Kind::awaitingPerson:
            break;
        }
        return CredentialDecision::awaitingPerson();
    }

    std::vector<CredentialRequest> requests() const
    {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    /// Whether every secret handed out reads empty now: wiped, not merely let go of by the engine.
    bool secretsWiped() const
    {
        std::lock_guard lock(mutex_);
        return std::ranges::all_of(handed_, [](const auto& secret) {
            return secret->withString([](const std::string& text) { return text.empty(); });
        });
    }
    std::vector<std::shared_ptr<model::SecretText>> secretsHanded() const
    {
        std::lock_guard lock(mutex_);
        return handed_;
    }
    std::vector<CredentialListing> listing() override
    {
        if (listingFails)
            throw std::runtime_error("the vault is not reachable");
        return { CredentialListing { .name = "example.com", .note = "bank", .field = CredentialField::password } };
    }

    /// Runs inside every request, before the answer.
    std::function<void()> whileAsked;
    std::atomic<bool> listingFails = false;

private:
    const std::vector<Reply> replies_;
    mutable std::mutex mutex_;
    std::vector<CredentialRequest> requests_;
    std::vector<std::shared_ptr<model::SecretText>> handed_;
};

/// A gate whose decision, approval answer and stop the test sets; records what it was asked.
class FillPolicy final : public PolicyGate {
public:
    PolicyDecision evaluate(const PolicyContext& context) override
    {
        std::lock_guard lock(mutex_);
        contexts.push_back(context);
        return decision;
    }
    bool awaitDecision(const ApprovalRequest& request) override
    {
        std::function<void()> deciding;
        {
            std::lock_guard lock(mutex_);
            awaited.push_back(request.id);
            deciding = whileDeciding;
        }
        if (deciding)
            deciding();
        std::lock_guard lock(mutex_);
        return approve;
    }
    bool stopped() const override { return isStopped; }

    std::mutex mutex_;
    PolicyDecision decision = PolicyDecision::allow();
    bool approve = true;
    bool isStopped = false;
    /// Runs while the person decides, before the answer.
    std::function<void()> whileDeciding;
    std::vector<PolicyContext> contexts;
    std::vector<std::string> awaited;
};

/// Builds every tree from a picture as `screen`, read as a vision tree of the mail app; counts its calls.
class PictureReader final : public VisionFallback {
public:
    explicit PictureReader(model::UIElement screen)
        : screen_(std::move(screen))
    {
    }
    model::ElementSnapshot tree(const driverkit::Screenshot& screenshot, const model::DeviceID&) override
    {
        ++trees;
        return model::ElementSnapshot("snap_picture_" + std::to_string(trees.load()), screenshot.capturedAt,
            model::TreeSource::vision, screenshot.display, "com.example.mail", screen_);
    }
    std::vector<model::UIElement> rank(
        std::string_view, const model::ElementSnapshot&, const std::optional<driverkit::Screenshot>&) override
    {
        return {};
    }

    std::atomic<int> trees = 0;

private:
    const model::UIElement screen_;
};

/// A login screen: the app's root holding one box, focused unless told otherwise.
model::UIElement loginScreen(ElementRole role, bool focused = true)
{
    model::UIElement box;
    box.id = "box";
    box.role = role;
    box.label = role == ElementRole::secureTextField ? "Password" : "Email";
    box.identifier = "login.box";
    box.isEnabled = true;
    box.isFocused = focused;
    box.isVisible = true;
    model::UIElement root;
    root.id = "root";
    root.role = ElementRole::application;
    root.label = "Mail";
    root.isVisible = true;
    root.children = { box };
    return root;
}

/// The same screen with the box showing `value`.
model::UIElement showing(model::UIElement screen, std::string value)
{
    screen.children[0].value = std::move(value);
    return screen;
}

class CredentialFillTest : public ::testing::Test {
protected:
    void build(std::shared_ptr<CredentialBroker> credentials, std::chrono::nanoseconds actionTimeout = 30s)
    {
        broker = std::dynamic_pointer_cast<ScriptedBroker>(credentials);
        if (engine)
            engine->shutdown();
        engine = std::make_shared<CoreEngine>(std::vector<std::shared_ptr<driverkit::DeviceDriver>> { driver }, clock,
            policy, log, std::make_shared<NoRedaction>(), vision, std::move(credentials), DeviceManagerOptions {},
            CoreOptions(
                actionTimeout, 1s, true, 100ms, 1s, 600000, 900000, 50, false, {}, 10s, 3s, 1800s, 8s, 120s, 25s));
    }
    void build(std::vector<Reply> replies, std::chrono::nanoseconds actionTimeout = 30s)
    {
        build(std::make_shared<ScriptedBroker>(std::move(replies)), actionTimeout);
    }

    /// Lets the phone `id` appear with `caps` and show `screen` in the mail app; returns its connected session.
    std::shared_ptr<testsupport::ScriptedSession> phone(const std::string& id, const model::UIElement& screen,
        model::Capabilities caps = testsupport::ScriptedSession::standardCapabilities())
    {
        driver->setSessionCapabilities(std::move(caps));
        device = coretesting::appearOn(*engine, *driver, id);
        auto session = std::dynamic_pointer_cast<testsupport::ScriptedSession>(device->connectedSession());
        session->setTree(screen, "com.example.mail");
        return session;
    }

    CredentialFill fill(const std::string& id, CredentialField field, std::int64_t waitMs = 60000)
    {
        return engine->fillCredential(model::DeviceID { id }, "example.com", field, std::nullopt, waitMs, bot);
    }
    PexilError failure(const std::string& id, CredentialField field, PexilErrorCode code, std::int64_t waitMs = 60000)
    {
        try {
            fill(id, field, waitMs);
        } catch (const PexilError& error) {
            EXPECT_EQ(error.code, code) << error.message;
            return error;
        }
        ADD_FAILURE() << "the fill did not fail";
        return {};
    }

    void TearDown() override
    {
        if (engine)
            engine->shutdown();
    }

    AuditRecord lastRecord() const
    {
        const auto records = log->records();
        if (records.empty()) {
            ADD_FAILURE() << "no audit record";
            return {};
        }
        return records.back();
    }
    std::size_t brokerAsked() const { return broker ? broker->requests().size() : 0; }

    std::shared_ptr<testsupport::ManualClock> clock = std::make_shared<testsupport::ManualClock>();
    std::shared_ptr<FillPolicy> policy = std::make_shared<FillPolicy>();
    std::shared_ptr<MemoryAuditLog> log = std::make_shared<MemoryAuditLog>(1000);
    std::shared_ptr<testsupport::ScriptedDriver> driver
        = std::make_shared<testsupport::ScriptedDriver>(model::DriverKind::iosSimulator);
    std::shared_ptr<CoreEngine> engine;
    std::shared_ptr<ScriptedBroker> broker;
    /// The picture fallback of the next engine built; none by default.
    std::shared_ptr<VisionFallback> vision;
    std::shared_ptr<ManagedDevice> device;
    const Actor bot = coretesting::key("Bot", { Scope::devicesRead, Scope::devicesControl, Scope::credentialsFill });
};

TEST_F(CredentialFillTest, TypesTheSecretIntoTheFocusedBoxAndChecksWhereItLanded)
{
    build({ { Reply::Kind::secret, secretWord } });
    struct Case {
        std::string name;
        /// What the box shows after typing `typed`; none makes the reading after typing fail.
        std::function<std::optional<std::string>(const std::string& typed)> shows;
        std::optional<FillCheck> check;
        std::string summaryEnd;
    };
    const std::vector<Case> cases {
        { "landed", [](const std::string& typed) { return typed; }, FillCheck::landed, ", checked: landed" },
        { "short", [](const std::string& typed) { return typed.substr(0, 3); }, FillCheck::notLanded,
            ", checked: notLanded" },
        { "unreadable", [](const std::string&) { return std::nullopt; }, std::nullopt, "" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto id = "sim-" + c.name;
        const auto screen = loginScreen(ElementRole::textField);
        const auto session = phone(id, screen);
        std::optional<std::string> typed;
        std::int64_t slotsInUse = -1;
        // The session keeps its handler, so the handler must not keep the session.
        session->setPerformHandler([&, session = session.get()](const driverkit::ResolvedAction& action) {
            typed = action.secret->withString([](const std::string& text) { return text; });
            slotsInUse = device->gate().inUse();
            if (const auto shown = c.shows(*typed))
                session->setTree(showing(screen, *shown), "com.example.mail");
            else
                session->setFailure(testsupport::ScriptedSession::Operation::elements,
                    PexilError(PexilErrorCode::internalError, "tree gone", false, std::nullopt));
            return driverkit::DriverActionResult { clock->now(), std::nullopt, std::nullopt };
        });

        EXPECT_EQ(
            fill(id, CredentialField::username), (CredentialFill { .result = FillResult::filled, .check = c.check }));

        // The driver got an empty text with the secret beside it, typed while the device's slot was held.
        const auto performed = session->calls().performed;
        ASSERT_EQ(performed.size(), 1u);
        EXPECT_EQ(performed[0].action, model::Action::typeText("", std::nullopt, false, false));
        EXPECT_EQ(performed[0].watcher, driverkit::ScreenWatcher::driver);
        EXPECT_EQ(typed, secretWord);
        EXPECT_EQ(slotsInUse, 1);
        EXPECT_EQ(device->gate().inUse(), 0);
        // Afterwards no copy of the secret is readable or held.
        EXPECT_EQ(performed[0].secret->withString([](const std::string& text) { return text; }), "");
        EXPECT_TRUE(broker->secretsWiped());

        const auto record = lastRecord();
        EXPECT_EQ(record.operation, OperationID::fillCredential);
        EXPECT_EQ(record.outcome, "completed");
        EXPECT_EQ(record.summary, "credential filled for site example.com on device " + id + " by Bot" + c.summaryEnd);
        EXPECT_TRUE(record.gate.has_value());
        EXPECT_EQ(record.approvalID, std::nullopt);
        EXPECT_EQ(testsupport::encode(record).find(secretWord), std::string::npos);
    }

    // What the broker was told of the screen.
    const auto request = broker->requests().front();
    EXPECT_EQ(request.actor, bot);
    EXPECT_EQ(request.deviceID, model::DeviceID { "sim-landed" });
    EXPECT_EQ(request.site, "example.com");
    EXPECT_EQ(request.field, CredentialField::username);
    EXPECT_EQ(request.foregroundAppID, "com.example.mail");
    EXPECT_EQ(request.foregroundAppConfidence, 1.0);
    ASSERT_TRUE(request.focusedElement.has_value());
    EXPECT_EQ(request.focusedElement->label, "Email");
    EXPECT_EQ(request.treeSource, model::TreeSource::accessibility);
    EXPECT_EQ(request.approvalID, std::nullopt);
}

TEST_F(CredentialFillTest, TheFocusedBoxMustFitTheField)
{
    build({ { Reply::Kind::secret, "1234" } });
    struct Case {
        std::string id;
        CredentialField field;
        model::UIElement screen;
        /// The refusal; none when the fill goes ahead.
        std::optional<std::string> refusal;
    };
    const std::vector<Case> cases {
        { "sim-a", CredentialField::password, loginScreen(ElementRole::textField),
            "the focused element is not a password box" },
        { "sim-b", CredentialField::username, loginScreen(ElementRole::secureTextField),
            "the focused element is not a text box" },
        { "sim-c", CredentialField::oneTimeCode, loginScreen(ElementRole::textField, false),
            "the focused element is not a text box" },
        { "sim-d", CredentialField::password, loginScreen(ElementRole::secureTextField, false),
            "the focused element is not a password box" },
        { "sim-e", CredentialField::username, loginScreen(ElementRole::searchField), std::nullopt },
        { "sim-f", CredentialField::oneTimeCode, loginScreen(ElementRole::textField), std::nullopt },
        { "sim-g", CredentialField::password, loginScreen(ElementRole::secureTextField), std::nullopt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        const auto session = phone(c.id, c.screen);
        const auto asked = brokerAsked();
        const auto policyAsked = policy->contexts.size();

        const auto result = fill(c.id, c.field);
        const auto record = lastRecord();
        const auto start = "fill the " + std::string(rawValue(c.field)) + " for site example.com";
        if (c.refusal) {
            EXPECT_EQ(result,
                (CredentialFill { .result = FillResult::denied, .reason = *c.refusal + "; tap the right box first" }));
            EXPECT_EQ(record.outcome, "denied");
            EXPECT_EQ(record.summary, start + ": " + *c.refusal);
            // Neither the policy nor the broker is bothered, and nothing is typed.
            EXPECT_EQ(brokerAsked(), asked);
            EXPECT_EQ(policy->contexts.size(), policyAsked);
            EXPECT_TRUE(session->calls().performed.empty());
        } else {
            EXPECT_EQ(result.result, FillResult::filled);
            EXPECT_EQ(record.outcome, "completed");
            EXPECT_EQ(session->calls().performed.size(), 1u);
        }
    }
}

TEST_F(CredentialFillTest, BrokerRefusalsTypeNothing)
{
    struct Case {
        Reply reply;
        CredentialFill result;
        std::string outcome;
        std::string summaryEnd;
    };
    const std::vector<Case> cases {
        { { Reply::Kind::denied, "the vault is locked" },
            { .result = FillResult::denied, .reason = "the vault is locked" }, "denied", ": the vault is locked" },
        { { Reply::Kind::awaitingPerson, "" }, { .result = FillResult::awaitingPerson }, "completed",
            ": handed to the person" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.outcome);
        build({ c.reply });
        const auto session = phone("sim-" + c.outcome, loginScreen(ElementRole::secureTextField));

        EXPECT_EQ(fill("sim-" + c.outcome, CredentialField::password), c.result);
        EXPECT_TRUE(session->calls().performed.empty());
        const auto record = lastRecord();
        EXPECT_EQ(record.outcome, c.outcome);
        EXPECT_EQ(record.summary, "fill the password for site example.com" + c.summaryEnd);
        EXPECT_TRUE(record.gate.has_value());
    }
}

TEST_F(CredentialFillTest, AnApprovedFillAsksTheBrokerAgainWithTheApprovalsID)
{
    build({ { Reply::Kind::needsApproval, "apr_7" }, { Reply::Kind::secret, secretWord } });
    const auto session = phone("sim-1", loginScreen(ElementRole::secureTextField));

    EXPECT_EQ(fill("sim-1", CredentialField::password).result, FillResult::filled);

    const auto requests = broker->requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].approvalID, std::nullopt);
    EXPECT_EQ(requests[1].approvalID, "apr_7");
    EXPECT_EQ(policy->awaited, std::vector<std::string> { "apr_7" });
    EXPECT_EQ(session->calls().performed.size(), 1u);
    const auto record = lastRecord();
    EXPECT_EQ(record.outcome, "completed");
    EXPECT_EQ(record.approvalID, "apr_7");
    EXPECT_EQ(device->gate().inUse(), 0);
}

TEST_F(CredentialFillTest, ASecondApprovalRequestEndsTheFillDenied)
{
    build({ { Reply::Kind::needsApproval, "apr_1" }, { Reply::Kind::needsApproval, "apr_2" } });
    const auto session = phone("sim-1", loginScreen(ElementRole::secureTextField));

    EXPECT_EQ(fill("sim-1", CredentialField::password),
        (CredentialFill { .result = FillResult::denied, .reason = "Pexil asked the person twice for one fill" }));

    EXPECT_EQ(brokerAsked(), 2u);
    EXPECT_EQ(policy->awaited, std::vector<std::string> { "apr_1" });
    EXPECT_TRUE(session->calls().performed.empty());
    const auto record = lastRecord();
    EXPECT_EQ(record.outcome, "denied");
    EXPECT_EQ(record.summary, "fill the password for site example.com");
    EXPECT_EQ(record.approvalID, "apr_1");
}

TEST_F(CredentialFillTest, ABrokerApprovalWithoutAYesEndsTheFill)
{
    struct Case {
        std::string id;
        std::int64_t waitMs;
        bool approve;
        PexilErrorCode code;
        std::string outcome;
        std::vector<std::string> awaited;
    };
    const std::vector<Case> cases {
        // A wait of 0 ms does not even ask for the person's answer.
        { "sim-zero", 0, true, PexilErrorCode::approvalRequired, "failed:APPROVAL_REQUIRED", {} },
        { "sim-no", 60000, false, PexilErrorCode::approvalDenied, "denied", { "apr_3" } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        policy->approve = c.approve;
        policy->awaited.clear();
        build({ { Reply::Kind::needsApproval, "apr_3" }, { Reply::Kind::secret, secretWord } });
        const auto session = phone(c.id, loginScreen(ElementRole::secureTextField));

        failure(c.id, CredentialField::password, c.code, c.waitMs);
        EXPECT_EQ(brokerAsked(), 1u);
        EXPECT_EQ(policy->awaited, c.awaited);
        EXPECT_TRUE(session->calls().performed.empty());
        const auto record = lastRecord();
        EXPECT_EQ(record.outcome, c.outcome);
        EXPECT_EQ(record.approvalID, "apr_3");
        EXPECT_EQ(device->gate().inUse(), 0);
    }
}

TEST_F(CredentialFillTest, ThePolicyIsAskedBeforeTheBrokerAndNeverWaitedFor)
{
    struct Case {
        std::string id;
        PolicyDecision decision;
        PexilErrorCode code;
        std::string outcome;
        std::optional<std::string> approvalID;
    };
    const std::vector<Case> cases {
        { "sim-deny",
            PolicyDecision::deny(PexilError(PexilErrorCode::policyDenied, "not on this phone", false, std::nullopt)),
            PexilErrorCode::policyDenied, "denied", std::nullopt },
        { "sim-ask", PolicyDecision::requireApproval(approval("apr_p")), PexilErrorCode::approvalRequired,
            "failed:APPROVAL_REQUIRED", "apr_p" },
    };
    build({ { Reply::Kind::secret, secretWord } });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        policy->decision = c.decision;
        policy->contexts.clear();
        const auto session = phone(c.id, loginScreen(ElementRole::secureTextField));

        // The caller's long approval wait does not make the fill wait for the policy's approval.
        failure(c.id, CredentialField::password, c.code, 60000);
        EXPECT_TRUE(policy->awaited.empty());
        EXPECT_EQ(brokerAsked(), 0u);
        EXPECT_TRUE(session->calls().performed.empty());
        const auto record = lastRecord();
        EXPECT_EQ(record.outcome, c.outcome);
        EXPECT_EQ(record.approvalID, c.approvalID);

        ASSERT_EQ(policy->contexts.size(), 1u);
        const auto& context = policy->contexts[0];
        EXPECT_EQ(context.operation, OperationID::fillCredential);
        EXPECT_EQ(context.deviceID, model::DeviceID { c.id });
        EXPECT_EQ(context.summary, "fill the password for example.com on Scripted " + c.id);
        EXPECT_EQ(context.targetLabel, "Password");
        EXPECT_EQ(context.action, std::nullopt);
        EXPECT_EQ(context.foregroundAppID, "com.example.mail");
    }
}

TEST_F(CredentialFillTest, DevicesThatCannotTypeTheSecretSafelyNeverReceiveIt)
{
    struct Case {
        std::string id;
        std::function<void(model::Capabilities&)> limit;
        std::string secret;
        /// The refusal; none when the secret is typed.
        std::optional<std::string> message;
        bool brokerAsked;
    };
    const std::vector<Case> cases {
        { "sim-insecure", [](model::Capabilities& caps) { caps.text.secureEntry = false; }, secretWord,
            "this device cannot type a secret securely; hand the login to the person", false },
        { "sim-notyping", [](model::Capabilities& caps) { caps.actions.erase(model::ActionKind::typeText); },
            secretWord, "this device cannot type a secret securely; hand the login to the person", false },
        { "sim-pasteboard",
            [](model::Capabilities& caps) { caps.text.strategies = { model::TextStrategy::pasteboard }; }, secretWord,
            "this device has no secure way to type a secret; hand the login to the person", true },
        { "sim-accent", [](model::Capabilities& caps) { caps.text.unicode = false; }, "p\u00e4ssword",
            "this device cannot type every character of the secret; hand the login to the person", true },
        { "sim-ascii", [](model::Capabilities& caps) { caps.text.unicode = false; }, "ab\r\ncd~", std::nullopt, true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        build({ { Reply::Kind::secret, c.secret } });
        auto caps = testsupport::ScriptedSession::standardCapabilities();
        c.limit(caps);
        const auto session = phone(c.id, loginScreen(ElementRole::secureTextField), caps);

        if (c.message) {
            const auto error = failure(c.id, CredentialField::password, PexilErrorCode::capabilityUnsupported);
            EXPECT_EQ(error.message, *c.message);
            EXPECT_FALSE(error.retryable);
            EXPECT_TRUE(session->calls().performed.empty());
            EXPECT_EQ(lastRecord().outcome, "failed:CAPABILITY_UNSUPPORTED");
        } else {
            EXPECT_EQ(fill(c.id, CredentialField::password).result, FillResult::filled);
            EXPECT_EQ(session->calls().performed.size(), 1u);
        }
        EXPECT_EQ(brokerAsked(), c.brokerAsked ? 1u : 0u);
        EXPECT_TRUE(broker->secretsWiped());
    }
}

TEST_F(CredentialFillTest, ADeviceWithoutATreeIsReadFromAPictureOrNotAtAll)
{
    auto caps = testsupport::ScriptedSession::standardCapabilities();
    caps.tree = std::nullopt;

    // Without a picture fallback there is no focused box to type into.
    build({ { Reply::Kind::secret, secretWord } });
    const auto blind = phone("sim-blind", loginScreen(ElementRole::textField), caps);
    EXPECT_EQ(fill("sim-blind", CredentialField::username),
        (CredentialFill { .result = FillResult::denied,
            .reason = "the focused element is not a text box; tap the right box first" }));
    EXPECT_TRUE(blind->calls().elementReads.empty());
    EXPECT_TRUE(policy->contexts.empty());
    EXPECT_EQ(brokerAsked(), 0u);

    // With one, the box comes from the picture: typed, but a picture cannot tell whether the text landed.
    const auto reader = std::make_shared<PictureReader>(loginScreen(ElementRole::textField));
    vision = reader;
    build({ { Reply::Kind::secret, secretWord } });
    const auto seen = phone("sim-seen", loginScreen(ElementRole::textField), caps);
    seen->setPicture(driverkit::ImageFormat::png, model::Size { 4, 8 }, platform::Bytes { 1, 2, 3 });

    EXPECT_EQ(fill("sim-seen", CredentialField::username), (CredentialFill { .result = FillResult::filled }));
    // Read before the broker is asked, again before typing, and once more to check where the text landed.
    EXPECT_EQ(reader->trees, 3);
    EXPECT_EQ(seen->calls().performed.size(), 1u);
    const auto request = broker->requests().at(0);
    EXPECT_EQ(request.treeSource, model::TreeSource::vision);
    EXPECT_EQ(request.foregroundAppID, "com.example.mail");
    EXPECT_EQ(request.foregroundAppConfidence, device->foreground().confidence);
    EXPECT_EQ(lastRecord().summary, "credential filled for site example.com on device sim-seen by Bot");
}

TEST_F(CredentialFillTest, TheDeviceSlotBoundsTheFillAndIsFreedOnEveryWayOut)
{
    // With no time for an action the fill gets the slot only when it is free, and then finds its deadline gone.
    build({ { Reply::Kind::secret, secretWord } }, 0s);
    const auto session = phone("sim-1", loginScreen(ElementRole::secureTextField));

    device->gate().acquire(1, std::nullopt);
    const auto busy = failure("sim-1", CredentialField::password, PexilErrorCode::timeout);
    EXPECT_EQ(busy.message, "the device is busy with another action");
    EXPECT_EQ(brokerAsked(), 0u);
    auto record = lastRecord();
    EXPECT_EQ(record.outcome, "failed:TIMEOUT");
    ASSERT_TRUE(record.gate.has_value());
    EXPECT_EQ(record.gate->heldMs, 0);
    device->gate().release(1);

    const auto late = failure("sim-1", CredentialField::password, PexilErrorCode::timeout);
    EXPECT_EQ(late.message, "the action's deadline passed before the device acted");
    EXPECT_TRUE(late.retryable);
    EXPECT_EQ(late.details, (std::map<std::string, std::string> { { "delivery", "notSent" } }));
    EXPECT_TRUE(session->calls().performed.empty());
    EXPECT_TRUE(broker->secretsWiped());
    EXPECT_EQ(device->gate().inUse(), 0);
    EXPECT_TRUE(lastRecord().gate.has_value());
}

TEST_F(CredentialFillTest, AFailedTypingWipesTheSecretAndFreesTheSlot)
{
    build({ { Reply::Kind::secret, secretWord } });
    const auto session = phone("sim-1", loginScreen(ElementRole::secureTextField));
    session->setPerformHandler([](const driverkit::ResolvedAction&) -> driverkit::DriverActionResult {
        throw PexilError(PexilErrorCode::deviceDisconnected, "the cable came out", true, std::nullopt);
    });

    const auto error = failure("sim-1", CredentialField::password, PexilErrorCode::deviceDisconnected);
    EXPECT_EQ(error.message.find(secretWord), std::string::npos);
    const auto performed = session->calls().performed;
    ASSERT_EQ(performed.size(), 1u);
    EXPECT_EQ(performed[0].secret->withString([](const std::string& text) { return text; }), "");
    EXPECT_TRUE(broker->secretsWiped());
    EXPECT_EQ(device->gate().inUse(), 0);
    const auto record = lastRecord();
    EXPECT_EQ(record.outcome, "failed:DEVICE_DISCONNECTED");
    EXPECT_EQ(record.summary, "fill the password for site example.com");
    EXPECT_TRUE(record.gate.has_value());
}

TEST_F(CredentialFillTest, WithoutABrokerEveryFillIsDenied)
{
    build(std::shared_ptr<CredentialBroker>());
    const auto session = phone("sim-1", loginScreen(ElementRole::secureTextField));

    EXPECT_EQ(fill("sim-1", CredentialField::password),
        (CredentialFill { .result = FillResult::denied, .reason = "no password bridge is set up" }));
    EXPECT_TRUE(session->calls().performed.empty());
    const auto record = lastRecord();
    EXPECT_EQ(record.outcome, "denied");
    EXPECT_EQ(record.summary, "fill the password for site example.com: no password bridge is set up");
    EXPECT_TRUE(engine->credentialListing().empty());
}

TEST_F(CredentialFillTest, AnUnknownOrStoppedDeviceIsRefusedBeforeTheBroker)
{
    build({ { Reply::Kind::secret, secretWord } });
    phone("sim-1", loginScreen(ElementRole::secureTextField));

    const auto missing = failure("sim-404", CredentialField::password, PexilErrorCode::deviceNotFound);
    EXPECT_EQ(missing.message, "no device sim-404 is attached");
    EXPECT_EQ(lastRecord().outcome, "failed:DEVICE_NOT_FOUND");

    policy->isStopped = true;
    failure("sim-1", CredentialField::password, PexilErrorCode::stopped);
    EXPECT_EQ(lastRecord().outcome, "failed:STOPPED");
    EXPECT_EQ(brokerAsked(), 0u);
}

TEST_F(CredentialFillTest, TheBrokersOwnSecretIsTypedAndWipedAndCountingItLeavesNoCopy)
{
    build({ { Reply::Kind::secret, secretWord } });
    // The box shows no value before or after, so the landing check counts no text but the secret's.
    const auto session = phone("sim-1", loginScreen(ElementRole::secureTextField));

    EXPECT_EQ(fill("sim-1", CredentialField::password).result, FillResult::filled);

    // The driver got the very object the broker handed out, and that object reads empty now.
    const auto handed = broker->secretsHanded();
    ASSERT_EQ(handed.size(), 1u);
    ASSERT_EQ(session->calls().performed.size(), 1u);
    EXPECT_EQ(session->calls().performed[0].secret, handed[0]);
    EXPECT_TRUE(broker->secretsWiped());

    // The characters were counted on this thread; its break iterator holds no text of the secret afterwards.
    UErrorCode status = U_ZERO_ERROR;
    UText* kept = platform::icusupport::characterBreakIterator().getUText(nullptr, status);
    ASSERT_TRUE(U_SUCCESS(status));
    EXPECT_EQ(utext_nativeLength(kept), 0);
    utext_close(kept);
}

TEST_F(CredentialFillTest, ASecretIsTypedOnlyIntoTheBoxAndAppItWasAskedFor)
{
    build({ { Reply::Kind::secret, secretWord } });
    model::UIElement chat = loginScreen(ElementRole::textField);
    chat.label = "Chat";
    chat.children[0].label = "Message";
    chat.children[0].identifier = "chat.message";
    model::UIElement otherBox = loginScreen(ElementRole::secureTextField);
    otherBox.children[0].label = "New password";
    otherBox.children[0].identifier = "signup.password";
    model::UIElement moved = loginScreen(ElementRole::secureTextField);
    moved.children[0].frame = model::Rect { model::Point { 10, 300 }, model::Size { 200, 40 } };
    struct Case {
        std::string id;
        /// What the phone shows once the broker has answered, and in which app; none leaves the screen alone.
        std::optional<std::pair<model::UIElement, std::string>> then;
        bool typed;
    };
    const std::vector<Case> cases {
        { "sim-chat", std::pair { chat, std::string("com.example.chat") }, false },
        { "sim-other-box", std::pair { otherBox, std::string("com.example.mail") }, false },
        { "sim-moved", std::pair { moved, std::string("com.example.mail") }, false },
        { "sim-other-app", std::pair { loginScreen(ElementRole::secureTextField), std::string("com.example.bank") },
            false },
        { "sim-unfocused",
            std::pair { loginScreen(ElementRole::secureTextField, false), std::string("com.example.mail") }, false },
        { "sim-same", std::nullopt, true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        const auto session = phone(c.id, loginScreen(ElementRole::secureTextField));
        broker->whileAsked = [&, session = session.get()] {
            if (c.then)
                session->setTree(c.then->first, c.then->second);
        };

        const auto result = fill(c.id, CredentialField::password);
        broker->whileAsked = nullptr;
        EXPECT_TRUE(broker->secretsWiped());
        if (c.typed) {
            EXPECT_EQ(result.result, FillResult::filled);
            EXPECT_EQ(session->calls().performed.size(), 1u);
            continue;
        }
        EXPECT_EQ(result,
            (CredentialFill { .result = FillResult::denied,
                .reason = "the focus moved while the password bridge answered; nothing was typed, try again" }));
        EXPECT_TRUE(session->calls().performed.empty());
        const auto record = lastRecord();
        EXPECT_EQ(record.outcome, "denied");
        EXPECT_EQ(record.summary,
            "fill the password for site example.com: the focus moved while the password bridge answered");
        EXPECT_EQ(device->gate().inUse(), 0);
    }
}

TEST_F(CredentialFillTest, TheListingNeverFailsEvenWhenTheBrokerDoes)
{
    build({ { Reply::Kind::secret, secretWord } });
    EXPECT_EQ(engine->credentialListing().size(), 1u);
    broker->listingFails = true;
    EXPECT_TRUE(engine->credentialListing().empty());
}

TEST_F(CredentialFillTest, AFillNeedsBothScopesAndTheDevicesLease)
{
    build({ { Reply::Kind::secret, secretWord } });
    const auto session = phone("sim-1", loginScreen(ElementRole::secureTextField));
    phone("sim-2", loginScreen(ElementRole::secureTextField));
    const Actor other = coretesting::key("Other", { Scope::devicesRead, Scope::devicesControl });

    // Control alone does not let a caller fill a login.
    const Actor controller = coretesting::key("Controller", { Scope::devicesRead, Scope::devicesControl });
    try {
        engine->fillCredential(
            model::DeviceID { "sim-1" }, "example.com", CredentialField::password, std::nullopt, 0, controller);
        ADD_FAILURE() << "filled without the credential scope";
    } catch (const PexilError& error) {
        EXPECT_EQ(error.code, PexilErrorCode::forbidden);
    }
    EXPECT_EQ(lastRecord().outcome, "failed:FORBIDDEN");

    // A device another caller holds, and a token of a lease that covers another device.
    const auto held
        = engine->createLease(LeaseRequest { .deviceIDs = std::vector { model::DeviceID { "sim-1" } } }, other);
    failure("sim-1", CredentialField::password, PexilErrorCode::deviceLeased);
    const auto elsewhere
        = engine->createLease(LeaseRequest { .deviceIDs = std::vector { model::DeviceID { "sim-2" } } }, other);
    engine->releaseLease(held.token, other);
    try {
        engine->fillCredential(
            model::DeviceID { "sim-1" }, "example.com", CredentialField::password, elsewhere.token, 0, bot);
        ADD_FAILURE() << "filled with a token that does not cover the device";
    } catch (const PexilError& error) {
        EXPECT_EQ(error.code, PexilErrorCode::invalidRequest);
    }
    EXPECT_EQ(brokerAsked(), 0u);
    EXPECT_TRUE(session->calls().performed.empty());
}

TEST_F(CredentialFillTest, ALeaseOrAStopThatComesDuringTheApprovalWaitEndsTheFill)
{
    const Actor other = coretesting::key("Other", { Scope::devicesRead, Scope::devicesControl });
    struct Case {
        std::string id;
        /// What happens while the person decides.
        std::function<void()> meanwhile;
        PexilErrorCode code;
    };
    const std::vector<Case> cases {
        // The fill's own implicit lease runs out while the person decides, and someone else claims the phone.
        { "sim-claimed",
            [&] {
                clock->advance(31s);
                engine->createLease(
                    LeaseRequest { .deviceIDs = std::vector { model::DeviceID { "sim-claimed" } } }, other);
            },
            PexilErrorCode::deviceLeased },
        { "sim-stopped", [&] { engine->stopEverything(coretesting::key("Person")); }, PexilErrorCode::stopped },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        build({ { Reply::Kind::needsApproval, "apr_9" }, { Reply::Kind::secret, secretWord } });
        const auto session = phone(c.id, loginScreen(ElementRole::secureTextField));
        policy->whileDeciding = c.meanwhile;

        failure(c.id, CredentialField::password, c.code);
        policy->whileDeciding = nullptr;
        EXPECT_EQ(brokerAsked(), 1u);
        EXPECT_TRUE(session->calls().performed.empty());
        EXPECT_EQ(device->gate().inUse(), 0);
    }
}

TEST_F(CredentialFillTest, AFillMarksTheLeaseInUseOnceAndClearsTheMarkOnce)
{
    build({ { Reply::Kind::secret, secretWord } });
    phone("sim-1", loginScreen(ElementRole::secureTextField));
    // A client app's lease goes to another caller after 60 s without use, but never while a use is marked.
    const Actor app { .kind = ActorKind::clientGrant,
        .id = "app-1",
        .displayName = "Notes app",
        .scopes = { Scope::devicesRead, Scope::devicesControl, Scope::credentialsFill } };
    const Actor other = coretesting::key("Other", { Scope::devicesRead, Scope::devicesControl });
    const model::DeviceID sim { "sim-1" };
    const auto lease = engine->createLease(LeaseRequest { .deviceIDs = std::vector { sim } }, app);
    const auto claim
        = [&] { return engine->createLease(LeaseRequest { .deviceIDs = std::vector { sim }, .waitMs = 0 }, other); };

    // Another call of the app is under way for the whole test.
    engine->leaseManager()->noteUse(sim, app, true);
    EXPECT_EQ(engine->fillCredential(sim, "example.com", CredentialField::password, lease.token, 0, app).result,
        FillResult::filled);
    clock->advance(61s);
    EXPECT_THROW(claim(), PexilError) << "the fill cleared a mark it did not set";

    // The other call ends: nothing is marked any more, and the idle lease yields.
    engine->leaseManager()->noteUse(sim, app, false);
    clock->advance(61s);
    EXPECT_EQ(claim().holder, other) << "the fill left a mark behind";
}

TEST_F(CredentialFillTest, AStopWaitsForTypingUnderWayAndNoSecretIsTypedAfterIt)
{
    build({ { Reply::Kind::secret, secretWord } });
    const auto session = phone("sim-1", loginScreen(ElementRole::secureTextField));
    auto typing = std::make_shared<testsupport::ScriptedGate>();
    auto finish = std::make_shared<testsupport::ScriptedGate>();
    std::atomic<bool> stopReturned = false;
    std::atomic<bool> stopReturnedWhileTyping = false;
    session->setPerformHandler([&](const driverkit::ResolvedAction&) {
        typing->open();
        finish->wait();
        stopReturnedWhileTyping = stopReturned.load();
        return driverkit::DriverActionResult { clock->now(), std::nullopt, std::nullopt };
    });

    std::thread filling([&] { fill("sim-1", CredentialField::password); });
    typing->wait();
    std::thread stopping([&] {
        engine->stopEverything(coretesting::key("Person"));
        stopReturned = true;
    });
    // Give a stop that does not wait for the typing the chance to return first.
    const auto giveUp = std::chrono::steady_clock::now() + 200ms;
    while (!stopReturned && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::yield();
    finish->open();
    filling.join();
    stopping.join();
    EXPECT_FALSE(stopReturnedWhileTyping) << "the stop returned while a secret was being typed";

    // After the stop, nothing is typed.
    session->setPerformHandler(nullptr);
    failure("sim-1", CredentialField::password, PexilErrorCode::stopped);
    EXPECT_EQ(session->calls().performed.size(), 1u);
}

} // namespace
} // namespace pexil::core
