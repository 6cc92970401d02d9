#include "PexilCore/TargetResolver.h"

#include "PexilModel/PexilError.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace pexil::core {
namespace {

using model::ElementRole;
using model::TextMatch;
using model::UIElement;

UIElement element(ElementRole role, std::optional<std::string> label, std::optional<std::string> value)
{
    UIElement result;
    result.id = "e";
    result.role = role;
    result.label = std::move(label);
    result.value = std::move(value);
    result.isVisible = true;
    return result;
}

TEST(TargetResolverTests, TextComparisonModes)
{
    struct Case {
        std::string elementText;
        std::string queryText;
        TextMatch mode;
        bool expected;
    };
    const std::vector<Case> cases {
        { "Sign In", "Sign In", TextMatch::exact, true },
        { "Sign In", "sign in", TextMatch::exact, false },
        { "Caf\u00E9", "Cafe", TextMatch::exact, false },
        { "Caf\u00E9", "Cafe\u0301", TextMatch::exact, true }, // canonically equal
        { "Sign  In", "Sign In", TextMatch::exact, false },
        { "Sign In", "sign", TextMatch::exact, false },

        { "Sign In", "SIGN", TextMatch::contains, true },
        { "Caf\u00E9 Ol\u00E9", "cafe ole", TextMatch::contains, true },
        { "\uFF33\uFF29\uFF27\uFF2E IN", "sign", TextMatch::contains, true }, // fullwidth letters
        { "\uFF76\uFF9E\uFF72\uFF84\uFF9E", "\u30AC\u30A4", TextMatch::contains, true }, // halfwidth katakana
        { "Sign \n\t In now", "  sign   in ", TextMatch::contains, true },
        { "Sign In", "Sign Up", TextMatch::contains, false },
        { "Stra\u00DFe", "STRASSE", TextMatch::contains, true },

        { "Sign In", "SIGN  IN", TextMatch::caseInsensitive, true },
        { "  \u00C9dit\u00A0Profile ", "edit profile", TextMatch::caseInsensitive, true },
        { "Sign In Now", "sign in", TextMatch::caseInsensitive, false },

        { "Order #1234 shipped", "#\\d+", TextMatch::regex, true },
        { "abc", "^b", TextMatch::regex, false },
        { "abc", "b", TextMatch::regex, true },
        { "Sign In", "sign in", TextMatch::regex, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.elementText + " / " + c.queryText + " / " + std::string(rawValue(c.mode)));
        EXPECT_EQ(TargetResolver::matches(c.elementText, c.queryText, c.mode), c.expected);
    }
}

TEST(TargetResolverTests, InvalidExpressionIsAnInvalidRequest)
{
    try {
        (void)TargetResolver::matches("abc", "([a", TextMatch::regex);
        ADD_FAILURE() << "matching succeeded";
    } catch (const model::PexilError& error) {
        EXPECT_EQ(error.code, model::PexilErrorCode::invalidRequest);
        EXPECT_EQ(error.message, "\"([a\" is not a valid regular expression");
        EXPECT_FALSE(error.retryable);
        EXPECT_EQ(error.fixIt, std::nullopt);
        EXPECT_TRUE(error.details.empty());
    }
    // The same text is no expression for the other modes.
    EXPECT_FALSE(TargetResolver::matches("abc", "([a", TextMatch::contains));
}

TEST(TargetResolverTests, TextsOfAnElement)
{
    EXPECT_EQ(TargetResolver::texts(element(ElementRole::textField, "Email", "a@b.c")),
        (std::vector<std::string> { "Email", "a@b.c" }));
    EXPECT_EQ(
        TargetResolver::texts(element(ElementRole::textField, "", "a@b.c")), (std::vector<std::string> { "a@b.c" }));
    EXPECT_EQ(TargetResolver::texts(element(ElementRole::secureTextField, "Password", "\u2022\u2022\u2022")),
        (std::vector<std::string> { "Password" }));
    EXPECT_TRUE(TargetResolver::texts(element(ElementRole::button, std::nullopt, "")).empty());
}

TEST(TargetResolverTests, AnyTextMatches)
{
    EXPECT_TRUE(
        TargetResolver::textMatches(element(ElementRole::textField, "Email", "a@b.c"), "a@b", TextMatch::contains));
    EXPECT_TRUE(TargetResolver::textMatches(
        element(ElementRole::textField, "Email", "a@b.c"), "email", TextMatch::caseInsensitive));
    // A secure field is compared by its label only.
    EXPECT_FALSE(TargetResolver::textMatches(
        element(ElementRole::secureTextField, "Password", "hunter2"), "hunter2", TextMatch::exact));
    EXPECT_TRUE(TargetResolver::textMatches(
        element(ElementRole::secureTextField, "Password", "hunter2"), "Password", TextMatch::exact));
    EXPECT_FALSE(
        TargetResolver::textMatches(element(ElementRole::text, std::nullopt, std::nullopt), "", TextMatch::contains));
    EXPECT_THROW(
        (void)TargetResolver::textMatches(element(ElementRole::text, "x", std::nullopt), "(", TextMatch::regex),
        model::PexilError);
}

TEST(TargetResolverTests, DescribeNamesTheSetParts)
{
    const auto query = [](std::optional<std::string> text, TextMatch match, std::optional<std::string> identifier,
                           std::optional<ElementRole> role, std::optional<std::string> description) {
        model::ElementQuery result;
        result.text = std::move(text);
        result.match = match;
        result.identifier = std::move(identifier);
        result.role = role;
        result.description = std::move(description);
        result.index = 2;
        return result;
    };
    const struct {
        model::ElementQuery query;
        std::string expected;
    } cases[] = {
        { query("Sign in", TextMatch::contains, std::nullopt, ElementRole::button, std::nullopt),
            "text \u201CSign in\u201D (contains), role button" },
        { query("OK", TextMatch::exact, std::nullopt, std::nullopt, std::nullopt), "text \u201COK\u201D" },
        { query("^Pay", TextMatch::regex, "checkout.pay", ElementRole::link, "the green one"),
            "text \u201C^Pay\u201D (regex), identifier checkout.pay, role link, description \u201Cthe green "
            "one\u201D" },
        { query(std::nullopt, TextMatch::caseInsensitive, "login", std::nullopt, std::nullopt), "identifier login" },
        { query("", TextMatch::caseInsensitive, std::nullopt, std::nullopt, std::nullopt),
            "text \u201C\u201D (caseInsensitive)" },
        { query(std::nullopt, TextMatch::exact, std::nullopt, std::nullopt, std::nullopt), "the query" },
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.expected);
        EXPECT_EQ(TargetResolver::describe(entry.query), entry.expected);
    }
}

TEST(TargetResolverTests, RoleSets)
{
    EXPECT_EQ(TargetResolver::actionableRoles(),
        (std::set<ElementRole> { ElementRole::button, ElementRole::link, ElementRole::textField,
            ElementRole::secureTextField, ElementRole::searchField, ElementRole::cell, ElementRole::switchControl,
            ElementRole::slider, ElementRole::picker, ElementRole::tab, ElementRole::icon, ElementRole::keyboardKey,
            ElementRole::notificationBanner }));
    EXPECT_EQ(TargetResolver::textEntryRoles(),
        (std::set<ElementRole> { ElementRole::textField, ElementRole::secureTextField, ElementRole::searchField }));
}

} // namespace
} // namespace pexil::core
