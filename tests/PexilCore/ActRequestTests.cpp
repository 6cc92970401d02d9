#include "PexilCore/ActRequest.h"
#include "support/JSONTesting.h"

#include <gtest/gtest.h>

#include <string>

namespace pexil::core {
namespace {

using testsupport::expectDecodingFailure;
using testsupport::encode;

using platform::decodeJSON;
using platform::DecodingError;
using platform::JSON;
using Kind = DecodingError::Kind;

const model::DeviceID device { "ios:5A1B" };

TEST(SettleModeCoding, AutoIsTheRawValueOfAutomatic)
{
    EXPECT_EQ(encode(SettleMode::automatic), R"("auto")");
    EXPECT_EQ(decodeJSON<SettleMode>(R"("auto")"), SettleMode::automatic);
    EXPECT_EQ(decodeJSON<SettleMode>(R"("none")"), SettleMode::none);
    ASSERT_EQ(SettleModeRawValues.cases().size(), 2u);
    EXPECT_EQ(SettleModeRawValues.cases()[0].first, SettleMode::none);
    EXPECT_EQ(SettleModeRawValues.fromRaw("automatic"), std::nullopt);
    expectDecodingFailure<ActRequest>(
        R"({"deviceID":{"rawValue":"ios:5A1B"},"action":{"dismissKeyboard":{}},"settle":"AUTO"})", Kind::dataCorrupted,
        "settle");
}

TEST(ActRequestCoding, BareRequestHasOnlyDeviceAndAction)
{
    const std::string text = R"({"deviceID":{"rawValue":"ios:5A1B"},"action":{"dismissKeyboard":{}}})";
    const auto request = decodeJSON<ActRequest>(text);
    EXPECT_EQ(request, (ActRequest { device, model::Action::dismissKeyboard() }));
    EXPECT_FALSE(
        request.leaseToken || request.timeoutMs || request.waitForApprovalMs || request.returning || request.settle);
    EXPECT_EQ(encode(request), text);
}

TEST(ActRequestCoding, FullRequestKeepsKeyOrderAndRoundTrips)
{
    const ActRequest request { device, model::Action::getClipboard(), "dl_token", 50, -5, ReturnSpec::nothing(),
        SettleMode::automatic };
    // Out-of-range numbers travel unchanged: the acting service clamps them, not the value.
    const std::string text = R"({"deviceID":{"rawValue":"ios:5A1B"},"action":{"getClipboard":{}},)"
                             R"("leaseToken":"dl_token","timeoutMs":50,"waitForApprovalMs":-5,)"
                             R"("returning":{"elements":"none"},"settle":"auto"})";
    EXPECT_EQ(encode(request), text);
    EXPECT_EQ(decodeJSON<ActRequest>(text), request);
    EXPECT_EQ(std::hash<ActRequest> {}(decodeJSON<ActRequest>(text)), std::hash<ActRequest> {}(request));
}

TEST(ActRequestCoding, RejectsMissingKeysAndBareDeviceString)
{
    expectDecodingFailure<ActRequest>(R"({"deviceID":{"rawValue":"ios:5A1B"}})", Kind::keyNotFound, "action");
    expectDecodingFailure<ActRequest>(
        R"({"deviceID":"ios:5A1B","action":{"dismissKeyboard":{}}})", Kind::typeMismatch, "deviceID");
    expectDecodingFailure<ActRequest>(R"({"deviceID":{"rawValue":"ios:5A1B"},"action":{"dismissKeyboard":{}},)"
                                      R"("returning":{"screenshot":"png"}})",
        Kind::keyNotFound, "returning.elements");
}

TEST(ActBatchRequestCoding, PauseIsRequiredAndActionsAreAnArray)
{
    const ActBatchRequest batch { device, { model::Action::dismissKeyboard(), model::Action::getClipboard() },
        std::nullopt, 60000 };
    const std::string text = R"({"deviceID":{"rawValue":"ios:5A1B"},"actions":[{"dismissKeyboard":{}},)"
                             R"({"getClipboard":{}}],"pauseMs":60000})";
    EXPECT_EQ(encode(batch), text);
    EXPECT_EQ(decodeJSON<ActBatchRequest>(text), batch);

    expectDecodingFailure<ActBatchRequest>(
        R"({"deviceID":{"rawValue":"ios:5A1B"},"actions":[]})", Kind::keyNotFound, "pauseMs");
    expectDecodingFailure<ActBatchRequest>(
        R"({"deviceID":{"rawValue":"ios:5A1B"},"pauseMs":0})", Kind::keyNotFound, "actions");
    expectDecodingFailure<ActBatchRequest>(
        R"({"deviceID":{"rawValue":"ios:5A1B"},"actions":[{"nothing":{}}],"pauseMs":0})", Kind::typeMismatch,
        "actions[0]");

    const ActBatchRequest full { device, {}, "dl_token", 0, 1000, 0,
        ReturnSpec { driverkit::ImageFormat::png, std::nullopt, ElementDetail::all } };
    EXPECT_EQ(encode(full),
        R"({"deviceID":{"rawValue":"ios:5A1B"},"actions":[],"leaseToken":"dl_token","pauseMs":0,"timeoutMs":1000,)"
        R"("waitForApprovalMs":0,"returning":{"screenshot":"png","elements":"all"}})");
    EXPECT_EQ(decodeJSON<ActBatchRequest>(encode(full)), full);
}

TEST(TypedFieldCoding, WritesRoleAlwaysAndTheRestWhenPresent)
{
    EXPECT_EQ(encode(TypedField { model::ElementRole::secureTextField, "Password" }),
        R"({"role":"secureTextField","name":"Password"})");
    const TypedField field { model::ElementRole::textField, "Email", "", true };
    EXPECT_EQ(encode(field), R"({"role":"textField","name":"Email","value":"","matches":true})");
    EXPECT_EQ(decodeJSON<TypedField>(encode(field)), field);
    expectDecodingFailure<TypedField>(R"({"name":"Email"})", Kind::keyNotFound, "role");
}

TEST(ActTimingCoding, AllFourPhasesAreRequired)
{
    const ActTiming timing { 3, 120, 45, 0 };
    EXPECT_EQ(encode(timing), R"({"resolveMs":3,"performMs":120,"observeMs":45,"settleMs":0})");
    EXPECT_EQ(decodeJSON<ActTiming>(encode(timing)), timing);
    expectDecodingFailure<ActTiming>(
        R"({"resolveMs":3,"performMs":120,"observeMs":45})", Kind::keyNotFound, "settleMs");
}

TEST(SettleReportCoding, WritesChangeAndNoteOnlyWhenPresent)
{
    const SettleReport quiet { SettleOutcome::unchanged, std::nullopt, 5, std::nullopt };
    EXPECT_EQ(encode(quiet), R"({"outcome":"unchanged","captures":5})");
    EXPECT_EQ(decodeJSON<SettleReport>(R"({"outcome":"unchanged","captures":5})"), quiet);

    const SettleReport full { SettleOutcome::moving, 240, 9, "the screen kept changing" };
    const std::string text
        = R"({"outcome":"moving","changedAfterMs":240,"captures":9,"note":"the screen kept changing"})";
    EXPECT_EQ(encode(full), text);
    EXPECT_EQ(decodeJSON<SettleReport>(text), full);

    expectDecodingFailure<SettleReport>(R"({"outcome":"settled"})", Kind::keyNotFound, "captures");
    expectDecodingFailure<SettleReport>(R"({"outcome":"Settled","captures":1})", Kind::dataCorrupted, "outcome");
    expectDecodingFailure<SettleReport>(R"({"outcome":"done","captures":1})", Kind::dataCorrupted, "outcome");
}

ActResult bareResult()
{
    ActResult result;
    result.status = "completed";
    result.startedAt = model::HostTime { 100 };
    result.completedAt = model::HostTime { 250 };
    result.auditID = "aud_0123456789ab";
    return result;
}

TEST(ActResultCoding, BareResultHasTheFourRequiredKeys)
{
    const std::string text = R"({"status":"completed","startedAt":{"nanoseconds":100},)"
                             R"("completedAt":{"nanoseconds":250},"auditID":"aud_0123456789ab"})";
    EXPECT_EQ(encode(bareResult()), text);
    EXPECT_EQ(decodeJSON<ActResult>(text), bareResult());

    expectDecodingFailure<ActResult>(R"({"status":"completed","startedAt":{"nanoseconds":100},)"
                                     R"("completedAt":{"nanoseconds":250}})",
        Kind::keyNotFound, "auditID");
    expectDecodingFailure<ActResult>(R"({"status":"completed","startedAt":{"nanoseconds":100},)"
                                     R"("completedAt":{"nanoseconds":250},"auditId":"aud_0123456789ab"})",
        Kind::keyNotFound, "auditID");
}

TEST(ActResultCoding, FullResultPutsGateRightAfterTiming)
{
    ActResult result = bareResult();
    result.resolvedPoint = model::Point { 0.5, 0.25 };
    result.resolvedElement = CompactElement { "e2@snap_a_1", model::ElementRole::button, "OK", std::nullopt,
        std::nullopt, { 590, 639 }, true };
    result.textDelivery = model::TextStrategy::pasteboard;
    result.clipboardText = "copied";
    Observation observation;
    observation.deviceID = model::DeviceID { "ios:5A1B" };
    observation.capturedAt = model::HostTime { 300 };
    result.observation = observation;
    result.observationError
        = model::PexilError(model::PexilErrorCode::timeout, "the screenshot took too long", true, std::nullopt);
    result.timing = ActTiming { 1, 2, 3, 4 };
    result.gate = model::GateTime { 7, 8 };
    result.settle = SettleReport { SettleOutcome::settled, 80, 4, std::nullopt };
    result.typedField = TypedField { model::ElementRole::searchField, "Search", "cats", true };
    result.delivery = model::Delivery::checked;

    const std::string text
        = R"({"status":"completed","startedAt":{"nanoseconds":100},"completedAt":{"nanoseconds":250},)"
          R"("resolvedPoint":{"x":0.5,"y":0.25},"resolvedElement":{"ref":"e2@snap_a_1","role":"button","text":"OK",)"
          R"("center":{"x":590.0,"y":639.0},"enabled":true},"textDelivery":"pasteboard","clipboardText":"copied",)"
          R"("observation":{"deviceID":"ios:5A1B","capturedAt":{"nanoseconds":300},"masked":false},)"
          R"("observationError":{"code":"TIMEOUT","message":"the screenshot took too long","retryable":true,)"
          R"("details":{}},"auditID":"aud_0123456789ab","timing":{"resolveMs":1,"performMs":2,"observeMs":3,)"
          R"("settleMs":4},"gate":{"waitedMs":7,"heldMs":8},"settle":{"outcome":"settled","changedAfterMs":80,)"
          R"("captures":4},"typedField":{"role":"searchField","name":"Search","value":"cats","matches":true},)"
          R"("delivery":"checked"})";
    EXPECT_EQ(encode(result), text);
    EXPECT_EQ(decodeJSON<ActResult>(text), result);
    EXPECT_EQ(std::hash<ActResult> {}(decodeJSON<ActResult>(text)), std::hash<ActResult> {}(result));
}

} // namespace
} // namespace pexil::core
