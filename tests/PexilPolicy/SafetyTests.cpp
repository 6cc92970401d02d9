#include "PexilPolicy/Redaction/RedactionRules.h"
#include "PexilPolicy/SafetyGate/SafetyGate.h"
#include "PexilPolicy/SpendGuard.h"
#include "PexilPolicy/StopSwitch.h"

#include "support/ErrorTesting.h"
#include "support/JSONTesting.h"
#include "support/ManualClock.h"
#include "support/Polling.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

namespace pexil::policy {
namespace {

using namespace std::chrono_literals;
using model::PexilErrorCode;

Actor agent(std::string task = "t1")
{
    Actor actor;
    actor.kind = ActorKind::agentTask;
    actor.id = "agent-" + task;
    actor.displayName = "Ann";
    actor.scopes = defaultGrantScopes();
    actor.policyProfile = "everyday";
    actor.taskID = std::move(task);
    return actor;
}

Actor key(bool admin, bool viaRelay)
{
    Actor actor = agent();
    actor.kind = ActorKind::apiKey;
    actor.id = "key";
    actor.taskID.reset();
    if (admin)
        actor.scopes.insert(Scope::admin);
    actor.viaRelay = viaRelay;
    return actor;
}

const Actor person = Actor::person("me", "Me", false);

class RecordingSink final : public AuditSink {
public:
    AuditEntry record(const AuditEvent& event) override
    {
        std::lock_guard lock(mutex);
        summaries.push_back(event.summary);
        return {};
    }
    std::vector<std::string> all()
    {
        std::lock_guard lock(mutex);
        return summaries;
    }
    std::mutex mutex;
    std::vector<std::string> summaries;
};

// ---- Stop switch

struct StopSwitchTest : ::testing::Test {
    std::shared_ptr<testsupport::ManualClock> clock = std::make_shared<testsupport::ManualClock>();
    std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
    std::shared_ptr<StopSwitch> stopSwitch = StopSwitch::create(clock, sink, 100ms);
};

TEST_F(StopSwitchTest, StoppingTwiceKeepsTheFirstStopAndRunsHandlersEachTime)
{
    auto changes = stopSwitch->changes();
    EXPECT_EQ(changes.next(), StopState {});
    std::atomic<int> runs = 0;
    stopSwitch->addHandler("core", [&](const Actor&) { ++runs; });
    const StopReport first = stopSwitch->stop(agent());
    EXPECT_EQ(first.state, (StopState { true, clock->wallNow(), "Ann" }));
    EXPECT_EQ(first.handlers, (std::map<std::string, StopHandlerOutcome> { { "core", StopHandlerOutcome::finished } }));
    clock->advance(5s);
    const StopReport second = stopSwitch->stop(person);
    EXPECT_EQ(second.state, first.state);
    EXPECT_EQ(runs.load(), 2);
    EXPECT_EQ(sink->all(), (std::vector<std::string> { "Stop everything", "Stop everything" }));
    EXPECT_EQ(changes.next(), first.state);
    stopSwitch->resume(person);
    EXPECT_EQ(changes.next(), StopState {}); // one notification for the two stops
}

TEST_F(StopSwitchTest, AHandlerThatNeverReturnsTimesOut)
{
    auto release = std::make_shared<std::promise<void>>();
    auto released = release->get_future().share();
    stopSwitch->addHandler("zeta", [released](const Actor&) { released.wait(); });
    stopSwitch->addHandler("alpha", [released](const Actor&) { released.wait(); });
    stopSwitch->addHandler("quick", [](const Actor&) {});
    const StopReport report = stopSwitch->stop(person);
    EXPECT_EQ(report.handlers.at("zeta"), StopHandlerOutcome::timedOut);
    EXPECT_EQ(report.handlers.at("quick"), StopHandlerOutcome::finished);
    EXPECT_EQ(sink->all().back(), "Stop everything (still finishing: alpha, zeta)");
    release->set_value();
}

TEST_F(StopSwitchTest, WhoMayResume)
{
    for (const Actor& refused : { key(true, true), key(false, false) }) {
        const auto error = testsupport::refusalOf([&] { stopSwitch->resume(refused); });
        EXPECT_EQ(error.code, PexilErrorCode::forbidden);
        EXPECT_EQ(error.message, "only the person, or an admin key on this Mac, can resume after stop everything");
    }
    std::atomic<int> resumed = 0;
    const auto handler = stopSwitch->addResumeHandler([&](const Actor&) { ++resumed; });
    EXPECT_EQ(stopSwitch->resume(person), StopState {});
    EXPECT_EQ(resumed.load(), 0);
    stopSwitch->stop(person);
    EXPECT_EQ(stopSwitch->resume(Actor::person("me", "Me", true)), StopState {});
    EXPECT_EQ(resumed.load(), 1);
    stopSwitch->removeHandler(handler);
    stopSwitch->stop(person);
    stopSwitch->resume(key(true, false));
    EXPECT_EQ(resumed.load(), 1);
    EXPECT_EQ(sink->all().back(), "Resume after stop everything");
}

TEST_F(StopSwitchTest, ASlowSubscriberReadsTheNewest16)
{
    auto changes = stopSwitch->changes();
    std::vector<platform::Date> stops;
    for (int i = 0; i < 10; ++i) {
        clock->advance(1s);
        stops.push_back(clock->wallNow());
        stopSwitch->stop(person);
        stopSwitch->resume(person);
    }
    // 21 values were offered (the first state and 20 changes); the newest 16 begin with the third stop.
    EXPECT_EQ(changes.next()->since, stops[2]);
    for (int i = 1; i < 16; ++i)
        changes.next();
    stopSwitch->stop(person);
    EXPECT_EQ(changes.next()->since, clock->wallNow());
}

TEST(StopState, JSON)
{
    EXPECT_EQ(testsupport::encode(StopState {}), R"({"stopped":false})");
    EXPECT_THROW(platform::decodeJSON<StopState>("{}"), platform::DecodingError);
}

// ---- Spend guard

TEST(SpendGuard, DailyCapAndTaskBudget)
{
    auto clock = std::make_shared<testsupport::ManualClock>();
    SpendGuard guard(clock, "Europe/Paris");
    const Actor ann = agent();
    guard.record(ann, *Decimal::parse("4.50"));
    EXPECT_NO_THROW(guard.authorize(ann, *Decimal::parse("0.50"), Decimal(5), std::nullopt));
    const auto error
        = testsupport::refusalOf([&] { guard.authorize(ann, *Decimal::parse("0.51"), Decimal(5), std::nullopt); });
    EXPECT_EQ(error.code, PexilErrorCode::budgetExceeded);
    EXPECT_EQ(error.message, "today's model spend cap of $5 for Ann would be passed");
    EXPECT_EQ(error.details,
        (std::map<std::string, std::string> { { "spentUsd", "4.5" }, { "capUsd", "5" }, { "estimateUsd", "0.51" } }));
    EXPECT_NO_THROW(guard.authorize(ann, Decimal(100), std::nullopt, std::nullopt));

    const auto budget
        = testsupport::refusalOf([&] { guard.authorize(ann, Decimal(1), std::nullopt, *Decimal::parse("5.2")); });
    EXPECT_EQ(budget.message, "the task's budget of $5.2 would be passed");
    EXPECT_EQ(budget.details.at("budgetUsd"), "5.2");
    Actor noTask = ann;
    noTask.taskID.reset();
    EXPECT_NO_THROW(guard.authorize(noTask, Decimal(1), std::nullopt, Decimal(0)));

    // Two actors on one task share its total, not their days.
    Actor other = agent();
    other.id = "agent-other";
    guard.record(other, Decimal(1));
    EXPECT_EQ(guard.spent("t1").text(), "5.5");
    EXPECT_EQ(guard.spentToday("agent-other").text(), "1");
    guard.record(noTask, Decimal(1));
    EXPECT_EQ(guard.spent("t1").text(), "5.5");
}

TEST(SpendGuard, DaysEndAtLocalMidnight)
{
    // 2024-01-01T00:00:00Z is 01:00 in Paris; 22:59 UTC is still the first day there, 23:00 UTC is the second.
    auto clock = std::make_shared<testsupport::ManualClock>();
    SpendGuard paris(clock, "Europe/Paris");
    SpendGuard utc(clock, "UTC");
    const Actor ann = agent();
    clock->advance(22h + 59min);
    paris.record(ann, Decimal(1));
    utc.record(ann, Decimal(1));
    clock->advance(1min);
    EXPECT_EQ(paris.spentToday(ann.id).text(), "0");
    EXPECT_EQ(utc.spentToday(ann.id).text(), "1");
    clock->advance(1h);
    EXPECT_EQ(utc.spentToday(ann.id).text(), "0");
}

// ---- Redaction

model::UIElement element(std::string id, model::ElementRole role, std::optional<std::string> label = std::nullopt,
    std::optional<std::string> value = std::nullopt)
{
    model::UIElement e;
    e.id = std::move(id);
    e.role = role;
    e.label = std::move(label);
    e.value = std::move(value);
    e.frame = model::Rect { { 0.1, 0.1 }, { 0.2, 0.2 } };
    e.isVisible = true;
    return e;
}

model::ElementSnapshot snapshotOf(model::UIElement root, std::optional<std::string> app = std::nullopt)
{
    model::ElementSnapshot snapshot;
    snapshot.foregroundAppID = std::move(app);
    snapshot.root = std::move(root);
    return snapshot;
}

const std::string card = "4111 1111 1111 1111";
const std::string dots = "\u2022\u2022\u2022\u2022";

TEST(RedactionRules, SecureDots)
{
    EXPECT_FALSE(RedactionRules::isSecureDots("\u2022\u2022"));
    EXPECT_TRUE(RedactionRules::isSecureDots("\u2022 \u2022 \u2022"));
    EXPECT_TRUE(RedactionRules::isSecureDots("***"));
    EXPECT_FALSE(RedactionRules::isSecureDots("\u2022\u2022a"));
}

TEST(RedactionRules, Plans)
{
    const RedactionRules rules { { "com.bank" }, true, true };
    EXPECT_EQ(rules.plan(std::nullopt, "com.bank", false, {}), (RedactionPlan { true, {} }));
    EXPECT_EQ(rules.plan(std::nullopt, std::nullopt, true, {}),
        (RedactionPlan { false, { { RedactionRules::defaultKeyboardArea, RedactionReason::keyboard } } }));

    model::UIElement root = element("root", model::ElementRole::application);
    root.children = {
        element("masked", model::ElementRole::button, "x"),
        element("secure", model::ElementRole::secureTextField, card),
        element("dots", model::ElementRole::text, "PIN: " + dots),
        element("two", model::ElementRole::text, "\u2022\u2022"),
        element("code", model::ElementRole::text, "123456", card),
        element("long", model::ElementRole::text, "1234567890"),
        element("kbd", model::ElementRole::keyboard),
    };
    root.children[0].appID = "com.bank";
    auto hiddenKeyboard = element("kbd2", model::ElementRole::keyboard);
    hiddenKeyboard.isVisible = false;
    root.children.push_back(hiddenKeyboard);
    const auto snapshot = snapshotOf(root, "com.bank");
    const RedactionPlan plan = rules.plan(snapshot, std::string("com.other"), true,
        { RecognizedText { dots, {} }, RecognizedText { "word " + dots, {} } });
    std::vector<RedactionReason> reasons;
    for (const auto& region : plan.regions)
        reasons.push_back(region.reason);
    EXPECT_EQ(reasons,
        (std::vector<RedactionReason> { RedactionReason::maskedApp, RedactionReason::secureField,
            RedactionReason::secureDots, RedactionReason::oneTimeCode, RedactionReason::secureDots,
            RedactionReason::keyboard }));
    EXPECT_EQ(platform::decodeJSON<RedactionPlan>(platform::JSON(plan).dump()), plan);
}

TEST(RedactionRules, TextMasking)
{
    RedactionRules rules { {}, true, false };
    const auto [masked, changed] = rules.redact("pay " + card + " now");
    EXPECT_EQ(masked, "pay " + dots + dots + dots + "1111 now");
    EXPECT_TRUE(changed);
    rules.maskOneTimeCodes = true;
    EXPECT_EQ(rules.redact("pay " + card + " now").first, "pay " + dots + dots + dots + dots + " now");
    EXPECT_EQ(rules.redact("code 1234567890").second, false);
    EXPECT_EQ((RedactionRules { {}, false, false }).redact(card), std::pair(card, false));
}

TEST(RedactionRules, SnapshotRedaction)
{
    const RedactionRules rules { { "com.bank" }, true, false };
    model::UIElement root = element("root", model::ElementRole::application);
    root.appID = "com.bank";
    root.children = { element("child", model::ElementRole::text, "secret") };
    const auto masked = rules.redact(snapshotOf(root), false);
    EXPECT_TRUE(masked.masked);
    EXPECT_TRUE(masked.snapshot.root.children.empty());
    EXPECT_EQ(masked.snapshot.root.label, std::string(RedactionRules::maskedAppLabel));

    model::UIElement keyboard = element("kbd", model::ElementRole::keyboard);
    keyboard.children = { element("key", model::ElementRole::keyboardKey, "a", "a") };
    model::UIElement plain = element("root", model::ElementRole::application);
    plain.children = { keyboard, element("field", model::ElementRole::secureTextField, "Password", "hunter2"),
        element("card", model::ElementRole::text, card) };
    const auto untouched = rules.redact(snapshotOf(plain), false);
    EXPECT_EQ(untouched.snapshot.root.children[0], keyboard);
    EXPECT_FALSE(untouched.snapshot.root.children[1].value);
    EXPECT_EQ(untouched.snapshot.root.children[2].label, dots + dots + dots + "1111");
    const auto typing = rules.redact(snapshotOf(plain), true);
    EXPECT_TRUE(typing.snapshot.root.children[0].children.empty());
    EXPECT_TRUE(typing.masked);
}

// ---- Safety gate

struct SafetyGateTest : ::testing::Test {
    std::shared_ptr<testsupport::ManualClock> clock = std::make_shared<testsupport::ManualClock>();
    std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();

