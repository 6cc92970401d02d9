#include "PexilPolicy/PolicyEngine/ApprovalGrant.h"
#include "PexilPolicy/PolicyEngine/PolicyEngine.h"
#include "PexilPolicy/PolicyProfile.h"

#include "support/ErrorTesting.h"
#include "support/JSONTesting.h"

#include <gtest/gtest.h>

namespace pexil::policy {
namespace {

using model::Action;
using model::PexilErrorCode;

Actor agent(std::string task = "t1")
{
    Actor actor;
    actor.kind = ActorKind::agentTask;
    actor.id = "agent-" + task;
    actor.displayName = "Agent";
    actor.scopes = defaultGrantScopes();
    actor.policyProfile = "everyday";
    actor.taskID = task;
    return actor;
}

model::Target middle()
{
    return model::Target::point({ 0.5, 0.5 }, model::CoordinateSpace { model::CoordinateSpace::Normalized {} });
}

PolicyContext tapOn(std::string label, Actor actor = agent())
{
    PolicyContext context;
    context.actor = std::move(actor);
    context.operation = OperationID::act;
    context.deviceID = model::DeviceID { "ios:A" };
    context.action = Action::tap(middle(), 1);
    context.targetLabel = std::move(label);
    context.targetRole = model::ElementRole::button;
    context.foregroundAppID = "com.apple.springboard";
    context.foregroundAppConfidence = 1;
    return context;
}

const PolicyEngine& builtInEngine()
{
    static const PolicyEngine engine(PolicyProfile::builtIn());
    return engine;
}

model::PexilError deniedWith(const PolicyEvaluation& evaluation)
{
    const auto* deny = evaluation.getIf<PolicyEvaluation::Deny>();
    if (deny == nullptr) {
        ADD_FAILURE() << "not a denial";
        return {};
    }
    return deny->error;
}

ApprovalNeed neededFor(const PolicyEvaluation& evaluation)
{
    const auto* need = evaluation.getIf<PolicyEvaluation::NeedsApproval>();
    if (need == nullptr) {
        ADD_FAILURE() << "no approval needed";
        return {};
    }
    return need->need;
}

TEST(PolicyProfile, Validation)
{
    PolicyProfile profile;
    profile.name = "   ";
    profile.approvals = { ApprovalRule { "send", "", ApprovalScope::once, std::nullopt },
        ApprovalRule { std::nullopt, "app ==", ApprovalScope::once, std::nullopt } };
    profile.modelSpendCapUsd = *Decimal::parse("-0.01");
    EXPECT_EQ(profile.validationProblems(),
        (std::vector<std::string> { "a profile needs a name",
            "profile    , approval rule 1 (send): empty rule (at character 1)",
            "profile    , approval rule 2 (app ==): expected a value, found the end of the rule (at character 6)",
            "profile    : the model spend cap cannot be negative" }));
    profile.name = "\n";
    profile.approvals.clear();
    profile.modelSpendCapUsd = Decimal(0);
    EXPECT_TRUE(profile.validationProblems().empty());
    for (const auto& builtIn : PolicyProfile::builtIn())
        EXPECT_TRUE(builtIn.validationProblems().empty()) << builtIn.name;
}

TEST(PolicyProfile, LenientDecoding)
{
    const auto profile = platform::decodeJSON<PolicyProfile>(R"({"name":"p"})");
    EXPECT_TRUE(profile.approvals.empty());
    EXPECT_FALSE(profile.modelSpendCapUsd);
    EXPECT_FALSE(profile.allowRelay);
    EXPECT_FALSE(profile.enforceAppAllowList);
    EXPECT_TRUE(profile.askOutsideAllowList);
    EXPECT_TRUE(profile.allowSystemApps);
    EXPECT_EQ(profile.systemApps, PolicyProfile::defaultSystemApps());
    EXPECT_EQ(profile.installs, InstallPermission::approve);
    EXPECT_FALSE(profile.observationOnly);
    EXPECT_FALSE(profile.confirmUncertainApps);
    EXPECT_TRUE(platform::decodeJSON<PolicyProfile>(R"({"name":"p","appAllowList":["a"]})").enforceAppAllowList);
    EXPECT_FALSE(platform::decodeJSON<PolicyProfile>(R"({"name":"p","appAllowList":["a"],)"
                                                     R"("enforceAppAllowList":false})")
                     .enforceAppAllowList);
    const auto rule = platform::decodeJSON<ApprovalRule>(R"({"when":"app"})");
    EXPECT_EQ(rule, (ApprovalRule { std::nullopt, "app", ApprovalScope::once, std::nullopt }));
    EXPECT_EQ(testsupport::encode(rule), R"({"when":"app","scope":"once"})");
    EXPECT_THROW(platform::decodeJSON<PolicyDocument>("{}"), platform::DecodingError);
    EXPECT_TRUE(platform::decodeJSON<PolicyDocument>(R"({"profiles":[]})").profiles.empty());
    EXPECT_THROW(platform::decodeJSON<PolicyProfile>(R"({"name":"p","installs":"maybe"})"), platform::DecodingError);
}

TEST(PolicyProfile, SpendCapIsWrittenOnlyWhenPresentAndReadExactly)
{
    EXPECT_FALSE(platform::JSON(PolicyProfile::testing()).contains("modelSpendCapUsd"));
    EXPECT_EQ(platform::JSON(PolicyProfile::everyday())["modelSpendCapUsd"].dump(), "5");
    const auto profile = platform::decodeJSON<PolicyProfile>(R"({"name":"p","modelSpendCapUsd":0.1})");
    EXPECT_EQ(profile.modelSpendCapUsd->text(), "0.1");
    EXPECT_EQ(platform::decodeJSON<PolicyDocument>(platform::JSON(PolicyDocument { PolicyProfile::builtIn() }).dump())
                  .profiles,
        PolicyProfile::builtIn());
}

TEST(Decimal, ExactSumsAndPlainText)
{
    Decimal total;
    for (int i = 0; i < 10; ++i)
        total += *Decimal::parse("0.1");
    EXPECT_EQ(total, Decimal(1));
    EXPECT_EQ((*Decimal::parse("4.50") + *Decimal::parse("0.5")).text(), "5");
    EXPECT_EQ(Decimal::parse("-0.01")->text(), "-0.01");
    EXPECT_EQ(Decimal::parse("1e-2")->text(), "0.01");
    EXPECT_EQ(Decimal::parse("12.340")->text(), "12.34");
    EXPECT_FALSE(Decimal::parse("1.2.3"));
    EXPECT_FALSE(Decimal::parse("abc"));
}

TEST(PolicyEngine, ConstructionReportsEveryProblem)
{
    PolicyProfile bad = PolicyProfile::testing();
    bad.approvals = { ApprovalRule { "x", "(", ApprovalScope::once, std::nullopt } };
    const auto error = testsupport::refusalOf([&] {
        PolicyEngine(std::vector<PolicyProfile> {
            PolicyProfile::everyday(), PolicyProfile::everyday(), bad, PolicyProfile::everyday() });
    });
    EXPECT_EQ(error.code, PexilErrorCode::invalidRequest);
    EXPECT_EQ(error.message,
        "two profiles are named everyday; profile testing, approval rule 1 (x): expected a field, ! or (, found "
        "the end of the rule (at character 2); two profiles are named everyday");
    EXPECT_EQ(error.details, (std::map<std::string, std::string> { { "field", "profiles" } }));
    EXPECT_NO_THROW(PolicyEngine(std::vector<PolicyProfile> {}));
}

TEST(PolicyEngine, ProfileOfAnActor)
{
    const PolicyEngine empty(std::vector<PolicyProfile> {});
    EXPECT_EQ(empty.profile(agent()).name, "locked");
    Actor relayed = agent();
    relayed.viaRelay = true;
    EXPECT_EQ(builtInEngine().profile(relayed).name, "relay");
    EXPECT_EQ(empty.profile(relayed).name, "locked"); // the locked profile allows the relay
    relayed.policyProfile = "testing";
    EXPECT_EQ(PolicyEngine({ PolicyProfile::testing() }).profile(relayed), PolicyProfile::relay());
}

TEST(PolicyEngine, RefusalsInOrder)
{
    const PolicyEngine& engine = builtInEngine();
    Actor key = agent();
    key.kind = ActorKind::apiKey;
    key.scopes = {};
    PolicyContext context = tapOn("Open");
    context.actor = key;
    context.operation = OperationID::installApp;
    auto error = deniedWith(engine.evaluate(context, {}));
    EXPECT_EQ(error.message, "Agent lacks the apps:manage, devices:control scope");
    EXPECT_EQ(error.details.at("missingScopes"), "apps:manage,devices:control");

    context = tapOn("Open");
    context.actor.deviceIDs = std::set<model::DeviceID> { { "other" } };
    error = deniedWith(engine.evaluate(context, {}));
    EXPECT_EQ(error.message, "Agent may not use this device");
    EXPECT_EQ(error.details.at("deviceId"), "ios:A");

    context = tapOn("Open");
    PolicyMemory stopped;
    stopped.stopped = true;
    error = deniedWith(engine.evaluate(context, stopped));
    EXPECT_EQ(error.code, PexilErrorCode::stopped);
    EXPECT_TRUE(error.details.empty());
    context.operation = OperationID::observe;
    EXPECT_TRUE(engine.evaluate(context, stopped).is<PolicyEvaluation::Allow>());
    context.actor = Actor::person("me", "Me", false);
    context.operation = OperationID::act;
    EXPECT_TRUE(engine.evaluate(context, stopped).is<PolicyEvaluation::Allow>());
}

TEST(PolicyEngine, RelayRules)
{
    const PolicyEngine& engine = builtInEngine();
    PolicyContext context = tapOn("Open");
    context.actor = Actor::person("me", "Me", true);
    for (const auto operation : { OperationID::decideApproval, OperationID::resume })
        EXPECT_TRUE(engine
                        .evaluate(
                            [&] {
                                auto c = context;
                                c.operation = operation;
                                return c;
                            }(),
                            {})
                        .is<PolicyEvaluation::Allow>());
    context.operation = OperationID::updatePolicy;
    EXPECT_EQ(deniedWith(engine.evaluate(context, {})).message, "updatePolicy is not allowed through the relay");
    context.actor = agent();
    context.actor.viaRelay = true;
    context.actor.scopes.insert(Scope::admin);
    context.operation = OperationID::resume;
    EXPECT_EQ(deniedWith(engine.evaluate(context, {})).details.at("rule"), "relay");
    context.operation = OperationID::act;
    context.action = Action::installApp("/x.ipa");
    EXPECT_EQ(deniedWith(engine.evaluate(context, {})).message,
        "installing a build from a Mac path is not allowed through the relay");
}

TEST(PolicyEngine, ObservationOnlyProfileStillLetsAnAgentStop)
{
    const PolicyEngine engine({ PolicyProfile::locked() });
    PolicyContext context = tapOn("Open");
    context.actor.policyProfile = "locked";
    const auto error = deniedWith(engine.evaluate(context, {}));
    EXPECT_EQ(error.message, "the locked profile only observes");
    EXPECT_EQ(error.details.at("profile"), "locked");
    context.operation = OperationID::stopEverything;
    EXPECT_TRUE(engine.evaluate(context, {}).is<PolicyEvaluation::Allow>());
    context.actor = Actor::person("me", "Me", false);
    context.actor.policyProfile = "locked";
    context.operation = OperationID::act;
    EXPECT_TRUE(engine.evaluate(context, {}).is<PolicyEvaluation::Allow>());
}

TEST(PolicyEngine, PasswordFieldsAndDenyList)
{
    PolicyProfile profile = PolicyProfile::everyday();
    profile.appDenyList = { "com.bank" };
    const PolicyEngine engine({ profile });
    PolicyContext context = tapOn("Password");
    context.action = Action::typeText("hunter2", std::nullopt, false, false);
    context.targetRole = model::ElementRole::secureTextField;
    const auto error = deniedWith(engine.evaluate(context, {}));
    EXPECT_EQ(error.details.at("next"), "request_person_login");

    context = tapOn("Open");
    context.action = Action::uninstallApp(model::AppRef::bundleID("com.bank"));
    EXPECT_EQ(deniedWith(engine.evaluate(context, {})).message, "com.bank is on the everyday profile's deny list");
    // A stopped app is never looked up in the allow list.
    context.action = Action::terminateApp(model::AppRef::bundleID("com.elsewhere"));
    EXPECT_TRUE(engine.evaluate(context, {}).is<PolicyEvaluation::Allow>());
}

TEST(PolicyEngine, AllowListAndUncertainApps)
{
    const PolicyEngine& engine = builtInEngine();
    PolicyContext context = tapOn("Open");
    context.foregroundAppID = "com.mail";
    auto need = neededFor(engine.evaluate(context, {}));
    EXPECT_EQ(need.kind, ApprovalKind::appNotAllowed("com.mail"));
    EXPECT_EQ(need.reason, "com.mail is not on the allow list");
    EXPECT_TRUE(need.coversTask);
    EXPECT_EQ(need.place, "com.mail");
    EXPECT_EQ(need.summary, "Tap 'Open' in com.mail on ios:A");

    PolicyMemory neverAsk;
    neverAsk.asks.neverAsk = true;
    EXPECT_TRUE(engine.evaluate(context, neverAsk).is<PolicyEvaluation::Allow>());

    context.foregroundAppConfidence = 0.89;
    need = neededFor(engine.evaluate(context, {}));
    EXPECT_EQ(need.kind, ApprovalKind::uncertainApp("com.mail"));
    EXPECT_EQ(
        need.reason, "first action in probably com.mail; on this device Pexil can only guess the app from the screen");
    context.foregroundAppID.reset();
    context.foregroundAppConfidence = std::nan("");
    need = neededFor(engine.evaluate(context, {}));
    EXPECT_EQ(need.reason,
        "first action in an app Pexil cannot identify; on this device Pexil can only guess the app from the "
        "screen");

    PolicyProfile strict = PolicyProfile::testing();
    const PolicyEngine testing({ strict });
    context = tapOn("Open");
    context.actor.policyProfile = "testing";
    context.foregroundAppID = "com.mail";
    EXPECT_EQ(deniedWith(testing.evaluate(context, {})).message, "com.mail is not on the testing profile's allow list");
    context.appUnderTest = "com.mail";
    EXPECT_TRUE(testing.evaluate(context, {}).is<PolicyEvaluation::Allow>());
}

TEST(PolicyEngine, RulesAskInOrderAndGrantsLetTheNextAsk)
{
    const PolicyEngine& engine = builtInEngine();
    PolicyContext context = tapOn("Pay $5 and send");
    context.screenText = { "Total $5" };
    PolicyMemory memory;
    auto need = neededFor(engine.evaluate(context, memory));
    EXPECT_EQ(need.kind, ApprovalKind::rule("pay, buy, order, book or transfer"));
    EXPECT_EQ(need.reason, "rule: pay, buy, order, book or transfer");
    EXPECT_EQ(need.amounts, std::vector<std::string> { "$5" });
    EXPECT_FALSE(need.coversTask);
    EXPECT_EQ(need.risky, RiskyAction::pay);
    EXPECT_EQ(need.place, "com.apple.springboard");

    ApprovalGrant grant { "grant_1", need.kind, context.actor.id, std::nullopt,
        ApprovalGrant::Extent::task("t1", "com.apple.springboard", std::nullopt), "s", "Agent", std::nullopt, {},
        std::nullopt };
    memory.grants = { grant };
    std::vector<ApprovalGrant> used;
    need = neededFor(engine.evaluate(context, memory, used));
    EXPECT_EQ(need.kind, ApprovalKind::rule("send"));
    EXPECT_EQ(used, std::vector<ApprovalGrant> { grant });

    memory.asks.riskyAsksOff = { RiskyAction::send };
    EXPECT_TRUE(engine.evaluate(context, memory).is<PolicyEvaluation::Allow>());
    // Never-ask alone does not silence a rule tied to a risky kind.
    memory.asks = { true, {} };
    EXPECT_FALSE(engine.evaluate(context, memory).is<PolicyEvaluation::Allow>());
    // The relay asks as if nothing were switched off.
    context.actor.viaRelay = true;
    context.actor.policyProfile = "relay";
    memory.asks = AskSettings::fromAsksFirst(false);
    EXPECT_FALSE(engine.evaluate(context, memory).is<PolicyEvaluation::Allow>());
}

TEST(PolicyEngine, InstallsAskOncePerPath)
{
    const PolicyEngine& engine = builtInEngine();
    PolicyContext context = tapOn("x");
    context.operation = OperationID::installApp;
    context.action = Action::installApp("/b/App.ipa");
    context.targetLabel.reset();
    auto need = neededFor(engine.evaluate(context, {}));
    EXPECT_EQ(need.kind, ApprovalKind::install("/b/App.ipa"));
    EXPECT_FALSE(need.coversTask);
    EXPECT_FALSE(need.place);
    PolicyMemory memory;
    memory.grants = { ApprovalGrant { "grant_1", need.kind, context.actor.id, std::nullopt,
        ApprovalGrant::Extent::task("t1", std::nullopt, std::nullopt), "s", "Agent", std::nullopt, {}, std::nullopt } };
    EXPECT_TRUE(engine.evaluate(context, memory).is<PolicyEvaluation::Allow>());
    context.action = Action::installApp("/b/Other.ipa");
    EXPECT_FALSE(engine.evaluate(context, memory).is<PolicyEvaluation::Allow>());
}

TEST(ApprovalGrant, CoveringTest)
{
    const PolicyContext context = tapOn("Pay");
    const ApprovalKind kind = ApprovalKind::rule("pay");
    const model::HostTime now { 100 };
    ApprovalGrant grant { "g", kind, "agent-t1", std::nullopt,
        ApprovalGrant::Extent::task("t1", "com.apple.springboard", model::HostTime { 200 }), "s", "A", std::nullopt, {},
        std::nullopt };
    EXPECT_TRUE(grant.covers(kind, context, "sum", now));
    EXPECT_FALSE(grant.covers(kind, context, "sum", model::HostTime { 200 }));
    EXPECT_FALSE(grant.covers(ApprovalKind::rule("other"), context, "sum", now));
    grant.deviceID = model::DeviceID { "ios:A" };
    EXPECT_TRUE(grant.covers(kind, context, "sum", now));
    PolicyContext noDevice = context;
    noDevice.deviceID.reset();
    EXPECT_FALSE(grant.covers(kind, noDevice, "sum", now));
    // A task grant without a place covers only needs without a place.
    grant.deviceID.reset();
    grant.extent = ApprovalGrant::Extent::task("t1", std::nullopt, std::nullopt);
    EXPECT_FALSE(grant.covers(kind, context, "sum", now));
    grant.kind = ApprovalKind::install("/x");
    EXPECT_TRUE(grant.covers(ApprovalKind::install("/x"), context, "sum", now));

    grant.kind = kind;
    grant.holder = "pexil.agent";
    grant.extent = ApprovalGrant::Extent::site("com.apple.springboard", model::HostTime { 200 });
    EXPECT_TRUE(grant.covers(kind, context, "sum", now));
    grant.kind = ApprovalKind::install("/x");
    EXPECT_FALSE(grant.covers(ApprovalKind::install("/x"), context, "sum", now));

    grant.kind = kind;
    grant.extent = ApprovalGrant::Extent::chat("c1", "com.apple.springboard");
    EXPECT_FALSE(grant.covers(kind, context, "sum", now));
    PolicyContext inChat = context;
    inChat.actor.chatID = "c1";
    EXPECT_TRUE(grant.covers(kind, inChat, "sum", now));

    grant.holder = "agent-t1";
    PolicyContext shown = context;
    shown.screenText = { "$5" };
    grant.extent = ApprovalGrant::Extent::single("apr_1",
        approvalFingerprint(kind, "agent-t1", context.deviceID, "sum", context.place(kind), { "$5" }),
        model::HostTime { 200 });
    EXPECT_TRUE(grant.covers(kind, shown, "sum", now));
    EXPECT_FALSE(grant.covers(kind, shown, "other sum", now));
    shown.screenText = { "$6" };
    EXPECT_FALSE(grant.covers(kind, shown, "sum", now));
}

TEST(ApprovalGrant, JSONForm)
{
    const ApprovalGrant grant { "g", ApprovalKind::rule("r"), "h", std::nullopt,
        ApprovalGrant::Extent::task("t", std::nullopt, std::nullopt), "s", "A", std::nullopt, {}, std::nullopt };
    const platform::JSON json = grant;
    EXPECT_EQ(json["extent"].dump(), R"({"task":{"_0":"t"}})");
    EXPECT_EQ(platform::decodeJSON<ApprovalGrant>(json.dump()), grant);
    EXPECT_EQ(testsupport::decodingError([] {
        platform::decodeJSON<ApprovalGrant::Extent>(R"({"task":{"_0":"t"},"chat":{"_0":"c"}})");
    }).debugDescription(),
        "Invalid number of keys found, expected one.");
}

} // namespace
} // namespace pexil::policy

