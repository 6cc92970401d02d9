#include "PexilModel/AnswerSchema.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace pexil::model {
namespace {

using Kind = AnswerSchema::Kind;
using platform::DecodingError;

struct ProblemCase {
    AnswerSchema schema;
    std::optional<std::string> expected;
};

TEST(AnswerSchema, ProblemChecksInOrder)
{
    const std::vector<ProblemCase> cases {
        { { "the order number", Kind::text, std::nullopt }, std::nullopt },
        { { "the order number", Kind::text, "^[0-9]{6}$" }, std::nullopt },
        { { "the order number", Kind::text, "" }, std::nullopt },
        { { "the total", Kind::number, std::nullopt }, std::nullopt },
        { { "", Kind::text, std::nullopt }, "the answer's description is empty" },
        // The empty description is reported before the bad pattern.
        { { " \n\t \r\n", Kind::text, "(" }, "the answer's description is empty" },
        { { "the total", Kind::number, "" }, "a number answer takes no pattern" },
        { { "the total", Kind::number, "(" }, "a number answer takes no pattern" },
        { { "the code", Kind::text, "(" }, "the answer's pattern does not compile: (" },
        { { "the code", Kind::text, "[a-z" }, "the answer's pattern does not compile: [a-z" },
        { { "the code", Kind::text, "(?<=\\d)x(?!y)" }, std::nullopt },
    };
    for (const ProblemCase& test : cases)
        EXPECT_EQ(test.schema.problem(), test.expected)
            << "description \"" << test.schema.description << "\", pattern " << test.schema.pattern.value_or("(none)");
}

TEST(AnswerSchema, ProblemLeavesTheDescriptionAlone)
{
    const AnswerSchema schema { "  the code \n", Kind::text, std::nullopt };
    EXPECT_EQ(schema.problem(), std::nullopt);
    EXPECT_EQ(schema.description, "  the code \n");
}

TEST(AnswerSchema, JSONRoundTrip)
{
    const std::vector<std::pair<AnswerSchema, std::string>> cases {
        { { "the code", Kind::text, "^\\d+$" }, R"({"description":"the code","kind":"text","pattern":"^\\d+$"})" },
        { { "the total", Kind::number, std::nullopt }, R"({"description":"the total","kind":"number"})" },
    };
    for (const auto& [schema, text] : cases) {
        EXPECT_EQ(platform::JSON(schema).dump(), text);
        EXPECT_EQ(platform::decodeJSON<AnswerSchema>(text), schema);
    }
}

TEST(AnswerSchema, DecodingDefaultsKindToText)
{
    for (const std::string text : { R"({"description":"code"})", R"({"description":"code","kind":null})",
             R"({"description":"code","pattern":null,"extra":1})" }) {
        const auto schema = platform::decodeJSON<AnswerSchema>(text);
        EXPECT_EQ(schema, (AnswerSchema { "code", Kind::text, std::nullopt })) << text;
        EXPECT_EQ(platform::JSON(schema).dump(), R"({"description":"code","kind":"text"})");
    }
}

TEST(AnswerSchema, DecodingFailures)
{
    struct FailureCase {
        std::string text;
        DecodingError::Kind kind;
        std::string path;
    };
    const std::vector<FailureCase> cases {
        { R"({"kind":"text"})", DecodingError::Kind::keyNotFound, "description" },
        { R"({"description":7})", DecodingError::Kind::typeMismatch, "description" },
        { R"({"description":null})", DecodingError::Kind::valueNotFound, "description" },
        { R"({"description":"code","kind":"Number"})", DecodingError::Kind::dataCorrupted, "kind" },
        { R"({"description":"code","pattern":3})", DecodingError::Kind::typeMismatch, "pattern" },
        { R"(["code"])", DecodingError::Kind::typeMismatch, "" },
    };
    for (const FailureCase& test : cases) {
        try {
            platform::decodeJSON<AnswerSchema>(test.text);
            ADD_FAILURE() << "decoded " << test.text;
        } catch (const DecodingError& error) {
            EXPECT_EQ(error.kind(), test.kind) << test.text << ": " << error.what();
            EXPECT_EQ(error.pathString(), test.path) << test.text;
        }
    }
}

TEST(AnswerSchema, KindRawValues)
{
    EXPECT_EQ(AnswerSchemaKindRawValues.fromRaw("number"), Kind::number);
    EXPECT_EQ(AnswerSchemaKindRawValues.fromRaw("Number"), std::nullopt);
    ASSERT_EQ(AnswerSchemaKindRawValues.cases().size(), 2u);
    EXPECT_EQ(AnswerSchemaKindRawValues.cases()[0].first, Kind::text);
    EXPECT_EQ(rawValue(Kind::number), "number");
}

TEST(AnswerSchema, EqualityAndHashing)
{
    const AnswerSchema base { "the code", Kind::text, std::nullopt };
    const std::hash<AnswerSchema> hash;
    for (const AnswerSchema& other :
        { AnswerSchema { "the code", Kind::text, "" }, AnswerSchema { "the code", Kind::number, std::nullopt },
            AnswerSchema { "the Code", Kind::text, std::nullopt } }) {
        EXPECT_NE(other, base);
        EXPECT_NE(hash(other), hash(base));
    }
    EXPECT_EQ(hash(AnswerSchema { "the code", Kind::text, std::nullopt }), hash(base));
}

} // namespace
} // namespace pexil::model
