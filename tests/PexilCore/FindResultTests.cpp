#include "PexilCore/FindResult.h"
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

/// A matched password box as a search hands it out: no children and no value.
ElementMatch passwordMatch()
{
    model::UIElement element;
    element.id = "e7";
    element.role = model::ElementRole::secureTextField;
    element.label = "Password";
    element.identifier = "login.password";
    element.frame = { { 0.25, 0.5 }, { 0.5, 0.25 } };
    element.isEnabled = true;
    element.isVisible = true;
    return ElementMatch { "e7@snap_a_2", element, { 0.5, 0.625 } };
}

TEST(FindResultCoding, NoMatchIsAnEmptyArrayNotAnError)
{
    const FindResult result { "snap_a_2", {} };
    EXPECT_EQ(encode(result), R"({"snapshotID":"snap_a_2","matches":[]})");
    EXPECT_EQ(decodeJSON<FindResult>(R"({"snapshotID":"snap_a_2","matches":[]})"), result);
}

TEST(FindResultCoding, MatchCarriesTheElementAloneWithChildrenEmpty)
{
    const FindResult result { "snap_a_2", { passwordMatch() } };
    const std::string text
        = R"({"snapshotID":"snap_a_2","matches":[{"ref":"e7@snap_a_2","element":{"id":"e7","role":"secureTextField",)"
          R"("label":"Password","identifier":"login.password","frame":{"origin":{"x":0.25,"y":0.5},)"
          R"("size":{"width":0.5,"height":0.25}},"isEnabled":true,"isSelected":false,"isFocused":false,)"
          R"("isVisible":true,"children":[]},"center":{"x":0.5,"y":0.625}}]})";
    EXPECT_EQ(encode(result), text);
    EXPECT_EQ(decodeJSON<FindResult>(text), result);
}

TEST(FindResultCoding, EveryKeyIsRequired)
{
    const std::string element = encode(passwordMatch().element);
    expectDecodingFailure<ElementMatch>(
        R"({"ref":"e7@snap_a_2","element":)" + element + "}", Kind::keyNotFound, "center");
    expectDecodingFailure<ElementMatch>(
        R"({"ref":"e7@snap_a_2","center":{"x":0,"y":0}})", Kind::keyNotFound, "element");
    expectDecodingFailure<FindResult>(R"({"snapshotID":"snap_a_2"})", Kind::keyNotFound, "matches");
    expectDecodingFailure<FindResult>(
        R"({"snapshotID":"snap_a_2","matches":[{"ref":"e7@snap_a_2","element":)" + element + "}]}", Kind::keyNotFound,
        "matches[0].center");
}

TEST(ElementMatch, RefTellsOtherwiseIdenticalMatchesApart)
{
    ElementMatch other = passwordMatch();
    other.ref = "e7@snap_a_3";
    EXPECT_NE(other, passwordMatch());
    EXPECT_NE((FindResult { "snap_a_2", { other } }), (FindResult { "snap_a_2", { passwordMatch() } }));
}

TEST(ElementMatch, SignedZeroCentresAreEqualAndHashAlike)
{
    ElementMatch positive = passwordMatch();
    positive.center = { 0.0, 0.0 };
    ElementMatch negative = passwordMatch();
    negative.center = { -0.0, -0.0 };
    EXPECT_EQ(positive, negative);
    EXPECT_EQ(std::hash<ElementMatch> {}(positive), std::hash<ElementMatch> {}(negative));
    EXPECT_EQ(std::hash<FindResult> {}(FindResult { "s", { positive } }),
        std::hash<FindResult> {}(FindResult { "s", { negative } }));
}

} // namespace
} // namespace pexil::core
