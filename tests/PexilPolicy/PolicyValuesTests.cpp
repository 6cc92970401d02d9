#include "PexilPolicy/Approvals/AskSettings.h"
#include "PexilPolicy/PolicyEngine/ActionPhrase.h"
#include "PexilPolicy/PolicyIdentity.h"
#include "PexilPolicy/PolicyRequests.h"

#include "support/JSONTesting.h"

#include <gtest/gtest.h>

namespace pexil::policy {
namespace {

using model::Action;
using platform::JSON;

Actor agent(std::string id = "task-1")
{
    Actor actor;
    actor.kind = ActorKind::agentTask;
    actor.id = std::move(id);
    actor.displayName = "Agent";
    actor.scopes = defaultGrantScopes();
    actor.policyProfile = "everyday";
    return actor;
}

TEST(PolicyIdentity, PersonHoldsEveryScopeEvenWhenItsSetIsEmptied)
{
    Actor person = Actor::person("me", "Me", false);
    EXPECT_EQ(person.scopes.size(), 8u);
    EXPECT_EQ(person.policyProfile, "everyday");
    person.scopes.clear();
    EXPECT_TRUE(person.has(Scope::admin));

    Actor key = agent();
    key.kind = ActorKind::apiKey;
    key.scopes = { Scope::admin };
    EXPECT_FALSE(key.has(Scope::devicesRead));
}

TEST(PolicyIdentity, DeviceRestrictions)
{
    Actor actor = agent();
    const model::DeviceID phone { "ios:A" };
    EXPECT_TRUE(actor.mayUse(std::nullopt));
    EXPECT_TRUE(actor.mayUse(phone));
    actor.deviceIDs = std::set<model::DeviceID> {};
    EXPECT_TRUE(actor.mayUse(std::nullopt));
    EXPECT_FALSE(actor.mayUse(phone));
    actor.deviceIDs->insert(phone);
    EXPECT_TRUE(actor.mayUse(phone));
}

TEST(PolicyIdentity, RememberedAsSharesOneHolderPerLocalKind)
{
    Actor actor = agent();
    EXPECT_EQ(actor.rememberedAs(), "pexil.agent");
    actor.kind = ActorKind::scenarioRun;
    EXPECT_EQ(actor.rememberedAs(), "pexil.runs");
    actor.kind = ActorKind::routine;
    EXPECT_EQ(actor.rememberedAs(), "pexil.routines");
    actor.viaRelay = true;
    EXPECT_EQ(actor.rememberedAs(), "task-1");
    actor.kind = ActorKind::apiKey;
    actor.viaRelay = false;
    EXPECT_EQ(actor.rememberedAs(), "task-1");
}

TEST(PolicyIdentity, ActorJSONSortsScopesAndDevicesAndLeavesAbsentFieldsOut)
{
    const Actor person = Actor::person("me", "Me", false);
    EXPECT_EQ(testsupport::encode(person),
        R"({"kind":"person","id":"me","displayName":"Me","scopes":["admin","agent:run","apps:manage",)"
        R"("credentials:fill","devices:control","devices:read","recordings:read","scenarios:run"],)"
        R"("policyProfile":"everyday","viaRelay":false})");
    Actor actor = agent();
    actor.deviceIDs = std::set<model::DeviceID> { { "b" }, { "a" } };
    actor.taskID = "t";
    const JSON json = actor;
    EXPECT_EQ(json["deviceIDs"].dump(), R"([{"rawValue":"a"},{"rawValue":"b"}])");
    EXPECT_EQ(platform::decodeJSON<Actor>(json.dump()), actor);
    EXPECT_THROW(platform::decodeJSON<Actor>(R"({"kind":"robot","id":"x","displayName":"x","scopes":[],)"
                                             R"("policyProfile":"p","viaRelay":false})"),
        platform::DecodingError);
}

TEST(PolicyIdentity, TraitsTableTotals)
{
    int readOnly = 0, mutates = 0, safety = 0, blocked = 0, noScope = 0;
    for (const auto& [operation, raw] : OperationIDRawValues.cases()) {
        const OperationTraits t = traits(operation);
        readOnly += t.readOnly;
        mutates += t.mutatesDevice;
        safety += t.changesSafety;
        blocked += t.blockedWhileStopped;
        noScope += t.requiredScopes.empty();
        if (t.mutatesDevice) {
            EXPECT_TRUE(t.blockedWhileStopped) << raw;
        }
    }
    EXPECT_EQ(readOnly, 32);
    EXPECT_EQ(mutates, 10);
    EXPECT_EQ(safety, 5);
    EXPECT_EQ(blocked, 15);
    EXPECT_EQ(noScope, 3);
    EXPECT_EQ(requiredScopes(OperationID::getApproval), std::set<Scope> { Scope::devicesRead });
    EXPECT_EQ(requiredScopes(OperationID::installApp), (std::set<Scope> { Scope::devicesControl, Scope::appsManage }));
    EXPECT_FALSE(traits(OperationID::takeOver).blockedWhileStopped);
    EXPECT_TRUE(traits(OperationID::handBack).blockedWhileStopped);
    EXPECT_FALSE(OperationIDRawValues.fromRaw("StreamEvents"));
}

TEST(AskSettings, LenientDecodingAndFixedOrderEncoding)
{
    const auto empty = platform::decodeJSON<AskSettings>("{}");
    EXPECT_EQ(empty, AskSettings {});
    EXPECT_TRUE(empty.asksFirst());
    const auto repeated = platform::decodeJSON<AskSettings>(R"({"riskyAsksOff":["pay","pay","refund"]})");
    EXPECT_EQ(repeated.riskyAsksOff, std::set<RiskyAction> { RiskyAction::pay });
    EXPECT_THROW(platform::decodeJSON<AskSettings>(R"({"neverAsk":"yes"})"), platform::DecodingError);
    EXPECT_THROW(platform::decodeJSON<AskSettings>(R"({"riskyAsksOff":[1]})"), platform::DecodingError);

    const AskSettings settings { true, { RiskyAction::delete_, RiskyAction::pay } };
    EXPECT_EQ(testsupport::encode(settings), R"({"neverAsk":true,"riskyAsksOff":["pay","delete"]})");
}

TEST(AskSettings, AsksFirstSwitch)
{
    EXPECT_TRUE((AskSettings { true, { RiskyAction::pay, RiskyAction::send, RiskyAction::post } }).asksFirst());
    EXPECT_FALSE(AskSettings::fromAsksFirst(false).asksFirst());
    EXPECT_EQ(AskSettings::fromAsksFirst(true), AskSettings {});
    EXPECT_TRUE((AskSettings { false, AskSettings::fromAsksFirst(false).riskyAsksOff }).asksFirst());
    EXPECT_TRUE((AskSettings { true, {} }).asks(RiskyAction::delete_));
    EXPECT_FALSE(AskSettings::applies(Actor::person("me", "Me", false)));
    Actor relayed = agent();
    relayed.viaRelay = true;
    EXPECT_FALSE(AskSettings::applies(relayed));
    EXPECT_TRUE(AskSettings::applies(agent()));
}

model::Target middle()
{
    return model::Target::point({ 0.5, 0.5 }, model::CoordinateSpace { model::CoordinateSpace::Normalized {} });
}

TEST(ActionPhrase, Phrases)
{
    const std::string forty(40, 'a');
    const std::string fortyOne(41, 'b');
    struct Case {
        Action action;
        std::optional<std::string> label;
        std::string phrase;
    };
    const std::vector<Case> cases {
        { Action::tap(middle(), 0), "Buy", "Tap 'Buy'" },
        { Action::tap(middle(), 2), std::nullopt, "Double-tap" },
        { Action::tap(middle(), 5), std::nullopt, "Triple-tap" },
        { Action::tap(middle(), 1), forty, "Tap '" + forty + "'" },
        { Action::tap(middle(), 1), fortyOne, "Tap '" + std::string(39, 'b') + "\u2026'" },
        { Action::tap(middle(), 1), "", "Tap ''" },
        { Action::typeText("", std::nullopt, false, true), "Search", "Type and submit into 'Search'" },
        { Action::typeText("hi", std::nullopt, true, false), std::nullopt, "Type 'hi'" },
        { Action::swipe(middle(), model::SwipeDirection::up, 0.5, model::Speed::fast), std::nullopt, "Swipe up" },
        { Action::key(model::Key::named(model::NamedKey::enter), {}, 1), "x", "Press enter" },
        { Action::key(model::Key::character("q"), {}, 1), std::nullopt, "Press 'q'" },
        { Action::pressButton(model::HardwareButton::volumeUp, std::nullopt), std::nullopt,
            "Press the volumeUp button" },
        { Action::installApp("/builds/App.ipa/"), "x", "Install App.ipa" },
        { Action::uninstallApp(model::AppRef::name("Mail")), std::nullopt, "Uninstall Mail" },
        { Action::setLocation(std::nullopt), std::nullopt, "Clear the location" },
        { Action::setClipboard("secret"), std::nullopt, "Set the clipboard" },
        { Action::gesture({ {}, {} }), std::nullopt, "2-finger gesture" },
        { Action::setTextSize(model::TextSize::extraLarge), std::nullopt, "Set text size to extraLarge" },
        { Action::dismissKeyboard(), "k", "Close the keyboard" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(ActionPhrase::describe(c.action, c.label), c.phrase);
}

TEST(PaymentAmounts, FindsDistinctAmountsUpToFive)
{
    EXPECT_EQ(PaymentAmounts::find({ "USD 12.50", "12,50 €", "$1,299.99", "100 kr", "12.50" }),
        (std::vector<std::string> { "USD 12.50", "12,50 €", "$1,299.99", "100 kr" }));
    EXPECT_EQ(PaymentAmounts::find({ "Pay $5", "Total $5" }), (std::vector<std::string> { "$5" }));
    EXPECT_EQ(PaymentAmounts::find({ "$1 $2 $3", "$4 $5 $6" }).size(), 5u);
    EXPECT_TRUE(PaymentAmounts::find({ "usd 12" }).empty());
    EXPECT_TRUE(PaymentAmounts::find({}).empty());
}

ApprovalRequest request(ApprovalKind kind)
{
    ApprovalRequest r;
    r.id = "apr_1_x";
    r.kind = std::move(kind);
    r.actor = agent();
    r.operation = OperationID::act;
    r.summary = "Tap 'Pay'";
    r.reason = "rule: pay";
    r.createdAt = platform::Date::fromTimeIntervalSinceReferenceDate(10);
    r.expiresAt = platform::Date::fromTimeIntervalSinceReferenceDate(310);
    return r;
}

TEST(ApprovalRequest, Choices)
{
    ApprovalRequest r = request(ApprovalKind::rule("pay"));
    r.coversTask = true;
    EXPECT_EQ(r.choices(), std::vector<ApprovalRemember> { ApprovalRemember::thisTask });
    r.coversTask = false;
    r.actor.chatID = "chat";
    r.place = "";
    EXPECT_EQ(r.choices(),
        (std::vector<ApprovalRemember> {
            ApprovalRemember::once, ApprovalRemember::thisChat, ApprovalRemember::thisSiteForAnHour }));
    r.kind = ApprovalKind::install("/x");
    EXPECT_EQ(r.choices().size(), 2u);
    r.kind = ApprovalKind::appNotAllowed("app");
    EXPECT_EQ(r.choices().size(), 3u);
}

TEST(ApprovalRequest, JSONLeavesAbsentFieldsOutAndTakesNoDefaults)
{
    const ApprovalRequest r = request(ApprovalKind::uncertainApp(std::nullopt));
    JSON json = r;
    for (const char* key : { "deviceID", "appID", "domain", "screenshotID", "place", "risky" })
        EXPECT_FALSE(json.contains(key)) << key;
    EXPECT_EQ(json["kind"].dump(), R"({"uncertainApp":{}})");
    EXPECT_EQ(json["createdAt"], 10.0);
    EXPECT_EQ(platform::decodeJSON<ApprovalRequest>(json.dump()), r);
    for (const char* key : { "deviceID", "appID", "domain", "screenshotID", "place", "risky" })
        json[key] = nullptr;
    json["kind"] = JSON::parse(R"({"uncertainApp":{"_0":null}})");
    EXPECT_EQ(platform::decodeJSON<ApprovalRequest>(json.dump()), r);
    json.erase("coversTask");
    EXPECT_THROW(platform::decodeJSON<ApprovalRequest>(json.dump()), platform::DecodingError);
}

TEST(ApprovalKind, DecodingNeedsExactlyOneCaseKey)
{
    const auto message = [](const char* text) {
        return testsupport::decodingError([&] { platform::decodeJSON<ApprovalKind>(text); }).debugDescription();
    };
    EXPECT_EQ(message(R"({"rule":{"_0":"a"},"vault":{"_0":"b"}})"), "Invalid number of keys found, expected one.");
    EXPECT_EQ(message(R"({"other":{}})"), "Invalid number of keys found, expected one.");
    EXPECT_EQ(platform::decodeJSON<ApprovalKind>(R"({"vault":{"_0":"v"},"other":1})"), ApprovalKind::vault("v"));
    EXPECT_THROW(platform::decodeJSON<ApprovalKind>(R"({"rule":{}})"), platform::DecodingError);
}

TEST(PolicyContext, PlaceAndAmountsByKind)
{
    PolicyContext context;
    context.actor = agent();
    context.browserDomain = "shop.example";
    context.foregroundAppID = "com.browser";
    context.targetLabel = "Pay €5";
    context.screenTitle = "Total €7";
    context.screenText = { "€5", "€9" };
    EXPECT_EQ(context.place(ApprovalKind::rule("r")), "shop.example");
    EXPECT_EQ(context.place(ApprovalKind::uncertainApp(std::nullopt)), std::nullopt);
    EXPECT_EQ(context.place(ApprovalKind::vault("v")), std::nullopt);
    EXPECT_EQ(context.amounts(ApprovalKind::rule("r")), (std::vector<std::string> { "€5", "€7", "€9" }));
    EXPECT_TRUE(context.amounts(ApprovalKind::appNotAllowed("a")).empty());
    context.browserDomain.reset();
    context.foregroundAppID.reset();
    EXPECT_EQ(context.place(ApprovalKind::rule("r")), std::nullopt);
}

TEST(PolicyDecision, DeniesAreEqualOnlyWithEqualErrors)
{
    const model::PexilError a(model::PexilErrorCode::forbidden, "no", false, std::nullopt, { { "k", "1" } });
    model::PexilError b = a;
    EXPECT_EQ(PolicyDecision::deny(a), PolicyDecision::deny(b));
    b.details["k"] = "2";
    EXPECT_NE(PolicyDecision::deny(a), PolicyDecision::deny(b));
    ApprovalRequest r1 = request(ApprovalKind::rule("r"));
    ApprovalRequest r2 = r1;
    r2.expiresAt = platform::Date::fromTimeIntervalSinceReferenceDate(311);
    EXPECT_NE(r1, r2);
}

} // namespace
} // namespace pexil::policy
