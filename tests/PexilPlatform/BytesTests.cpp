#include "PexilPlatform/Bytes.h"

#include <gtest/gtest.h>

#include <numeric>

namespace pexil::platform {
namespace {

struct EncodingCase {
    std::string_view text;
    std::string_view base64;
    std::string_view base64url;
    std::string_view hex;
};

// RFC 4648 section 10, plus the two characters where base64 and base64url differ.
const EncodingCase encodingCases[] = {
    { "", "", "", "" },
    { "f", "Zg==", "Zg", "66" },
    { "fo", "Zm8=", "Zm8", "666f" },
    { "foo", "Zm9v", "Zm9v", "666f6f" },
    { "foob", "Zm9vYg==", "Zm9vYg", "666f6f62" },
    { "fooba", "Zm9vYmE=", "Zm9vYmE", "666f6f6261" },
    { "foobar", "Zm9vYmFy", "Zm9vYmFy", "666f6f626172" },
    { "\xfb\xff", "+/8=", "-_8", "fbff" },
    { "\xfb\xef\xbe", "++++", "----", "fbefbe" },
};

TEST(Bytes, EncodesAndDecodesTheRFC4648Vectors)
{
    for (const auto& c : encodingCases) {
        SCOPED_TRACE(c.base64);
        const Bytes bytes = bytesFromString(c.text);
        EXPECT_EQ(base64Encode(bytes), c.base64);
        EXPECT_EQ(base64urlEncode(bytes), c.base64url);
        EXPECT_EQ(hexEncode(bytes), c.hex);
        EXPECT_EQ(base64Decode(c.base64), bytes);
        EXPECT_EQ(base64urlDecode(c.base64url), bytes);
        EXPECT_EQ(hexDecode(c.hex), bytes);
    }
}

TEST(Bytes, Base64urlDecodingAcceptsPadding)
{
    EXPECT_EQ(base64urlDecode("Zg=="), bytesFromString("f"));
    EXPECT_EQ(base64urlDecode("Zm8="), bytesFromString("fo"));
    EXPECT_EQ(base64urlDecode("-_8="), bytesFromString("\xfb\xff"));
}

TEST(Bytes, EveryByteValueSurvivesEachCodec)
{
    Bytes bytes(256);
    std::iota(bytes.begin(), bytes.end(), 0);
    // Lengths 256, 255 and 254 end on each of the three group shapes.
    for (std::size_t length : { 256u, 255u, 254u }) {
        const Bytes prefix(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length));
        EXPECT_EQ(base64Decode(base64Encode(prefix)), prefix);
        EXPECT_EQ(base64urlDecode(base64urlEncode(prefix)), prefix);
        EXPECT_EQ(hexDecode(hexEncode(prefix)), prefix);
    }
}

TEST(Bytes, Base64DecodingRejectsMalformedText)
{
    const std::string_view rejected[] = {
        "Zg", // padding required
        "Zg=", // padding short of a group of four
        "Zg===", // too much padding
        "Z===",
        "Zm9vY===",
        "Z",
        "Zm9vY",
        "=Zm9", // padding first
        "Zm=v", // padding inside
        "Zm9v====",
        "Zm9v\n",
        "Zm 9v",
        "Zm9v!A==",
        "-_8=", // the URL alphabet
        "Zh==", // bits after the last byte are not zero
        "Zm9=",
    };
    for (const auto text : rejected)
        EXPECT_EQ(base64Decode(text), std::nullopt) << text;
}

TEST(Bytes, Base64urlDecodingRejectsMalformedText)
{
    const std::string_view rejected[] = { "Zg=", "Z", "Zm9vY", "Zg===", "+/8", "Zh", "Zm=v", "Zm9v " };
    for (const auto text : rejected)
        EXPECT_EQ(base64urlDecode(text), std::nullopt) << text;
}

TEST(Bytes, HexDecodingTakesEitherCaseAndRejectsTheRest)
{
    EXPECT_EQ(hexDecode("DEADbeef"), (Bytes { 0xde, 0xad, 0xbe, 0xef }));
    for (const auto text : { "6", "666", "6g", "zz", " 66", "0x66" })
        EXPECT_EQ(hexDecode(text), std::nullopt) << text;
}

TEST(Bytes, StringConversionsKeepEveryByte)
{
    const std::string text("a\0\xff\xc3\xa9", 5);
    const Bytes bytes = bytesFromString(text);
    EXPECT_EQ(bytes, (Bytes { 'a', 0x00, 0xff, 0xc3, 0xa9 }));
    EXPECT_EQ(stringFromBytes(bytes), text);
}

} // namespace
} // namespace pexil::platform