    std::unique_ptr<SafetyGate> makeGate(bool auditSafetyChanges)
    {
        return std::make_unique<SafetyGate>(
            PolicyProfile::builtIn(), clock, sink, auditSafetyChanges, 300s, 100ms, AskSettings {}, "UTC");
    }

    static PolicyContext payTap()
    {
        PolicyContext context;
        context.actor = agent();
        context.operation = OperationID::act;
        context.deviceID = model::DeviceID { "ios:A" };
        context.action = model::Action::tap(
            model::Target::point({ 0.5, 0.5 }, model::CoordinateSpace { model::CoordinateSpace::Normalized {} }), 1);
        context.targetLabel = "Pay now";
        context.foregroundAppID = "com.apple.springboard";
        return context;
    }
};

TEST_F(SafetyGateTest, AnApprovedRequestLetsTheRepeatThroughOnceAndUsesItsGrant)
{
    const auto gate = makeGate(false);
    const PolicyDecision first = gate->evaluate(payTap());
    const auto* approval = first.getIf<PolicyDecision::RequireApproval>();
    ASSERT_TRUE(approval);
    auto waiting = std::async(std::launch::async, [&] { return gate->awaitDecision(approval->request); });
    testsupport::waitFor([&] { return gate->approvals()->waiterCount(approval->request.id) == 1; });
    gate->decide(approval->request.id, true, ApprovalRemember::once, person);
    EXPECT_TRUE(waiting.get());
    // The approved wait consumed its single grant: the next identical tap asks again.
    EXPECT_TRUE(gate->evaluate(payTap()).is<PolicyDecision::RequireApproval>());
}

TEST_F(SafetyGateTest, AnAllowUsesUpTheSingleGrantItRelied)
{
    const auto gate = makeGate(false);
    const auto request = gate->evaluate(payTap()).getIf<PolicyDecision::RequireApproval>()->request;
    gate->decide(request.id, true, ApprovalRemember::once, person);
    EXPECT_EQ(gate->approvals()->currentGrants().size(), 1u);
    EXPECT_TRUE(gate->evaluate(payTap()).is<PolicyDecision::Allow>());
    EXPECT_TRUE(gate->approvals()->currentGrants().empty());
    // A denial consumes nothing.
    const auto again = gate->evaluate(payTap()).getIf<PolicyDecision::RequireApproval>()->request;
    gate->decide(again.id, false, ApprovalRemember::once, person);
    EXPECT_EQ(gate->awaitDecision(again, std::nullopt), ApprovalState::denied);
    EXPECT_FALSE(gate->awaitDecision(again));
}

TEST_F(SafetyGateTest, StopIsDecidedByThePolicy)
{
    const auto gate = makeGate(false);
    gate->stopSwitch()->stop(person);
    EXPECT_TRUE(gate->stopped());
    const PolicyDecision decision = gate->evaluate(payTap());
    const auto* deny = decision.getIf<PolicyDecision::Deny>();
    ASSERT_TRUE(deny);
    EXPECT_EQ(deny->error.code, PexilErrorCode::stopped);
    gate->stopSwitch()->resume(person);
    EXPECT_TRUE(sink->all().empty()); // safety changes are not audited when switched off
}

TEST_F(SafetyGateTest, PolicyUpdates)
{
    const auto gate = makeGate(true);
    PolicyDocument document { { PolicyProfile::testing(), PolicyProfile::everyday() } };
    for (const auto& [actor, message] : std::vector<std::pair<Actor, std::string>> {
             { Actor::person("me", "Me", true), "the policy cannot be changed through the relay" },
             { key(true, true), "the policy cannot be changed through the relay" },
             { key(false, true), "changing the policy needs the admin scope" },
             { key(false, false), "changing the policy needs the admin scope" } })
        EXPECT_EQ(testsupport::refusalOf([&] { gate->updatePolicy(document, actor); }).message, message);
    const PolicyDocument updated = gate->updatePolicy(document, person);
    EXPECT_EQ(updated.profiles[0].name, "everyday");
    EXPECT_EQ(updated.profiles[1].name, "testing");
    EXPECT_EQ(sink->all().back(), "Policy updated: everyday, testing");
    EXPECT_EQ(gate->policy(), updated);

    PolicyDocument invalid { { PolicyProfile::testing(), PolicyProfile::testing() } };
    EXPECT_EQ(
        testsupport::refusalOf([&] { gate->updatePolicy(invalid, person); }).code, PexilErrorCode::invalidRequest);
    EXPECT_EQ(gate->policy(), updated);
}

TEST_F(SafetyGateTest, MaskingRulesAndModelSpend)
{
    const auto gate = makeGate(false);
    PolicyProfile masking = PolicyProfile::everyday();
    masking.maskedApps = { "com.bank" };
    PolicyProfile other = PolicyProfile::testing();
    other.maskedApps = { "com.chat" };
    gate->updatePolicy(PolicyDocument { { masking, other } }, person);
    EXPECT_EQ(gate->redactionRules(std::nullopt), (RedactionRules { { "com.bank", "com.chat" }, true, false }));
    EXPECT_EQ(gate->redactionRules(agent()).maskedApps, std::set<std::string> { "com.bank" });
    EXPECT_TRUE(gate->mayShowModel(std::nullopt, agent()));
    EXPECT_FALSE(gate->mayShowModel("com.bank", agent()));

    gate->spending().record(agent(), Decimal(5));
    EXPECT_EQ(
        testsupport::refusalOf([&] { gate->authorizeModelCall(agent(), *Decimal::parse("0.01"), std::nullopt); }).code,
        PexilErrorCode::budgetExceeded);
}

TEST_F(SafetyGateTest, ForegroundCheck)
{
    const auto gate = makeGate(false);
    EXPECT_TRUE(gate->checkForeground(agent(), { "ios:A" }, "com.apple.springboard", 1, std::nullopt, std::nullopt)
                    .is<PolicyDecision::Allow>());
    EXPECT_TRUE(gate->checkForeground(agent(), { "ios:A" }, "com.mail", 1, std::nullopt, std::nullopt)
                    .is<PolicyDecision::RequireApproval>());
}

} // namespace
} // namespace pexil::policy
