#include "PexilCore/PolicyGate.h"

#include "support/JSONTesting.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>

namespace pexil::core {
namespace {

using model::PexilError;
using model::PexilErrorCode;
using platform::Date;
using platform::DecodingError;
using testsupport::encode;
using testsupport::expectDecodingFailure;

Actor tester()
{
    return Actor { .kind = ActorKind::apiKey,
        .id = "key_1",
        .displayName = "CI",
        .scopes = { Scope::devicesControl },
        .policyProfile = "ci" };
}

constexpr std::string_view testerJSON
    = R"({"kind":"apiKey","id":"key_1","displayName":"CI","scopes":["devices:control"],"policyProfile":"ci","viaRelay":false})";

PexilError approvalRequired(std::map<std::string, std::string> details)
{
    return PexilError(
        PexilErrorCode::approvalRequired, "the phone's Mac asks first", false, std::nullopt, std::move(details));
}

const std::map<std::string, std::string> rackIDs { { "rackMac", "mac_7" }, { "rackDevice", "ios:ABC" },
    { "rackApprovalId", "apr_9" } };

TEST(RackAsk, ReadsTheThreeIdsAndFallsBackToTheMessage)
{
    const auto ask = RackAsk::from(approvalRequired(rackIDs));
    ASSERT_TRUE(ask);
    EXPECT_EQ(*ask,
        (RackAsk { .macID = "mac_7",
            .deviceID = "ios:ABC",
            .approvalID = "apr_9",
            .summary = "the phone's Mac asks first",
            .reason = "" }));
}

TEST(RackAsk, TakesSummaryReasonAndExpiryAsGiven)
{
    auto details = rackIDs;
    details["summary"] = " tap “Pay” ";
    details["reason"] = "";
    details["expiresAt"] = "90.5";
    const auto ask = RackAsk::from(approvalRequired(details));
    ASSERT_TRUE(ask);
    EXPECT_EQ(ask->summary, " tap “Pay” ");
    EXPECT_EQ(ask->reason, "");
    EXPECT_EQ(ask->expiresAt, Date::fromTimeIntervalSince1970(90.5));
}

TEST(RackAsk, IsAbsentForOtherCodesOrMissingIds)
{
    EXPECT_FALSE(RackAsk::from(PexilError(PexilErrorCode::policyDenied, "no", false, std::nullopt, rackIDs)));
    EXPECT_FALSE(RackAsk::from(approvalRequired({})));
    for (const std::string missing : { "rackMac", "rackDevice", "rackApprovalId" }) {
        SCOPED_TRACE(missing);
        auto details = rackIDs;
        details.erase(missing);
        details["summary"] = "s";
        details["reason"] = "r";
        EXPECT_FALSE(RackAsk::from(approvalRequired(details)));
    }
}

TEST(RackAsk, ExpiryMustBeExactlyANumber)
{
    const std::vector<std::pair<std::string, std::optional<double>>> cases {
        { "90.5", 90.5 },
        { "1700000000", 1700000000.0 },
        { "-3", -3.0 },
        { "1e3", 1000.0 },
        { " 90.5", std::nullopt },
        { "90.5 ", std::nullopt },
        { "90,5", std::nullopt },
        { "soon", std::nullopt },
        { "", std::nullopt },
        { "1e400", std::nullopt },
        { "nan", std::nullopt },
        { "inf", std::nullopt },
    };
    for (const auto& [text, seconds] : cases) {
        SCOPED_TRACE(text);
        auto details = rackIDs;
        details["expiresAt"] = text;
        const auto ask = RackAsk::from(approvalRequired(details));
        ASSERT_TRUE(ask);
        if (seconds)
            EXPECT_EQ(ask->expiresAt, Date::fromTimeIntervalSince1970(*seconds));
        else
            EXPECT_FALSE(ask->expiresAt);
    }
}

TEST(RackAsk, EqualityAndHashCoverTheExpiry)
{
    const RackAsk ask { .macID = "m", .deviceID = "d", .approvalID = "a", .summary = "s", .reason = "r" };
    RackAsk later = ask;
    later.expiresAt = Date::fromTimeIntervalSince1970(5);
    EXPECT_NE(ask, later);
    EXPECT_EQ(std::hash<RackAsk> {}(ask), std::hash<RackAsk> {}(RackAsk(ask)));
}

ApprovalRequest request()
{
    return ApprovalRequest { .id = "apr_1",
        .actor = tester(),
        .summary = "tap “Pay”",
        .reason = "payments need a person",
        .expiresAt = Date::fromTimeIntervalSinceReferenceDate(800000000.5) };
}

TEST(ApprovalRequest, EncodesFiveKeysWithoutDeviceAndScreenshot)
{
    EXPECT_EQ(encode(request()),
        std::string(R"({"id":"apr_1","actor":)") + std::string(testerJSON)
            + R"(,"summary":"tap “Pay”","reason":"payments need a person","expiresAt":800000000.5})");
}

TEST(ApprovalRequest, RoundTripsAllSevenKeys)
{
    ApprovalRequest full = request();
    full.deviceID = model::DeviceID { "ios:ABC" };
    full.screenshotID = "shot_abcdefghijkl";
    const std::string text = std::string(R"({"id":"apr_1","actor":)") + std::string(testerJSON)
        + R"(,"deviceID":{"rawValue":"ios:ABC"},"summary":"tap “Pay”","reason":"payments need a person",)"
        + R"("screenshotID":"shot_abcdefghijkl","expiresAt":800000000.5})";
    EXPECT_EQ(encode(full), text);
    EXPECT_EQ(platform::decodeJSON<ApprovalRequest>(text), full);
}

TEST(ApprovalRequest, NullDeviceAndScreenshotDecodeAsAbsent)
{
    const std::string text = std::string(R"({"id":"apr_1","actor":)") + std::string(testerJSON)
        + R"(,"deviceID":null,"screenshotID":null,"summary":"tap “Pay”","reason":"payments need a person",)"
        + R"("expiresAt":800000000.5,"extra":1})";
    EXPECT_EQ(platform::decodeJSON<ApprovalRequest>(text), request());
}

TEST(ApprovalRequest, RequiredKeysMustBePresentAndTyped)
{
    const std::string actor = std::string(R"("actor":)") + std::string(testerJSON);
    const std::string body = R"("summary":"s","reason":"r")";
    using Kind = DecodingError::Kind;
    expectDecodingFailure<ApprovalRequest>("{" + actor + R"(,"id":"a",)" + body + "}", Kind::keyNotFound, "expiresAt");
    expectDecodingFailure<ApprovalRequest>("{" + actor + "," + body + R"(,"expiresAt":1})", Kind::keyNotFound, "id");
    expectDecodingFailure<ApprovalRequest>(R"({"id":"a",)" + body + R"(,"expiresAt":1})", Kind::keyNotFound, "actor");
    expectDecodingFailure<ApprovalRequest>(
        "{" + actor + R"(,"id":"a","summary":"s","expiresAt":1})", Kind::keyNotFound, "reason");
    expectDecodingFailure<ApprovalRequest>(
        "{" + actor + R"(,"id":7,)" + body + R"(,"expiresAt":1})", Kind::typeMismatch, "id");
    expectDecodingFailure<ApprovalRequest>(
        "{" + actor + R"(,"id":"a",)" + body + R"(,"expiresAt":"soon"})", Kind::typeMismatch, "expiresAt");
}

TEST(ApprovalRequest, EqualityAndHashCoverTheExpiry)
{
    ApprovalRequest later = request();
    later.expiresAt = later.expiresAt.addingTimeInterval(1);
    EXPECT_NE(request(), later);
    EXPECT_EQ(std::hash<ApprovalRequest> {}(request()), std::hash<ApprovalRequest> {}(request()));
}

TEST(AllowAllPolicy, AllowsEverythingApprovesNothingAndMirrorsNoRackAsk)
{
    AllowAllPolicy policy;
    const PolicyContext bare { .actor = tester(), .operation = OperationID::act, .summary = "" };
    PolicyContext full = bare;
    full.deviceID = model::DeviceID { "ios:ABC" };
    full.action = model::Action::dismissKeyboard();
    full.targetLabel = "Pay";
    full.targetRole = model::ElementRole::button;
    full.foregroundAppID = "com.bank";
    full.foregroundAppConfidence = 1;
    full.browserDomain = "bank.example";
    full.screenTitle = "Checkout";
    full.screenText = { "Pay" };
    for (const PolicyContext& context : { bare, full })
        EXPECT_TRUE(policy.evaluate(context).is<PolicyDecision::Allow>());
    EXPECT_FALSE(policy.awaitDecision(request()));
    EXPECT_FALSE(policy.stopped());
    const auto ask = RackAsk::from(approvalRequired(rackIDs));
    ASSERT_TRUE(ask);
    EXPECT_FALSE(policy.openRackAsk(*ask, bare));
}

// A gate that decides but keeps the default rack-ask answer.
class DenyingGate : public PolicyGate {
public:
    PolicyDecision evaluate(const PolicyContext& context) override
    {
        return PolicyDecision::deny(PexilError(PexilErrorCode::policyDenied, "no " + context.summary, false, {}));
    }
    bool awaitDecision(const ApprovalRequest&) override { return true; }
    bool stopped() const override { return true; }
};

TEST(PolicyGate, DefaultRackAskIsAbsentAndDecisionsCarryTheirPayload)
{
    DenyingGate gate;
    const PolicyContext context { .actor = tester(), .operation = OperationID::act, .summary = "tap" };
    const PolicyDecision decision = gate.evaluate(context);
    const auto* deny = decision.getIf<PolicyDecision::Deny>();
    ASSERT_TRUE(deny);
    EXPECT_EQ(deny->_0.code, PexilErrorCode::policyDenied);
    EXPECT_EQ(deny->_0.message, "no tap");
    EXPECT_FALSE(gate.openRackAsk(*RackAsk::from(approvalRequired(rackIDs)), context));

    const PolicyDecision ask = PolicyDecision::requireApproval(request());
    ASSERT_TRUE(ask.getIf<PolicyDecision::RequireApproval>());
    EXPECT_EQ(ask.getIf<PolicyDecision::RequireApproval>()->_0, request());
}

} // namespace
} // namespace pexil::core
