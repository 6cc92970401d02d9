#include "PexilPlatform/Hash.h"
#include "PexilPlatform/JSON.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace pexil::platform {
namespace {

enum class Colour { red, deepBlue };
PEXIL_RAW_VALUE_ENUM(Colour, { Colour::red, "red" }, { Colour::deepBlue, "deep-blue" })

TEST(Hash, EqualValuesHashAlike)
{
    // Equal values whose bytes differ: zero of either sign, wherever it sits, and containers filled in any order.
    EXPECT_EQ(hashValue(0.0), hashValue(-0.0));
    EXPECT_EQ(hashValues(std::optional(0.0), 1), hashValues(std::optional(-0.0), 1));
    EXPECT_EQ(hashValue(std::vector { 1.0, 0.0 }), hashValue(std::vector { 1.0, -0.0 }));
    EXPECT_EQ(hashValue(std::variant<int, double>(0.0)), hashValue(std::variant<int, double>(-0.0)));
    EXPECT_EQ(hashValue(std::pair(-0.0f, 2)), hashValue(std::pair(0.0f, 2)));
    EXPECT_EQ(hashValue(std::set<std::string> { "b", "a" }), hashValue(std::set<std::string> { "a", "b" }));
    EXPECT_NE(hashValues(std::optional<int>(), 1), hashValues(std::optional<int>(0), 1))
        << "absent and zero must not collide by construction";
    std::map<std::string, std::string> a { { "x", "1" }, { "y", "2" } };
    std::map<std::string, std::string> b;
    b["y"] = "2";
    b["x"] = "1";
    EXPECT_EQ(hashValue(a), hashValue(b));
}

TEST(RawValueEnum, CodesAsItsRawTextAndRefusesOthers)
{
    EXPECT_EQ(rawValue(Colour::deepBlue), "deep-blue");
    EXPECT_EQ(JSON(Colour::deepBlue).dump(), R"("deep-blue")");
    EXPECT_EQ(decodeJSON<Colour>(R"("red")"), Colour::red);
    EXPECT_EQ(ColourRawValues.fromRaw("deepBlue"), std::nullopt);
    EXPECT_EQ(ColourRawValues.cases().size(), 2u);
    try {
        decodeJSON<std::vector<Colour>>(R"(["red","Red"])");
        FAIL() << "decoding must fail";
    } catch (const DecodingError& error) {
        EXPECT_EQ(error.kind(), DecodingError::Kind::dataCorrupted);
        EXPECT_EQ(error.pathString(), "[1]");
    }
}

} // namespace
} // namespace pexil::platform
