#include "PexilCore/CoreEngine.h"

#include "support/ManualClock.h"

#include <gtest/gtest.h>

#include <chrono>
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

} // namespace
} // namespace pexil::core
