#include "PexilADB/ADBError.h"
#include "PexilADB/ADBWire.h"
#include "PexilADB/ByteStream.h"
#include "PexilADB/MemoryByteStream.h"
#include "PexilPlatform/Bytes.h"

#include <gtest/gtest.h>

namespace pexil::adb {
namespace {

platform::Bytes bytes(std::string_view text)
{
    return platform::bytesFromString(text);
}

template <typename F> ADBError errorOf(F&& call)
{
    try {
        call();
    } catch (const ADBError& error) {
        return error;
    }
    ADD_FAILURE() << "no ADBError";
    return ADBError::closed("none");
}

TEST(ADBWire, FramesRequestsUpToTheLimitInBytes)
{
    EXPECT_EQ(ADBWire::request("host:version"), bytes("000chost:version"));
    EXPECT_EQ(ADBWire::request(""), bytes("0000"));
    const platform::Bytes framed = ADBWire::request(std::string(65535, 'a'));
    EXPECT_EQ(platform::Bytes(framed.begin(), framed.begin() + 4), bytes("ffff"));
    EXPECT_EQ(errorOf([] { ADBWire::request(std::string(65536, 'a')); }).description(),
        "protocol violation: request of 65536 bytes is longer than 65535");
    // 32,768 two-byte characters are 65,536 bytes.
    std::string accents;
    for (int i = 0; i < 32768; ++i)
        accents += "\xc3\xa9";
    EXPECT_EQ(errorOf([&] { ADBWire::request(accents); }).kind(), ADBError::Kind::protocolViolation);
}

TEST(ADBWire, ReadsFourHexDigitLengths)
{
    EXPECT_EQ(ADBWire::length(bytes("0000")), 0u);
    EXPECT_EQ(ADBWire::length(bytes("FFFF")), 65535u);
    EXPECT_EQ(ADBWire::length(bytes("ffff")), 65535u);
    EXPECT_EQ(ADBWire::length(bytes("001F")), 31u);
    const struct {
        platform::Bytes header;
        std::string rendering;
    } bad[] = {
        { bytes("00 1"), "\"00 1\"" },
        { bytes("zzzz"), "\"zzzz\"" },
        { bytes("000"), "\"000\"" },
        { bytes("00000"), "\"00000\"" },
        { { 0xC3, 0xA9, '0', '0' }, "\"\\xe900\"" },
    };
    for (const auto& [header, rendering] : bad)
        EXPECT_EQ(
            errorOf([&] { ADBWire::length(header); }).message(), "expected a 4-digit hex length, got " + rendering);
}

TEST(ADBWire, RendersBytesPrintably)
{
    EXPECT_EQ(ADBWire::printable({}), "\"\"");
    EXPECT_EQ(ADBWire::printable(bytes("OKA\n")), "\"OKA\\x0a\"");
    EXPECT_EQ(ADBWire::printable({ 0x00, 0xFF }), "\"\\x00\\xfffd\"");
    EXPECT_EQ(ADBWire::printable(platform::Bytes(100, 'x')), "\"" + std::string(64, 'x') + "\"");
    // A two-byte character cut by the 64-byte limit becomes one replacement character.
    platform::Bytes cut(63, 'a');
    cut.push_back(0xC3);
    cut.push_back(0xA9);
    EXPECT_EQ(ADBWire::printable(cut), "\"" + std::string(63, 'a') + "\\xfffd\"");
}

TEST(ADBError, DescribesItselfWithItsCasePrefix)
{
    EXPECT_EQ(ADBError::failed("device offline").description(), "adb: device offline");
    EXPECT_STREQ(ADBError::timedOut("x").what(), "timed out: x");
    EXPECT_EQ(ADBError::closed("a"), ADBError::closed("a"));
    EXPECT_NE(ADBError::closed("a"), ADBError::failed("a"));
    EXPECT_NE(std::hash<ADBError>()(ADBError::closed("a")), std::hash<ADBError>()(ADBError::failed("a")));
}

struct StatusCase {
    std::string name;
    platform::Bytes wire;
    std::optional<ADBError> error;
};

TEST(ExpectOkay, ReadsTheStatusAndNothingMore)
{
    platform::Bytes failMessage = bytes("FAIL0012device 'x' offline");
    const StatusCase cases[] = {
        { "okay", bytes("OKAY"), std::nullopt },
        { "fail with a message", failMessage, ADBError::failed("device 'x' offline") },
        { "fail without a message", bytes("FAIL0000"), ADBError::failed("") },
        { "another status", bytes("OKAX"),
            ADBError::protocolViolation("host:version: expected OKAY or FAIL, got \"OKAX\"") },
        { "cut status", bytes("OK"), ADBError::closed("expected 4 bytes, the stream ended after 2") },
        { "fail with a junk length", bytes("FAILzz12"),
            ADBError::protocolViolation("expected a 4-digit hex length, got \"zz12\"") },
        { "fail with a cut message", bytes("FAIL0010abc"),
            ADBError::closed("expected 16 bytes, the stream ended after 3") },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto [near, far] = MemoryByteStream::pair();
        far->send(c.wire);
        far->close();
        ByteStream stream(near);
        if (c.error)
            EXPECT_EQ(errorOf([&] { stream.expectOkay("host:version"); }), *c.error);
        else
            EXPECT_NO_THROW(stream.expectOkay("host:version"));
    }
}

TEST(ExpectOkay, LeavesWhatFollowsOkayInTheStream)
{
    auto [near, far] = MemoryByteStream::pair();
    far->send(bytes("OKAY0004rest"));
    ByteStream stream(near);
    stream.expectOkay("host:devices-l");
    EXPECT_EQ(stream.read(8), bytes("0004rest"));
}

} // namespace
} // namespace pexil::adb
