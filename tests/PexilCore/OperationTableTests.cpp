#include "PexilCore/ActionSummary.h"
#include "PexilCore/CoreEngine.h"

#include "support/ManualClock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace pexil::core {
namespace {

using namespace std::chrono_literals;
using model::Action;
using model::PexilError;
using model::PexilErrorCode;

/// A broker whose listing the test sets; it never hands out a secret.
class ListingBroker final : public CredentialBroker {
public:
    CredentialDecision secret(const CredentialRequest&) override { return CredentialDecision::denied("no"); }
    std::vector<CredentialListing> listing() override { return { { "Mail", "work", CredentialField::password } }; }
};

class OperationTableTest : public ::testing::Test {
protected:
    std::shared_ptr<CoreEngine> makeEngine(std::shared_ptr<CredentialBroker> credentials = nullptr)
    {
        return std::make_shared<CoreEngine>(std::vector<std::shared_ptr<driverkit::DeviceDriver>> {}, clock,
            std::make_shared<AllowAllPolicy>(), log, std::make_shared<NoRedaction>(), nullptr, std::move(credentials),
            DeviceManagerOptions {},
            CoreOptions(30s, 1s, true, 100ms, 1s, 600000, 900000, 50, true, {}, 10s, 3s, 1800s, 8s, 120s, 25s));
    }

    /// Expects `call` to fail with `code`, and returns the error.
    template <class F> static PexilError failure(F&& call, PexilErrorCode code)
    {
        try {
            call();
        } catch (const PexilError& error) {
            EXPECT_EQ(error.code, code) << error.message;
            return error;
        }
        ADD_FAILURE() << "expected a failure";
        return {};
    }

