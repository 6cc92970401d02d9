#include "PexilCore/Typing.h"

#include "support/ErrorTesting.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pexil::core {
namespace {

using model::Action;
using model::ActionKind;
using model::TextStrategy;
using testsupport::refusalOf;

model::Capabilities device(std::vector<TextStrategy> strategies, bool unicode,
    std::optional<std::int64_t> limit = std::nullopt, std::set<ActionKind> actions = { ActionKind::typeText })
{
    model::Capabilities caps;
    caps.actions = std::move(actions);
    caps.text.strategies = std::move(strategies);
    caps.text.unicode = unicode;
    caps.text.maxCharactersPerCall = limit;
    caps.text.secureEntry = true;
    return caps;
}

const auto field = model::Target::element(model::ElementRef { "snap_1", "f" });

TEST(TypingTests, TextsAreChunkedWithTargetFirstAndSubmitLast)
{
    const auto plan = TextRouter::plan(std::string(25, 'a'), field, true, true,
        device({ TextStrategy::pasteboard, TextStrategy::hidKeyboard }, false, 10), model::Platform::ios);
    ASSERT_EQ(plan.steps.size(), 3u);
    EXPECT_EQ(plan.steps[0], Action::typeText(std::string(10, 'a'), field, true, false));
    EXPECT_EQ(plan.steps[1], Action::typeText(std::string(10, 'a'), std::nullopt, false, false));
    EXPECT_EQ(plan.steps[2], Action::typeText(std::string(5, 'a'), std::nullopt, false, true));
    EXPECT_EQ(plan.strategy, TextStrategy::hidKeyboard);

    for (const std::optional<std::int64_t> limit : { std::optional<std::int64_t>(0), std::optional<std::int64_t>(3) })
        EXPECT_EQ(TextRouter::chunks("abc", limit), std::vector<std::string> { "abc" });
    EXPECT_EQ(TextRouter::chunks("", 2), std::vector<std::string> { "" });
    EXPECT_EQ(
        TextRouter::chunks("e\u0301e\u0301e\u0301", 2), (std::vector<std::string> { "e\u0301e\u0301", "e\u0301" }));

    const auto empty = TextRouter::plan("", field, false, true, device({}, false), model::Platform::ios);
    EXPECT_EQ(empty, (TextPlan { { Action::typeText("", field, false, true) }, std::nullopt }));
}

TEST(TypingTests, AccentedTextIsPastedOrRefused)
{
    const std::set<ActionKind> all { ActionKind::typeText, ActionKind::setClipboard, ActionKind::key };
    const auto caps = device({ TextStrategy::pasteboard }, false, std::nullopt, all);
    auto plan = TextRouter::plan("caf\u00E9", field, false, true, caps, model::Platform::android);
    EXPECT_EQ(plan.strategy, TextStrategy::pasteboard);
    EXPECT_EQ(plan.steps,
        (std::vector<Action> { Action::typeText("", field, false, false), Action::setClipboard("caf\u00E9"),
            Action::key(model::Key::character("v"), model::Modifiers::control, 1),
            Action::key(model::Key::named(model::NamedKey::enter), model::Modifiers {}, 1) }));
    plan = TextRouter::plan("caf\u00E9", std::nullopt, false, false, caps, model::Platform::ios);
    EXPECT_EQ(plan.steps,
        (std::vector<Action> { Action::setClipboard("caf\u00E9"),
            Action::key(model::Key::character("v"), model::Modifiers::command, 1) }));

    const auto error = refusalOf([&] {
        TextRouter::plan("\u00E0\u00E9\u00EE\u00F5\u00FC\u00E7\u00F1\u00E5\u00F8", field, false, false,
            device({ TextStrategy::hidKeyboard }, false), model::Platform::ios);
    });
    EXPECT_EQ(error.code, model::PexilErrorCode::capabilityUnsupported);
    EXPECT_EQ(error.details.at("unsupportedCharacters"), "\u00E0\u00E9\u00EE\u00F5\u00FC\u00E7\u00F1\u00E5");
    EXPECT_EQ(error.message,
        "this device can only type ASCII characters; it cannot type \u201C\u00E0\u00E9\u00EE\u00F5\u00FC\u00E7\u00F1"
        "\u00E5\u201D");
    // CR LF is ASCII; a letter with a combining mark is not.
    EXPECT_NO_THROW(TextRouter::plan("a\r\nb", field, false, false, device({}, false), model::Platform::ios));
    EXPECT_THROW(
        TextRouter::plan("e\u0301", field, false, false, device({}, false), model::Platform::ios), model::PexilError);
}

TEST(TypingTests, SecretsTheDeviceCannotTypeSafelyAreRefused)
{
    const model::SecretText secret("p\u00E4ss");
    struct Case {
        model::Capabilities caps;
        std::string message;
    };
    auto noSecure = device({ TextStrategy::hidKeyboard }, true);
    noSecure.text.secureEntry = false;
    const std::vector<Case> cases {
        { device({ TextStrategy::hidKeyboard }, true, std::nullopt, {}), "this device cannot type text" },
        { noSecure, "this device has no secure way to type a secret; hand the login to the person" },
        { device({ TextStrategy::pasteboard }, true),
            "this device has no secure way to type a secret; hand the login to the person" },
        { device({ TextStrategy::hidKeyboard }, false),
            "this device cannot type every character of the secret; hand the login to the person" },
    };
    for (const Case& c : cases) {
        const auto error = refusalOf(
            [&] { TextRouter::plan("ignored", field, false, false, c.caps, model::Platform::ios, &secret); });
        EXPECT_EQ(error.code, model::PexilErrorCode::capabilityUnsupported);
        EXPECT_EQ(error.message, c.message);
    }
    const auto plan = TextRouter::plan(std::string(40, 'x'), field, true, true,
        device({ TextStrategy::pasteboard, TextStrategy::runnerType }, true, 4), model::Platform::ios, &secret);
    EXPECT_EQ(plan, (TextPlan { { Action::typeText("", field, true, true) }, TextStrategy::runnerType }));
}

model::UIElement box(model::ElementRole role, std::optional<std::string> value, std::optional<std::string> hint = {})
{
    model::UIElement element;
    element.id = "f";
    element.role = role;
    element.label = "Message";
    element.value = std::move(value);
    element.hint = std::move(hint);
    element.isVisible = true;
    return element;
}

TEST(TypingTests, TypedFieldReadBack)
{
    EXPECT_TRUE(Typing::holds("don't stop", "Don\u2019t  stop", false));
    EXPECT_TRUE(Typing::holds("", "anything", true));
    EXPECT_FALSE(Typing::holds("ab", "xaby", true));

    auto masked = Typing::result(box(model::ElementRole::textField, "\u2022\u2022\u2022\u2022"), "x", false);
    EXPECT_FALSE(masked.value);
    EXPECT_FALSE(masked.matches);
    EXPECT_EQ(masked.name, "Message");
    EXPECT_FALSE(Typing::result(box(model::ElementRole::secureTextField, "abc"), "abc", false).value);

    const auto placeholder = Typing::result(box(model::ElementRole::textField, "Search", "Search"), "S", false);
    EXPECT_EQ(placeholder.value, "");
    EXPECT_EQ(placeholder.matches, false);

    const std::string longText = std::string(500, 'a') + "b";
    const auto cut = Typing::result(box(model::ElementRole::textField, longText), "ab", false);
    EXPECT_EQ(cut.value, std::string(500, 'a') + "\u2026");
    EXPECT_EQ(cut.matches, true);
}

TEST(TypingTests, FocusAndKeyboard)
{
    model::UIElement root;
    root.id = "root";
    auto first = box(model::ElementRole::textField, "one");
    first.id = "first";
    first.isFocused = true;
    auto second = first;
    second.id = "second";
    root.children = { first, second };
    EXPECT_EQ(Typing::focusedField(root)->id, "first");
    model::UIElement keyboard;
    keyboard.role = model::ElementRole::keyboard;
    keyboard.isVisible = true;
    keyboard.frame = { { 0, 0.6 }, { 1, 0 } };
    model::UIElement bare;
    bare.children = { keyboard };
    EXPECT_FALSE(Typing::canTakeText(bare));
    bare.children[0].frame.size.height = 0.4;
    EXPECT_TRUE(Typing::canTakeText(bare));
    EXPECT_EQ(Typing::noFocus().details.at("focus"), "none");
}

} // namespace
} // namespace pexil::core
