#include "PexilModel/PexilError.h"
#include "support/JSONTesting.h"

#include <gtest/gtest.h>

#include <functional>
#include <unordered_set>

namespace pexil::model {
namespace {

using testsupport::decodingError;

using platform::decodeJSON;
using platform::DecodingError;
using platform::JSON;
using Kind = DecodingError::Kind;

const PexilError notTrustedError { PexilErrorCode::notTrusted, "the iPhone does not trust this Mac", true,
    FixIt { "ios.trust", "Unlock the iPhone and tap Trust when it asks whether to trust this Mac." } };

TEST(PexilErrorCode, EveryCodeRoundTripsThroughItsWireText)
{
    const auto& cases = PexilErrorCodeRawValues.cases();
    ASSERT_EQ(cases.size(), 25u);
    EXPECT_EQ(cases.front().first, PexilErrorCode::deviceNotFound);
    EXPECT_EQ(cases.back().first, PexilErrorCode::internalError);
    std::unordered_set<std::string_view> wireTexts;
    for (const auto& [code, wire] : cases) {
        SCOPED_TRACE(std::string(wire));
        EXPECT_TRUE(wireTexts.insert(wire).second) << "wire texts are unique";
        EXPECT_EQ(JSON(code).dump(), "\"" + std::string(wire) + "\"");
        EXPECT_EQ(decodeJSON<PexilErrorCode>(JSON(code).dump()), code);
        EXPECT_EQ(PexilErrorCodeRawValues.fromRaw(wire), code);
    }
}

TEST(PexilErrorCode, FromRawMatchesTheWireTextExactly)
{
    const std::pair<std::string_view, std::optional<PexilErrorCode>> cases[] = {
        { "INTERNAL", PexilErrorCode::internalError },
        { "DEVICE_NOT_TRUSTED", PexilErrorCode::notTrusted },
        { "RUNNER_UNAVAILABLE", PexilErrorCode::runnerUnavailable },
        { "internalError", std::nullopt },
        { "notTrusted", std::nullopt },
        { "INTERNAL_ERROR", std::nullopt },
        { "timeout", std::nullopt },
        { " TIMEOUT", std::nullopt },
        { "TIMEOUT ", std::nullopt },
        { "", std::nullopt },
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(PexilErrorCodeRawValues.fromRaw(text), expected) << "'" << text << "'";

    const DecodingError error = decodingError([] { (void)decodeJSON<PexilErrorCode>("\"Timeout\""); });
    EXPECT_EQ(error.kind(), Kind::dataCorrupted);
}

TEST(PexilError, CodesInFieldOrderWithOptionalFixIt)
{
    EXPECT_EQ(JSON(notTrustedError).dump(),
        R"({"code":"DEVICE_NOT_TRUSTED","message":"the iPhone does not trust this Mac","retryable":true,)"
        R"("fixIt":{"checkID":"ios.trust","summary":"Unlock the iPhone and tap Trust when it asks whether to )"
        R"(trust this Mac."},"details":{}})");
    EXPECT_EQ(decodeJSON<PexilError>(JSON(notTrustedError).dump()), notTrustedError);

    const PexilError plain { PexilErrorCode::timeout, "gave up", false, std::nullopt, { { "b", "2" }, { "a", "1" } } };
    EXPECT_EQ(
        JSON(plain).dump(), R"({"code":"TIMEOUT","message":"gave up","retryable":false,"details":{"a":"1","b":"2"}})");
    EXPECT_EQ(decodeJSON<PexilError>(JSON(plain).dump()), plain);
}

TEST(PexilError, DecodingToleratesNullFixItAndUnknownKeys)
{
    const auto error = decodeJSON<PexilError>(
        R"({"extra":[1],"details":{"k":"v"},"fixIt":null,"retryable":false,"message":"m","code":"STOPPED"})");
    EXPECT_EQ(error, (PexilError { PexilErrorCode::stopped, "m", false, std::nullopt, { { "k", "v" } } }));
}

TEST(PexilError, DecodingFailuresNameKindAndPath)
{
    struct Case {
        std::string_view json;
        Kind kind;
        std::string_view path;
    };
    const Case cases[] = {
        { R"({"code":"TIMEOUT","message":"m","retryable":true})", Kind::keyNotFound, "details" },
        { R"({"message":"m","retryable":true,"details":{}})", Kind::keyNotFound, "code" },
        { R"({"code":"NOPE","message":"m","retryable":true,"details":{}})", Kind::dataCorrupted, "code" },
        { R"({"code":"TIMEOUT","retryable":true,"details":{}})", Kind::keyNotFound, "message" },
        { R"({"code":"TIMEOUT","message":"m","details":{}})", Kind::keyNotFound, "retryable" },
        { R"({"code":"TIMEOUT","message":"m","retryable":"yes","details":{}})", Kind::typeMismatch, "retryable" },
        { R"({"code":"TIMEOUT","message":7,"retryable":true,"details":{}})", Kind::typeMismatch, "message" },
        { R"({"code":"TIMEOUT","message":"m","retryable":true,"details":[]})", Kind::typeMismatch, "details" },
        { R"({"code":"TIMEOUT","message":"m","retryable":true,"details":{"n":1}})", Kind::typeMismatch, "details.n" },
        { R"({"code":"TIMEOUT","message":"m","retryable":true,"details":{},"fixIt":{"checkID":"x"}})",
            Kind::keyNotFound, "fixIt.summary" },
        { R"({"code":"TIMEOUT","message":"m","retryable":true,"details":{},"fixIt":{"summary":"x"}})",
            Kind::keyNotFound, "fixIt.checkID" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.json));
        const DecodingError error = decodingError([&] { (void)decodeJSON<PexilError>(c.json); });
        EXPECT_EQ(error.kind(), c.kind);
        EXPECT_EQ(error.pathString(), c.path);
    }
}