    std::shared_ptr<testsupport::ManualClock> clock = std::make_shared<testsupport::ManualClock>();
    std::shared_ptr<MemoryAuditLog> log = std::make_shared<MemoryAuditLog>(100);
    std::shared_ptr<CoreEngine> engine = makeEngine();
    const model::DeviceID device { "sim-1" };
};

TEST(ActionOperationTest, AppClipboardLocationAndPushActionsHaveTheirOwnOperation)
{
    const auto point = model::Target::point(model::Point { 0.5, 0.5 }, model::CoordinateSpace::normalized());
    const std::vector<std::pair<Action, OperationID>> cases {
        { Action::installApp("/tmp/App.ipa"), OperationID::installApp },
        { Action::uninstallApp(model::AppRef::bundleID("com.example")), OperationID::uninstallApp },
        { Action::setClipboard("hello"), OperationID::setClipboard },
        { Action::getClipboard(), OperationID::getClipboard },
        { Action::setLocation(model::GeoLocation { 52.5, 13.4 }), OperationID::setLocation },
        { Action::setLocation(std::nullopt), OperationID::clearLocation },
        { Action::tap(point, 1), OperationID::act },
        { Action::swipe(point, model::SwipeDirection::up, 0.5, model::Speed::fast), OperationID::act },
        { Action::typeText("hi", std::nullopt, false, false), OperationID::act },
        { Action::launchApp(model::AppRef::name("Mail"), {}), OperationID::act },
    };
    for (const auto& [action, operation] : cases)
        EXPECT_EQ(CoreEngine::operation(action), operation) << rawValue(action.kind());
}

TEST_F(OperationTableTest, UnauditedOperationsRefuseMissingScopesWithoutARecord)
{
    const Actor nobody { .kind = ActorKind::apiKey, .id = "k", .displayName = "Bot" };
    const auto refused = failure([&] { engine->storedScreenshot("shot_x", nobody); }, PexilErrorCode::forbidden);
    EXPECT_EQ(refused.message, "Bot may not getScreenshot: missing scope devices:read");
    // startJob checks the scopes of the operation the caller names.
    const auto job
        = failure([&] { engine->startJob(OperationID::installApp, device, nobody, [] { return platform::JSON(); }); },
            PexilErrorCode::forbidden);
    EXPECT_EQ(job.message, "Bot may not installApp: missing scope apps:manage, devices:control");
    EXPECT_TRUE(log->records().empty());
}

TEST_F(OperationTableTest, StoredScreenshotAnswersKeptPicturesAndNamesUnknownOnes)
{
    const auto reader
        = Actor { .kind = ActorKind::apiKey, .id = "k", .displayName = "Bot", .scopes = { Scope::devicesRead } };
    const auto kept = engine->screenshots()->store(
        driverkit::Screenshot { .id = "raw", .capturedAt = clock->now(), .data = { 1, 2, 3 } }, device);
    EXPECT_EQ(engine->storedScreenshot(kept.id, reader), kept);

    const auto unknown
        = failure([&] { engine->storedScreenshot("shot_gone", reader); }, PexilErrorCode::invalidRequest);
    EXPECT_EQ(unknown.message, "screenshot shot_gone is unknown or older than ten minutes");
    EXPECT_FALSE(unknown.retryable);
    EXPECT_TRUE(unknown.details.empty());
    EXPECT_TRUE(log->records().empty());
}

TEST_F(OperationTableTest, StartJobSubmitsForTheCallerUnlessStopped)
{
    const auto person = Actor::person("person", "Ann");
    auto events = engine->events()->subscribe();
    const auto job = engine->startJob(OperationID::act, device, person, [] {
        return platform::JSON { { "ok", true } };
    });
    EXPECT_TRUE(job.id.starts_with("job_"));
    EXPECT_EQ(job.status, JobStatus::pending);
    EXPECT_EQ(job.operation, OperationID::act);
    EXPECT_EQ(job.deviceID, device);
    EXPECT_EQ(job.owner, "person:person");
    const auto published = events.next();
    ASSERT_TRUE(published);
    EXPECT_EQ(published->payload, EngineEventPayload::job(job));
    while (const auto event = events.next())
        if (event->payload.get_if<EngineEventPayload::Job>()->_0.status == JobStatus::completed)
            break;
    const auto done = engine->jobs()->info(job.id);
    EXPECT_EQ(done->result,
        std::optional<platform::Bytes>(platform::Bytes { '{', '"', 'o', 'k', '"', ':', 't', 'r', 'u', 'e', '}' }));

    engine->stopEverything(person);
    const auto stopped
        = failure([&] { engine->startJob(OperationID::act, device, person, [] { return platform::JSON(); }); },
            PexilErrorCode::stopped);
    EXPECT_EQ(stopped.message, "stop-everything is on; the person has to resume before devices take new actions");
}

TEST_F(OperationTableTest, LeaseHolderAndCredentialListingNeedNoScopeAndLeaveNoRecord)
{
    EXPECT_EQ(engine->leaseHolder(device), std::nullopt);
    engine->yieldImplicitLease(device, Actor { .kind = ActorKind::clientGrant, .id = "g", .displayName = "App" });
    EXPECT_TRUE(engine->credentialListing().empty());
    EXPECT_EQ(makeEngine(std::make_shared<ListingBroker>())->credentialListing(),
        (std::vector<CredentialListing> { { "Mail", "work", CredentialField::password } }));
    EXPECT_TRUE(log->records().empty());
}

TEST_F(OperationTableTest, ScreenActingAndFillSlotsAreRecordedUnderTheirOperationAndSummary)
{
    // A caller without scopes is refused by the wrapper, which still records what the call is filed under.
    const Actor nobody { .kind = ActorKind::apiKey, .id = "k", .displayName = "Bot" };
    PexilCoreAPI& api = *engine;
    const auto point = model::Target::point(model::Point { 0.5, 0.5 }, model::CoordinateSpace::normalized());
    model::ElementQuery send;
    send.text = "Send";
    const auto inbox = WaitCondition::textVisible("Inbox", model::TextMatch::exact);
    struct Case {
        std::function<void()> call;
        OperationID operation;
        std::string summary;
    };
    const std::vector<Case> cases {
        { [&] { api.act(ActRequest { .deviceID = device, .action = Action::setLocation(std::nullopt) }, nobody); },
            OperationID::clearLocation, ActionSummary::describe(Action::setLocation(std::nullopt), std::nullopt) },
        { [&] { api.act(ActRequest { .deviceID = device, .action = Action::tap(point, 1) }, nobody); },
            OperationID::act, ActionSummary::describe(Action::tap(point, 1), std::nullopt) },
        { [&] { api.observe(device, ReturnSpec::nothing(), nobody); }, OperationID::observe, "observe the screen" },
        { [&] { api.screenshot(device, {}, nobody); }, OperationID::screenshot, "take a screenshot" },
        { [&] { api.elements(device, true, nobody); }, OperationID::getElements, "read the element tree" },
        { [&] { api.findElements(device, send, nobody); }, OperationID::findElements, "find text “Send”" },
        { [&] { api.waitFor(device, inbox, 1000, nobody); }, OperationID::waitFor,
            "wait for " + ActionSummary::describe(inbox) },
        { [&] { api.check(device, inbox, ReturnSpec::nothing(), nobody); }, OperationID::check,
            "check " + ActionSummary::describe(inbox) },
        { [&] { api.notifications(device, std::nullopt, std::nullopt, nobody); }, OperationID::listNotifications,
            "read observed notifications" },
        { [&] { api.fillCredential(device, "example.com", CredentialField::oneTimeCode, std::nullopt, 0, nobody); },
            OperationID::fillCredential, "fill the oneTimeCode for site example.com" },
        { [&] { api.systemBoxProbe(device, false, nobody); }, OperationID::observe, "look for a system box" },
        { [&] { api.screenApps(device, nobody); }, OperationID::observe, "look for other apps on the screen" },
    };
    for (const auto& [call, operation, summary] : cases) {
        const auto before = log->records().size();
        failure(call, PexilErrorCode::forbidden);
        const auto records = log->records();
        ASSERT_EQ(records.size(), before + 1) << summary;
        EXPECT_EQ(records.back().operation, operation) << summary;
        EXPECT_EQ(records.back().summary, summary);
        EXPECT_EQ(records.back().deviceID, std::optional(device)) << summary;
        EXPECT_EQ(records.back().outcome, "failed:FORBIDDEN") << summary;
    }
}

TEST_F(OperationTableTest, BatchSizeIsCheckedBeforeScopesAndBatchScopesWithoutARecord)
{
    const Actor nobody { .kind = ActorKind::apiKey, .id = "k", .displayName = "Bot" };
    const auto tap = Action::tap(model::Target::point(model::Point { 0.5, 0.5 }, model::CoordinateSpace::normalized()), 1);
    for (const std::size_t size : { std::size_t { 0 }, std::size_t { 51 } }) {
        const auto refused = failure(
            [&] { engine->actBatch(ActBatchRequest { .deviceID = device, .actions = std::vector(size, tap) }, nobody); },
            PexilErrorCode::invalidRequest);
        EXPECT_EQ(refused.message, "a batch holds 1 to 50 actions");
    }
    const auto forbidden = failure(
        [&] { engine->actBatch(ActBatchRequest { .deviceID = device, .actions = { tap } }, nobody); },
        PexilErrorCode::forbidden);
    EXPECT_EQ(forbidden.message, "Bot may not actBatch: missing scope devices:control");
    EXPECT_TRUE(log->records().empty()) << "the batch itself is never recorded";
}

TEST_F(OperationTableTest, EachActionOfABatchIsCheckedUnderItsOwnOperationAndTheFirstFailureEndsTheBatch)
{
    // May run batches but not install apps.
    const Actor controller { .kind = ActorKind::apiKey, .id = "k", .displayName = "Bot",
        .scopes = { Scope::devicesRead, Scope::devicesControl } };
    const auto tap = Action::tap(model::Target::point(model::Point { 0.5, 0.5 }, model::CoordinateSpace::normalized()), 1);
    const auto refused = failure(
        [&] {
            engine->actBatch(
                ActBatchRequest { .deviceID = device, .actions = { Action::installApp("/tmp/App.ipa"), tap } },
                controller);
        },
        PexilErrorCode::forbidden);
    EXPECT_EQ(refused.message, "Bot may not installApp: missing scope apps:manage");
    const auto records = log->records();
    ASSERT_EQ(records.size(), 1u) << "the tap after the refused install is never attempted";
    EXPECT_EQ(records[0].operation, OperationID::installApp);
}

TEST(BatchPauseTest, PausesAreCutToTenSecondsAndNeverNegative)
{
    const std::vector<std::pair<std::int64_t, std::chrono::milliseconds>> cases {
        { 60000, 10000ms }, { 10000, 10000ms }, { 250, 250ms }, { 0, 0ms }, { -5, 0ms } };
    for (const auto& [pauseMs, pause] : cases)
        EXPECT_EQ(CoreEngine::batchPause(pauseMs), pause) << pauseMs;
}

} // namespace
} // namespace pexil::core
