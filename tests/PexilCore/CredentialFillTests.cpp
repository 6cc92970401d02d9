#include "PexilCore/CredentialFill.h"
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

TEST(CredentialFieldCoding, ReadsOnlyTheExactRawValue)
{
    EXPECT_EQ(decodeJSON<CredentialField>(R"("oneTimeCode")"), CredentialField::oneTimeCode);
    for (const char* text : { R"("OneTimeCode")", R"("one_time_code")", R"("onetimecode")", R"("one-time-code")" })
        expectDecodingFailure<CredentialField>(text, Kind::dataCorrupted, "");
}

TEST(CredentialFillEnumerations, ListCasesInDeclarationOrder)
{
    const auto rawValues = [](const auto& table) {
        std::vector<std::string> raws;
        for (const auto& [value, raw] : table.cases())
            raws.emplace_back(raw);
        return raws;
    };
    EXPECT_EQ(
        rawValues(CredentialFieldRawValues), (std::vector<std::string> { "username", "password", "oneTimeCode" }));
    EXPECT_EQ(rawValues(FillResultRawValues), (std::vector<std::string> { "filled", "awaitingPerson", "denied" }));
    EXPECT_EQ(rawValues(FillCheckRawValues), (std::vector<std::string> { "landed", "notLanded" }));
}

TEST(CredentialFillCoding, WritesReasonAndCheckOnlyWhenPresent)
{
    const struct {
        CredentialFill fill;
        const char* text;
    } cases[] = {
        { { FillResult::denied, "Pexil asked the person twice for one fill" },
            R"({"result":"denied","reason":"Pexil asked the person twice for one fill"})" },
        { { FillResult::filled, std::nullopt, FillCheck::notLanded }, R"({"result":"filled","check":"notLanded"})" },
        { { FillResult::awaitingPerson }, R"({"result":"awaitingPerson"})" },
    };
    for (const auto& entry : cases) {
        EXPECT_EQ(encode(entry.fill), entry.text);
        EXPECT_EQ(decodeJSON<CredentialFill>(entry.text), entry.fill) << entry.text;
    }
}

TEST(CredentialFillCoding, FilledWithoutCheckMeansLandingUnknown)
{
    const auto fill = decodeJSON<CredentialFill>(R"({"result":"filled","extra":1})");
    EXPECT_EQ(fill.result, FillResult::filled);
    EXPECT_EQ(fill.reason, std::nullopt);
    EXPECT_EQ(fill.check, std::nullopt);
    EXPECT_NE(fill, (CredentialFill { FillResult::filled, std::nullopt, FillCheck::notLanded }));
}

TEST(CredentialFillCoding, RejectsMissingResultAndUnknownTexts)
{
    expectDecodingFailure<CredentialFill>(R"({"reason":"no"})", Kind::keyNotFound, "result");
    expectDecodingFailure<CredentialFill>(R"({"result":"Filled"})", Kind::dataCorrupted, "result");
    expectDecodingFailure<CredentialFill>(R"({"result":"filled","check":"Landed"})", Kind::dataCorrupted, "check");
    expectDecodingFailure<CredentialFill>(R"({"result":"denied","reason":7})", Kind::typeMismatch, "reason");
}

} // namespace
} // namespace pexil::core
