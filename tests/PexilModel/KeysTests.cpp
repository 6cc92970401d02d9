#include "PexilModel/Keys.h"
#include "support/JSONTesting.h"

#include <gtest/gtest.h>

#include <functional>

namespace pexil::model {
namespace {

using testsupport::decodingError;

using platform::decodeJSON;
using platform::DecodingError;
using platform::JSON;
using Kind = DecodingError::Kind;

TEST(Key, CodesAsOneCaseKeyWithThePayloadUnderZero)
{
    const std::pair<Key, std::string_view> cases[] = {
        { Key::named(NamedKey::pageDown), R"({"named":{"_0":"pageDown"}})" },
        { Key::named(NamedKey::delete_), R"({"named":{"_0":"delete"}})" },
        { Key::character("a"), R"({"character":{"_0":"a"}})" },
        { Key::character(""), R"({"character":{"_0":""}})" },
    };
    for (const auto& [key, text] : cases) {
        EXPECT_EQ(JSON(key).dump(), text);
        EXPECT_EQ(decodeJSON<Key>(text), key) << text;
    }
    // A key that names no case is not counted.
    EXPECT_EQ(decodeJSON<Key>(R"({"named":{"_0":"enter"},"note":1})"), Key::named(NamedKey::enter));
}

TEST(Key, DecodingFailures)
{
    struct Case {
        std::string_view json;
        Kind kind;
        std::string_view path;
    };
    const Case cases[] = {
        { "{}", Kind::typeMismatch, "" },
        { R"({"named":{"_0":"enter"},"character":{"_0":"a"}})", Kind::typeMismatch, "" },
        { R"({"named":{"_0":"Enter"}})", Kind::dataCorrupted, "named._0" },
        { R"({"named":{}})", Kind::keyNotFound, "named._0" },
        { R"({"character":{"_0":5}})", Kind::typeMismatch, "character._0" },
        { R"({"character":"a"})", Kind::typeMismatch, "character" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.json));
        const DecodingError error = decodingError([&] { (void)decodeJSON<Key>(c.json); });
        EXPECT_EQ(error.kind(), c.kind);
        EXPECT_EQ(error.pathString(), c.path);
    }
    EXPECT_EQ(decodingError([] { (void)decodeJSON<Key>("{}"); }).debugDescription(),
        "Invalid number of keys found, expected one.");
}

TEST(Key, EqualityComparesCaseAndCanonicalText)
{
    const Key decomposed = Key::character("e\xCC\x81"); // e + combining acute accent
    const Key precomposed = Key::character("\xC3\xA9"); // é
    EXPECT_EQ(decomposed, precomposed);
    EXPECT_EQ(std::hash<Key> {}(decomposed), std::hash<Key> {}(precomposed));
    EXPECT_NE(Key::character("e"), precomposed);

    // Whatever the texts, the two cases never meet.
    EXPECT_NE(Key::character("enter"), Key::named(NamedKey::enter));
    EXPECT_NE(Key::named(NamedKey::enter), Key::named(NamedKey::escape));
    EXPECT_EQ(Key::named(NamedKey::tab).namedKey(), NamedKey::tab);
    EXPECT_EQ(Key::named(NamedKey::tab).characterText(), std::nullopt);
    EXPECT_EQ(Key::character("x").characterText(), "x");
}

TEST(NamedKey, RawValuesAreExactAndInOrder)
{
    const auto& cases = NamedKeyRawValues.cases();
    ASSERT_EQ(cases.size(), 14u);
    EXPECT_EQ(cases[3], (std::pair { NamedKey::delete_, std::string_view("delete") }));
    EXPECT_EQ(cases[13].first, NamedKey::pageDown);
    EXPECT_EQ(NamedKeyRawValues.fromRaw("pageUp"), NamedKey::pageUp);
    EXPECT_EQ(NamedKeyRawValues.fromRaw("PageUp"), std::nullopt);
    EXPECT_EQ(NamedKeyRawValues.fromRaw("delete_"), std::nullopt);
}

TEST(Modifiers, CodesAsTheBareRawValueKeepingUnknownBits)
{
    EXPECT_EQ(JSON(Modifiers { Modifiers::command, Modifiers::shift }).dump(), "3");
    EXPECT_EQ(decodeJSON<Modifiers>("19"), (Modifiers { Modifiers::command, Modifiers::shift, Modifiers::globe }));

    const auto unknown = decodeJSON<Modifiers>("64");
    for (const Modifiers member :
        { Modifiers::command, Modifiers::shift, Modifiers::option, Modifiers::control, Modifiers::globe })
        EXPECT_FALSE(unknown.contains(member));
    EXPECT_FALSE(unknown.isEmpty());
    EXPECT_EQ(JSON(unknown).dump(), "64");
    EXPECT_EQ(decodeJSON<Modifiers>("-1").rawValue, -1);

    EXPECT_EQ(decodingError([] { (void)decodeJSON<Modifiers>("\"command\""); }).kind(), Kind::typeMismatch);
    EXPECT_EQ(decodingError([] { (void)decodeJSON<Modifiers>("1.5"); }).kind(), Kind::dataCorrupted);
}

TEST(Modifiers, SetOperationsWorkBitByBit)
{
    const Modifiers commandShift { Modifiers::command, Modifiers::shift };
    const Modifiers shiftOption { Modifiers::shift, Modifiers::option };
    EXPECT_EQ(commandShift.unionWith(shiftOption).rawValue, 7);
    EXPECT_EQ(commandShift.intersection(shiftOption), Modifiers::shift);
    EXPECT_EQ(commandShift.symmetricDifference(shiftOption).rawValue, 5);
    EXPECT_EQ(commandShift.subtracting(shiftOption), Modifiers::command);
    EXPECT_TRUE(Modifiers::shift.isSubsetOf(commandShift));
    EXPECT_FALSE(shiftOption.isSubsetOf(commandShift));
    EXPECT_TRUE(Modifiers {}.isSubsetOf(Modifiers {}));
    EXPECT_TRUE(commandShift.isDisjointWith(Modifiers::control));
    EXPECT_FALSE(commandShift.isDisjointWith(shiftOption));

    Modifiers set;
    EXPECT_TRUE(set.insert(Modifiers::control));
    EXPECT_FALSE(set.insert(Modifiers::control));
    EXPECT_EQ(set.remove(commandShift), std::nullopt);
    EXPECT_EQ(set.remove(Modifiers { Modifiers::control, Modifiers::globe }), Modifiers::control);
    EXPECT_TRUE(set.isEmpty());
}

TEST(TextStrategyAndDelivery, RawValuesAreExact)
{
    EXPECT_EQ(JSON(TextStrategy::pasteboard).dump(), "\"pasteboard\"");
    EXPECT_EQ(decodeJSON<TextStrategy>("\"hidKeyboard\""), TextStrategy::hidKeyboard);
    EXPECT_EQ(JSON(Delivery::maybeSent).dump(), "\"maybeSent\"");
    EXPECT_EQ(DeliveryRawValues.fromRaw("delivered"), std::nullopt);
    EXPECT_EQ(DeliveryRawValues.fromRaw("Checked"), std::nullopt);
    EXPECT_EQ(decodingError([] { (void)decodeJSON<Delivery>("\"delivered\""); }).kind(), Kind::dataCorrupted);
    EXPECT_EQ(decodingError([] { (void)decodeJSON<TextStrategy>("\"IME\""); }).kind(), Kind::dataCorrupted);
}

} // namespace
} // namespace pexil::model
