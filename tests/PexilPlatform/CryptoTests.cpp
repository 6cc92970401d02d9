#include "PexilPlatform/Crypto.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <set>

namespace pexil::platform {
namespace {

std::string hex(const SHA256Digest& digest)
{
    std::string text;
    for (auto byte : digest) {
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02x", byte);
        text += pair;
    }
    return text;
}

Bytes repeated(std::uint8_t byte, std::size_t count)
{
    return Bytes(count, byte);
}

TEST(SHA256, MatchesFIPS180Vectors)
{
    struct Case {
        std::string input;
        std::string digest;
    };
    const Case cases[] = {
        { "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855" },
        { "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad" },
        { "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1" },
        { std::string(1'000'000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0" },
    };
    for (const auto& [input, digest] : cases)
        EXPECT_EQ(hex(sha256(input)), digest) << "input of " << input.size() << " bytes";
}

TEST(SHA256, BytesAndTextOfTheSameContentAgree)
{
    const Bytes bytes { 'a', 'b', 'c' };
    EXPECT_EQ(sha256(bytes), sha256("abc"));
}

TEST(HMACSHA256, MatchesRFC4231Vectors)
{
    struct Case {
        const char* name;
        Bytes key;
        Bytes data;
        std::string mac;
    };
    auto text = [](std::string_view s) { return Bytes(s.begin(), s.end()); };
    const Case cases[] = {
        { "case 1", repeated(0x0b, 20), text("Hi There"),
            "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7" },
        { "case 2", text("Jefe"), text("what do ya want for nothing?"),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843" },
        { "case 3", repeated(0xaa, 20), repeated(0xdd, 50),
            "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe" },
        { "case 6 (key longer than a block)", repeated(0xaa, 131),
            text("Test Using Larger Than Block-Size Key - Hash Key First"),
            "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54" },
        { "empty key and data", {}, {}, "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad" },
    };
    for (const auto& [name, key, data, mac] : cases)
        EXPECT_EQ(hex(hmacSHA256(key, data)), mac) << name;
}

TEST(RandomBytes, GivesTheLengthAskedAndDiffersBetweenCalls)
{
    EXPECT_TRUE(randomBytes(0).empty());
    std::set<Bytes> seen;
    for (int i = 0; i < 8; ++i) {
        auto bytes = randomBytes(32);
        EXPECT_EQ(bytes.size(), 32u);
        seen.insert(bytes);
    }
    EXPECT_EQ(seen.size(), 8u);
}

TEST(EqualConstantTime, ComparesContentAndLength)
{
    struct Case {
        Bytes a;
        Bytes b;
        bool equal;
    };
    const Case cases[] = {
        { {}, {}, true },
        { { 1, 2, 3 }, { 1, 2, 3 }, true },
        { { 1, 2, 3 }, { 1, 2, 4 }, false },
        { { 0, 2, 3 }, { 1, 2, 3 }, false },
        { { 1, 2 }, { 1, 2, 3 }, false },
        { {}, { 0 }, false },
    };
    for (const auto& [a, b, equal] : cases)
        EXPECT_EQ(equalConstantTime(a, b), equal) << a.size() << " vs " << b.size() << " bytes";
    EXPECT_TRUE(equalConstantTime(hmacSHA256("k", "m"), hmacSHA256("k", "m")));
}

} // namespace
} // namespace pexil::platform
