#include "PexilModel/SecretMasking.h"

#include "PexilPlatform/Regex.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace pexil::model {
namespace {

using platform::JSON;

const std::string dots(hiddenText);

UIElement field(ElementRole role, std::optional<std::string> label, std::optional<std::string> value,
    std::optional<std::string> hint = std::nullopt)
{
    UIElement element;
    element.id = "f";
    element.role = role;
    element.label = std::move(label);
    element.value = std::move(value);
    element.hint = std::move(hint);
    element.isVisible = true;
    return element;
}

TEST(SecretMaskingConstantsTests, Values)
{
    EXPECT_EQ(hiddenText, "\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2");
    EXPECT_EQ(maskDots(),
        (std::set<char32_t> {
            0x2022, 0x25CF, 0x2219, 0x22C5, 0x25E6, 0x00B7, 0x2027, 0x2217, 0x002A, 0x26AB, 0x2B24 }));
    EXPECT_EQ(boxRoles(),
        (std::set<ElementRole> { ElementRole::textField, ElementRole::cell, ElementRole::text, ElementRole::other }));
    EXPECT_TRUE(digitRun().options() == platform::RegexOptions { .timeLimitSteps = 0 });
}

TEST(SecretMaskingTests, NamesPassword)
{
    const std::vector<std::pair<std::string, bool>> cases {
        { "Password", true },
        { "ENTER YOUR PASSCODE", true },
        { "Passwort eingeben", true },
        { "Contrase\u00F1a", true },
        { "Contrasen\u0303a", true }, // decomposed ñ
        // Whatever follows the word, it is still there as a substring.
        { "Password\u200D", true }, // zero-width joiner
        { "Password\u200B:", true }, // zero-width space
        { "Password\u0301", true }, // combining acute accent
        { "Password\u0307", true }, // a dot above that composes with the d
        { "Passcode\uFE0F", true }, // variation selector
        { "Password\xFF", true }, // ill-formed UTF-8
        { "Contrase\u00F1a\u0301", true },
        { "Mot de passe", true },
        { "Senha", true },
        { "Wachtwoord", true },
        { "PIN", true },
        { "Enter PIN", true },
        { "PIN-Code", true },
        { "PIN1234", true }, // digits are not letters
        { "pin", false },
        { "Pin", false },
        { "PINs", false },
        { "SPIN", false },
        { "P\u0301IN", false }, // a P with an accent is another letter
        { "Username", false },
        { "", false },
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(namesPassword(text), expected);
    }
}

TEST(SecretMaskingTests, IsPasswordBox)
{
    struct Case {
        UIElement element;
        bool expected;
    };
    const std::vector<Case> cases {
        { field(ElementRole::secureTextField, std::nullopt, std::nullopt), true },
        { field(ElementRole::textField, "Password", std::nullopt), true },
        { field(ElementRole::textField, "Email", std::nullopt, "PASSWORD"), true }, // failing the label, the hint
        { field(ElementRole::cell, "Enter PIN", std::nullopt), true },
        { field(ElementRole::text, "Passcode", std::nullopt), true },
        { field(ElementRole::other, std::nullopt, std::nullopt, "password"), true },
        { field(ElementRole::textField, "pin", std::nullopt), false },
        { field(ElementRole::textField, std::nullopt, std::nullopt), false },
        { field(ElementRole::button, "Password", std::nullopt), false },
        { field(ElementRole::searchField, "Password", std::nullopt), false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(JSON(c.element).dump());
        EXPECT_EQ(c.element.isPasswordBox(), c.expected);
    }
}

TEST(SecretMaskingTests, ShowsPartOfSecret)
{
    const std::vector<std::pair<std::string, bool>> cases {
        { "", false }, { "\u2022\u2022\u2022\u2022", false }, { "\u2022\u2022\u2022\u2022 1234", false },
        { "\u2022\u2022\u2022\u20221234", true }, { "ab\u2022\u2022\u2022", true },
        { "a\u2022\u2022b", false }, // a run of two
        { "***", false }, { "pass***", true }, { "x\u00B7\u25CF\u2022", true }, // mixed dots form one run
        { "\u25CF\u25CF\u25CF\u25CFx", true }, { "\u2022\u2022 \u2022\u2022x", false }, // whitespace splits the run
        { "\n\u2022\u2022\u2022\n", false }, // line breaks are whitespace
        { "\u00A0\u2022\u2022\u2022\u00A0", false }, // so is the no-break space
        { "x\u0387\u0387\u0387", true }, // U+0387 is canonically U+00B7
        { "\u2022\u2022\u2022\u0301", false }, // the accent makes the last bullet another character: a run of two
        { "\u2022\u2022\u2022\u2022\u0301", true }, // a run of three touching that character
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(showsPartOfSecret(text), expected);
    }
}

TEST(SecretMaskingTests, Luhn)
{
    const auto digitsOf = [](std::string_view text) {
        std::vector<int> digits;
        for (const char c : text)
            digits.push_back(c - '0');
        return digits;
    };
    EXPECT_FALSE(luhn({}));
    EXPECT_TRUE(luhn({ 0 }));
    EXPECT_TRUE(luhn(digitsOf("79927398713")));
    EXPECT_FALSE(luhn(digitsOf("79927398710")));
    EXPECT_TRUE(luhn(digitsOf("4111111111111111")));
    EXPECT_FALSE(luhn(digitsOf("4111111111111112")));
    EXPECT_TRUE(luhn(digitsOf("5555555555554444")));
    EXPECT_TRUE(luhn(digitsOf("59"))); // 5 doubled is 10, less 9: 1 + 9
}

TEST(SecretMaskingTests, CardNumberRanges)
{
    struct Case {
        std::string text;
        std::vector<TextRange> expected;
    };
    const std::vector<Case> cases {
        { "Card 4111 1111 1111 1111 ok", { { 5, 19 } } },
        { "Card 4111 1111 1111 1112 ok", {} }, // fails the Luhn check
        { "4111-1111-1111-1111", { { 0, 19 } } },
        { "4222222222222", { { 0, 13 } } }, // 13 digits
        { "6011000990139424", { { 0, 16 } } },
        { "4111111111111111111", {} }, // 19 digits, fails the Luhn check
        { "4000000000000000006", { { 0, 19 } } }, // 19 digits, passes
        { "411111111117", {} }, // 12 digits that pass the Luhn check
        { "41111111111111111115", {} }, // 20 digits that pass the Luhn check
        { "4111  1111 1111 1111", {} }, // two spaces break the run
        { "x4111111111111111y", { { 1, 16 } } },
        { "\u00FC 4111111111111111", { { 3, 16 } } }, // byte offsets
        { "4111111111111111 and 5555555555554444", { { 0, 16 }, { 21, 16 } } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(cardNumberRanges(c.text), c.expected);
    }
}

TEST(SecretMaskingTests, MaskingText)
{
    const std::vector<std::pair<std::string, std::string>> cases {
        { "Pay with 4111 1111 1111 1111 today", "Pay with " + dots + " today" },
        { "Pay with 4111 1111 1111 1112 today", "Pay with 4111 1111 1111 1112 today" },
        { "4111111111111111 or 5555-5555-5555-4444", dots + " or " + dots },
        { "Card:4111111111111111", "Card:" + dots },
        { "pass\u2022\u2022\u2022word", dots }, // replaced whole, not only the dots
        { dots, dots },
        { "Hello", "Hello" },
        { "", "" },
        { "bad \xFF byte", "bad \uFFFD byte" },
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(maskingSecrets(text), expected);
    }
}

TEST(SecretMaskingTests, MaskedCardAfterAColonIsHiddenWholeTheSecondTime)
{
    const std::string once = maskingSecrets("Card:4111111111111111");
    EXPECT_EQ(once, "Card:" + dots);
    EXPECT_EQ(maskingSecrets(once), dots);
}

TEST(ElementMaskingTests, Values)
{
    struct Case {
        const char* name;
        UIElement element;
        std::optional<std::string> expected;
    };
    const std::vector<Case> cases {
        { "password box", field(ElementRole::textField, std::nullopt, "hunter2", "PASSWORD"), dots },
        { "placeholder equal to the hint", field(ElementRole::textField, std::nullopt, "PASSWORD", "PASSWORD"),
            "PASSWORD" },
        { "placeholder equal to the label", field(ElementRole::textField, "Password", "Password"), "Password" },
        { "canonically equal placeholder", field(ElementRole::textField, "Contrase\u00F1a", "Contrasen\u0303a"),
            "Contrasen\u0303a" },
        { "PIN box", field(ElementRole::textField, "PIN", "1234"), dots },
        { "label with a joiner after the word", field(ElementRole::textField, "Password\u200D", "hunter2"), dots },
        { "label with a mark after the word", field(ElementRole::textField, "Password\u0301", "hunter2"), dots },
        { "lower-case pin", field(ElementRole::textField, "pin", "1234"), "1234" },
        { "secure field with dots", field(ElementRole::secureTextField, "Password", "\u2022\u2022\u2022\u2022\u2022"),
            "\u2022\u2022\u2022\u2022\u2022" },
        { "secure field showing a letter", field(ElementRole::secureTextField, "Password", "\u2022\u2022\u2022a"),
            dots },
        { "button named password", field(ElementRole::button, "Password", "hunter2"), "hunter2" },
        { "button with a card number", field(ElementRole::button, "Pay", "Visa 4111111111111111"), "Visa " + dots },
        { "empty value", field(ElementRole::textField, "Password", ""), "" },
        { "absent value", field(ElementRole::textField, "Password", std::nullopt), std::nullopt },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const UIElement masked = c.element.maskingSecrets();
        EXPECT_EQ(masked.value, c.expected);
        EXPECT_EQ(masked.maskingSecrets(), masked); // masking again changes nothing
    }
}

TEST(ElementMaskingTests, LabelsAndHintsAreMaskedAndOtherFieldsKept)
{
    // Ids, platform roles, identifiers and app ids are never masked, whatever they hold.
    UIElement element { "4111111111111111", ElementRole::cell, "Cell\u2022\u2022\u2022x",
        "Saved card 4111 1111 1111 1111", "x\u2022\u2022\u2022", "4111111111111111", "Card 5555555555554444",
        Rect::unit, true, true, false, true, "4111111111111111", {} };
    const UIElement masked = element.maskingSecrets();
    EXPECT_EQ(masked.label, "Saved card " + dots);
    EXPECT_EQ(masked.hint, "Card " + dots);
    EXPECT_EQ(masked.value, dots);
    UIElement expected = element;
    expected.label = masked.label;
    expected.hint = masked.hint;
    expected.value = masked.value;
    EXPECT_EQ(masked, expected);
}

TEST(ElementMaskingTests, ChildrenAreMaskedInOrder)
{
    UIElement root = field(ElementRole::other, std::nullopt, std::nullopt);
    root.children = { field(ElementRole::secureTextField, std::nullopt, "abc\u2022\u2022\u2022"),
        field(ElementRole::text, "Plain", std::nullopt) };
    root.children[1].children = { field(ElementRole::text, "4111 1111 1111 1111", std::nullopt) };
    const UIElement masked = root.maskingSecrets();
    ASSERT_EQ(masked.children.size(), 2U);
    EXPECT_EQ(masked.children[0].value, dots);
    EXPECT_EQ(masked.children[1].label, "Plain");
    ASSERT_EQ(masked.children[1].children.size(), 1U);
    EXPECT_EQ(masked.children[1].children[0].label, dots);
}

TEST(ElementMaskingTests, ConstructedSnapshotIsMaskedDecodedOneIsNot)
{
    UIElement root = field(ElementRole::window, std::nullopt, std::nullopt);
    root.children = { field(ElementRole::textField, "Password", "hunter2") };
    const ElementSnapshot built(
        "snap_t_1", HostTime { 1 }, TreeSource::accessibility, DisplayInfo {}, "com.example", root);
    EXPECT_EQ(built.root.children[0].value, dots);
    EXPECT_EQ(built.snapshotID, "snap_t_1");
    EXPECT_EQ(built.foregroundAppID, "com.example");

    JSON text = JSON(built);
    text["root"] = JSON(root);
    const auto decoded = platform::decodeJSON<ElementSnapshot>(text.dump());
    EXPECT_EQ(decoded.root, root);
}

} // namespace
} // namespace pexil::model
