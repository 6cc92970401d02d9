#include "PexilModel/ElementQuery.h"
#include "support/JSONTesting.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace pexil::model {
namespace {

using testsupport::encode;

using platform::decodeJSON;
using platform::DecodingError;
using platform::JSON;
using Kind = DecodingError::Kind;

/// Decoding `text` as T fails with `kind` at `path`, and with `description` when one is given.
template <class T>
void expectDecodingFailure(
    const std::string& text, Kind kind, const std::string& path, std::optional<std::string> description = std::nullopt)
{
    SCOPED_TRACE(text);
    try {
        (void)decodeJSON<T>(text);
        ADD_FAILURE() << "decoding succeeded";
    } catch (const DecodingError& error) {
        EXPECT_EQ(error.kind(), kind) << error.what();
        EXPECT_EQ(error.pathString(), path) << error.what();
        if (description) {
            EXPECT_EQ(error.debugDescription(), *description);
        }
    }
}

TEST(TextMatchTests, RawValuesAndCases)
{
    std::vector<std::string> raws;
    for (const auto& [match, raw] : TextMatchRawValues.cases()) {
        raws.emplace_back(raw);
        EXPECT_EQ(decodeJSON<TextMatch>(encode(match)), match);
    }
    EXPECT_EQ(raws, (std::vector<std::string> { "exact", "contains", "regex", "caseInsensitive" }));
    EXPECT_EQ(TextMatchRawValues.fromRaw("CaseInsensitive"), std::nullopt);
    expectDecodingFailure<TextMatch>(R"("Exact")", Kind::dataCorrupted, "");
}

TEST(ElementQueryTests, OnlyMatchEncodesAlone)
{
    ElementQuery query;
    query.match = TextMatch::contains;
    EXPECT_EQ(encode(query), R"({"match":"contains"})");
    EXPECT_EQ(decodeJSON<ElementQuery>(R"({"match":"contains"})"), query);
}

TEST(ElementQueryTests, EveryFieldInOrderWithinAsObject)
{
    const ElementQuery query { "Sign In", "login", ElementRole::button, "the blue button", TextMatch::regex, 2,
        ElementRef { "snap_a_3", "e7" } };
    const std::string text
        = R"({"text":"Sign In","identifier":"login","role":"button","description":"the blue button",)"
          R"("match":"regex","index":2,"within":{"snapshotID":"snap_a_3","elementID":"e7"}})";
    EXPECT_EQ(encode(query), text);
    EXPECT_EQ(decodeJSON<ElementQuery>(text), query);
}

TEST(ElementQueryTests, DecodingFailures)
{
    expectDecodingFailure<ElementQuery>(R"({"text":"OK"})", Kind::keyNotFound, "match");
    expectDecodingFailure<ElementQuery>(R"({"match":"exact","index":"1"})", Kind::typeMismatch, "index");
    expectDecodingFailure<ElementQuery>(R"({"match":"exact","role":"Button"})", Kind::dataCorrupted, "role");
    expectDecodingFailure<ElementQuery>(R"({"match":"exact","within":"e7@snap_a_3"})", Kind::typeMismatch, "within");
    expectDecodingFailure<ElementQuery>(
        R"({"match":"exact","within":{"snapshotID":"s"}})", Kind::keyNotFound, "within.elementID");
}

TEST(TargetTests, CodingOfEachCase)
{
    ElementQuery query;
    query.text = "OK";
    query.match = TextMatch::exact;
    const std::vector<std::pair<Target, std::string>> cases {
        { Target::point(Point { 0.5, 0.25 }, CoordinateSpace::normalized()),
            R"({"point":{"_0":{"x":0.5,"y":0.25},"space":{"normalized":{}}}})" },
        { Target::point(Point { 10, 20 }, CoordinateSpace::image("shot_abc")),
            R"({"point":{"_0":{"x":10.0,"y":20.0},"space":{"image":{"screenshotID":"shot_abc"}}}})" },
        { Target::element(ElementRef { "snap_1", "e2" }),
            R"({"element":{"_0":{"snapshotID":"snap_1","elementID":"e2"}}})" },
        { Target::query(query), R"({"query":{"_0":{"text":"OK","match":"exact"}}})" },
    };
    for (const auto& [target, text] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(encode(target), text);
        EXPECT_EQ(decodeJSON<Target>(text), target);
    }
}

TEST(TargetTests, DecodingCountsOnlyCaseKeys)
{
    const Target decoded
        = decodeJSON<Target>(R"({"element":{"_0":{"snapshotID":"snap_1","elementID":"e2"}},"note":"ignored"})");
    ASSERT_TRUE(decoded.is<Target::Element>());
    EXPECT_EQ(decoded.getIf<Target::Element>()->_0, (ElementRef { "snap_1", "e2" }));
    EXPECT_EQ(decoded.getIf<Target::Query>(), nullptr);

    const std::string invalid = "Invalid number of keys found, expected one.";
    expectDecodingFailure<Target>(
        R"({"point":{"_0":{"x":0,"y":0},"space":{"points":{}}},"query":{"_0":{"match":"exact"}}})", Kind::typeMismatch,
        "", invalid);
    expectDecodingFailure<Target>(R"({"tap":{}})", Kind::typeMismatch, "", invalid);
    expectDecodingFailure<Target>(R"({"point":{"_0":{"x":0,"y":0}}})", Kind::keyNotFound, "point.space");
    expectDecodingFailure<Target>(R"({"element":{"_0":"e2@snap_1"}})", Kind::typeMismatch, "element._0");
}

TEST(TargetTests, EqualityAndHashByCaseAndPayload)
{
    const Target a = Target::element(ElementRef { "snap_1", "e2" });
    const Target b = Target::element(ElementRef { "snap_1", "e2" });
    EXPECT_EQ(a, b);
    EXPECT_EQ(std::hash<Target> {}(a), std::hash<Target> {}(b));
    EXPECT_NE(a, Target::element(ElementRef { "snap_1", "e3" }));
    EXPECT_NE(Target::point(Point { 0, 0 }, CoordinateSpace::pixels()),
        Target::point(Point { 0, 0 }, CoordinateSpace::points()));
    EXPECT_EQ(std::hash<Target> {}(Target::point(Point { -0.0, 0 }, CoordinateSpace::pixels())),
        std::hash<Target> {}(Target::point(Point { 0.0, 0 }, CoordinateSpace::pixels())));
}

} // namespace
} // namespace pexil::model