TEST(PexilError, DeliveryReadsOnlyAnExactRawText)
{
    const std::pair<std::optional<std::string>, std::optional<Delivery>> cases[] = {
        { std::nullopt, std::nullopt },
        { "sent", Delivery::sent },
        { "notSent", Delivery::notSent },
        { "maybeSent", Delivery::maybeSent },
        { "checked", Delivery::checked },
        { "Sent", std::nullopt },
        { "SENT", std::nullopt },
        { "", std::nullopt },
        { "delivered", std::nullopt },
    };
    for (const auto& [value, expected] : cases) {
        PexilError error { PexilErrorCode::actionFailed, "tap failed", false, std::nullopt, { { "other", "x" } } };
        if (value)
            error.details["delivery"] = *value;
        EXPECT_EQ(error.delivery(), expected) << value.value_or("(missing)");
    }
}

TEST(PexilError, DeliveredRecordsTheFirstValidDeliveryOnly)
{
    const PexilError bare { PexilErrorCode::actionFailed, "tap failed", true, FixIt { "a.b", "c" }, { { "k", "v" } } };

    const PexilError added = bare.delivered(Delivery::maybeSent);
    EXPECT_EQ(added.details, (std::map<std::string, std::string> { { "delivery", "maybeSent" }, { "k", "v" } }));
    EXPECT_EQ(added.code, bare.code);
    EXPECT_EQ(added.message, bare.message);
    EXPECT_EQ(added.retryable, bare.retryable);
    EXPECT_EQ(added.fixIt, bare.fixIt);
    EXPECT_FALSE(bare.delivery()) << "the receiver is not changed";

    const PexilError sent = bare.delivered(Delivery::sent);
    EXPECT_EQ(sent.delivered(Delivery::maybeSent), sent);
    EXPECT_EQ(sent.delivered(Delivery::checked).delivery(), Delivery::sent);

    PexilError garbled = bare;
    garbled.details["delivery"] = "Sent";
    EXPECT_EQ(garbled.delivered(Delivery::maybeSent).details.at("delivery"), "maybeSent");
}

TEST(PexilError, EqualityAndHashCoverEveryField)
{
    PexilError first { PexilErrorCode::deviceBusy, "busy", true, std::nullopt, {} };
    first.details["a"] = "1";
    first.details["b"] = "2";
    PexilError second { PexilErrorCode::deviceBusy, "busy", true, std::nullopt, {} };
    second.details["b"] = "2";
    second.details["a"] = "1";
    EXPECT_EQ(first, second);
    EXPECT_EQ(std::hash<PexilError> {}(first), std::hash<PexilError> {}(second));

    const std::function<void(PexilError&)> changes[] = {
        [](PexilError& e) { e.code = PexilErrorCode::deviceLeased; },
        [](PexilError& e) { e.message = "Busy"; },
        [](PexilError& e) { e.retryable = false; },
        [](PexilError& e) {
            e.fixIt = FixIt { "", "" };
        },
        [](PexilError& e) { e.details["a"] = "2"; },
        [](PexilError& e) { e.details.erase("b"); },
    };
    for (const auto& change : changes) {
        PexilError changed = first;
        change(changed);
        EXPECT_NE(changed, first);
    }
    EXPECT_NE((FixIt { "a", "b" }), (FixIt { "a", "c" }));
    EXPECT_EQ(std::hash<FixIt> {}(FixIt { "a", "b" }), std::hash<FixIt> {}(FixIt { "a", "b" }));
}

TEST(PexilError, IsThrownAsAnExceptionWhoseWhatIsTheMessage)
{
    try {
        throw notTrustedError;
    } catch (const std::exception& error) {
        EXPECT_STREQ(error.what(), "the iPhone does not trust this Mac");
        const auto* pexilError = dynamic_cast<const PexilError*>(&error);
        ASSERT_NE(pexilError, nullptr);
        EXPECT_EQ(*pexilError, notTrustedError);
    }
}

} // namespace
} // namespace pexil::model
