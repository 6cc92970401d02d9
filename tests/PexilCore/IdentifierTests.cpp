#include "PexilCore/Identifier.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace pexil::core {
namespace {

TEST(Identifier, IsThePrefixFollowedByCharactersOfTheAlphabet)
{
    for (const auto& [prefix, length] :
        std::array<std::pair<std::string_view, std::size_t>, 3> { { { "lease_", 12 }, { "dl_", 32 }, { "", 0 } } }) {
        const std::string identifier = Identifier::make(prefix, length);
        ASSERT_EQ(identifier.size(), prefix.size() + length);
        EXPECT_TRUE(identifier.starts_with(prefix));
        EXPECT_EQ(identifier.find_first_not_of(Identifier::alphabet, prefix.size()), std::string::npos) << identifier;
    }
    EXPECT_NE(Identifier::make("dl_", 32), Identifier::make("dl_", 32));
}

TEST(Identifier, DrawsEveryCharacterEquallyOften)
{
    // Taking random bytes modulo 62 without rejecting the top eight values would make '0' to '7' a quarter more
    // frequent than the rest. With 10000 expected draws per character the standard deviation is about 100, so a
    // 10% band is 10 deviations wide and still far narrower than that bias.
    constexpr std::size_t perCharacter = 10000;
    const std::string drawn = Identifier::make("", perCharacter * Identifier::alphabet.size());
    std::array<std::size_t, 256> counts {};
    for (const char character : drawn)
        ++counts[static_cast<unsigned char>(character)];
    for (const char character : Identifier::alphabet) {
        const std::size_t count = counts[static_cast<unsigned char>(character)];
        EXPECT_GT(count, perCharacter * 9 / 10) << character;
        EXPECT_LT(count, perCharacter * 11 / 10) << character;
    }
}

} // namespace
} // namespace pexil::core