namespace pexil::policy {
namespace {

// An actor that falls back to the built-in relay profile is still asked by its approval rules.
TEST(PolicyEngine, TheBuiltInRelayFallbackKeepsItsRules)
{
    const PolicyEngine engine({ PolicyProfile::everyday() });
    PolicyContext context;
    context.actor = Actor::person("me", "Me", false);
    context.actor.kind = ActorKind::relayKey;
    context.actor.id = "teammate";
    context.actor.scopes = defaultGrantScopes();
    context.actor.viaRelay = true;
    context.operation = OperationID::act;
    context.action = model::Action::tap(
        model::Target::point({ 0.5, 0.5 }, model::CoordinateSpace { model::CoordinateSpace::Normalized {} }), 1);
    context.targetLabel = "Pay now";
    context.foregroundAppID = "com.apple.springboard";
    EXPECT_EQ(engine.profile(context.actor), PolicyProfile::relay());
    const PolicyEvaluation evaluation = engine.evaluate(context, {});
    const auto* need = evaluation.getIf<PolicyEvaluation::NeedsApproval>();
    ASSERT_TRUE(need);
    EXPECT_EQ(need->need.kind, ApprovalKind::rule("pay, buy, order, book or transfer"));
}

} // namespace
} // namespace pexil::policy
