#include "PexilPlatform/UUID.h"

#include "PexilPlatform/JSON.h"

#include <gtest/gtest.h>

#include <unordered_set>

namespace pexil::platform {
namespace {

const UUID sample(std::array<std::uint8_t, 16> {
    0xE6, 0x21, 0xE1, 0xF8, 0xC3, 0x6C, 0x49, 0x5A, 0x93, 0xFC, 0x0C, 0x24, 0x7A, 0x3E, 0x6E, 0x5F });
constexpr std::string_view sampleText = "E621E1F8-C36C-495A-93FC-0C247A3E6E5F";

TEST(UUID, TextIsUpperCaseWithHyphens)
{
    EXPECT_EQ(sample.uuidString(), sampleText);
    EXPECT_EQ(UUID().uuidString(), "00000000-0000-0000-0000-000000000000");
}

TEST(UUID, ParsesEitherCase)
{
    for (const auto text : { "E621E1F8-C36C-495A-93FC-0C247A3E6E5F", "e621e1f8-c36c-495a-93fc-0c247a3e6e5f",
             "e621E1f8-C36c-495a-93FC-0c247A3e6E5f" })
        EXPECT_EQ(UUID::fromString(text), sample) << text;
}

TEST(UUID, RefusesOtherText)
{
    const std::string_view rejected[] = {
        "",
        "E621E1F8C36C495A93FC0C247A3E6E5F", // no hyphens
        "{E621E1F8-C36C-495A-93FC-0C247A3E6E5F}",
        "E621E1F8-C36C-495A-93FC-0C247A3E6E5", // one digit short
        "E621E1F8-C36C-495A-93FC-0C247A3E6E5F0",
        "E621E1F-8C36C-495A-93FC-0C247A3E6E5F", // hyphen moved
        "E621E1F8-C36C-495A-93FC+0C247A3E6E5F",
        "G621E1F8-C36C-495A-93FC-0C247A3E6E5F",
        " 621E1F8-C36C-495A-93FC-0C247A3E6E5F",
    };
    for (const auto text : rejected)
        EXPECT_EQ(UUID::fromString(text), std::nullopt) << text;
}

TEST(UUID, RandomIsVersion4AndFresh)
{
    const UUID first = UUID::random();
    const UUID second = UUID::random();
    EXPECT_NE(first, second);
    for (const auto& uuid : { first, second }) {
        EXPECT_EQ(uuid.bytes()[6] >> 4, 4) << uuid.uuidString();
        EXPECT_EQ(uuid.bytes()[8] >> 6, 2) << uuid.uuidString();
        EXPECT_EQ(uuid.uuidString()[14], '4');
        EXPECT_EQ(UUID::fromString(uuid.uuidString()), uuid);
    }
}

TEST(UUID, OrdersByBytesAndHashesByValue)
{
    const UUID low = *UUID::fromString("00000000-0000-0000-0000-0000000000FF");
    const UUID high = *UUID::fromString("00000000-0000-0000-0000-000000000100");
    EXPECT_LT(low, high);
    EXPECT_LT(UUID(), low);

    std::unordered_set<UUID> set { sample, *UUID::fromString(sampleText), low, high };
    EXPECT_EQ(set.size(), 3u);
    EXPECT_TRUE(set.contains(*UUID::fromString("e621e1f8-c36c-495a-93fc-0c247a3e6e5f")));
    EXPECT_EQ(std::hash<UUID>()(sample), std::hash<UUID>()(*UUID::fromString(sampleText)));
}

TEST(UUID, CodesAsItsText)
{
    EXPECT_EQ(JSON(sample), JSON(sampleText));
    EXPECT_EQ(decodeJSON<UUID>("\"e621e1f8-c36c-495a-93fc-0c247a3e6e5f\""), sample);
}

TEST(UUID, DecodingRefusesWhatIsNotAUUID)
{
    try {
        decodeJSON<UUID>("\"E621E1F8\"");
        FAIL() << "decoded";
    } catch (const DecodingError& error) {
        EXPECT_EQ(error.kind(), DecodingError::Kind::dataCorrupted);
        EXPECT_EQ(error.debugDescription(), "Attempted to decode UUID from invalid UUID string.");
    }
    try {
        decodeJSON<UUID>("42");
        FAIL() << "decoded";
    } catch (const DecodingError& error) {
        EXPECT_EQ(error.kind(), DecodingError::Kind::typeMismatch);
    }
}

} // namespace
} // namespace pexil::platform
