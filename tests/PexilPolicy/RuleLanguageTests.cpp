#include "PexilPolicy/PolicyRequests.h"
#include "PexilPolicy/RuleExpression/RuleEvaluation.h"
#include "PexilPolicy/RuleExpression/RuleExpression.h"
#include "support/TestData.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace pexil::policy {
namespace {

struct DataCase {
    int line = 0;
    std::vector<std::string> columns;
};

// One case a line, columns separated by tabs; blank lines and lines starting with # are skipped.
std::vector<DataCase> readCases(const std::string& name)
{
    std::ifstream file(testsupport::testsDirectory() / "PexilPolicy" / "data" / name);
    EXPECT_TRUE(file.good()) << name;
    std::vector<DataCase> cases;
    std::string line;
    int number = 0;
    while (std::getline(file, line)) {
        ++number;
        if (line.empty() || line.starts_with("#"))
            continue;
        DataCase c { number, {} };
        std::size_t start = 0;
        while (true) {
            const auto tab = line.find('\t', start);
            c.columns.push_back(line.substr(start, tab - start));
            if (tab == std::string::npos)
                break;
            start = tab + 1;
        }
        cases.push_back(std::move(c));
    }
    return cases;
}

std::string dump(const RuleValue& value)
{
    if (const auto* text = std::get_if<RuleValue::String>(&value.value))
        return "\"" + text->text + "\"";
    if (const auto* list = std::get_if<RuleValue::List>(&value.value)) {
        std::string items;
        for (const auto& item : list->items)
            items += (items.empty() ? "\"" : ", \"") + item + "\"";
        return "[" + items + "]";
    }
    if (const auto* regex = std::get_if<RuleValue::Regex>(&value.value))
        return "/" + regex->regex->pattern() + "/";
    const auto& risky = std::get<RuleValue::Risky>(value.value);
    return risky.action ? "risky." + std::string(rawValue(*risky.action)) : "risky";
}

std::string dump(const RuleNode& node)
{
    static const char* operators[] = { "~", "!~", "==", "!=", "in" };
    return std::visit(
        [](const auto& current) -> std::string {
            using Node = std::decay_t<decltype(current)>;
            if constexpr (std::is_same_v<Node, RuleNode::And>)
                return "and(" + dump(*current.left) + ", " + dump(*current.right) + ")";
            else if constexpr (std::is_same_v<Node, RuleNode::Or>)
                return "or(" + dump(*current.left) + ", " + dump(*current.right) + ")";
            else if constexpr (std::is_same_v<Node, RuleNode::Not>)
                return "not(" + dump(*current.inner) + ")";
            else if constexpr (std::is_same_v<Node, RuleNode::Truthy>)
                return std::string(rawValue(current.field));
            else
                return std::string(rawValue(current.field)) + " " + operators[static_cast<int>(current.op)] + " "
                    + dump(current.value);
        },
        node.value);
}

std::string outcome(const std::string& text)
{
    try {
        return "tree: " + dump(RuleExpression(text).root());
    } catch (const RuleSyntaxError& error) {
        return "error " + std::to_string(error.offset) + ": " + error.message;
    }
}

TEST(RuleLanguage, SyntaxCasesFromDataFile)
{
    const auto cases = readCases("rule_syntax.txt");
    ASSERT_FALSE(cases.empty());
    for (const auto& c : cases) {
        ASSERT_EQ(c.columns.size(), 2u) << "line " << c.line;
        EXPECT_EQ(outcome(c.columns[0]), c.columns[1]) << "line " << c.line << ": " << c.columns[0];
    }
}

TEST(RuleLanguage, EvaluationCasesFromDataFile)
{
    const auto cases = readCases("rule_eval.txt");
    ASSERT_FALSE(cases.empty());
    for (const auto& c : cases) {
        ASSERT_EQ(c.columns.size(), 3u) << "line " << c.line;
        std::map<RuleField, std::vector<std::string>> values;
        const platform::JSON facts = platform::JSON::parse(c.columns[1]);
        for (const auto& [name, texts] : facts.items()) {
            const auto field = RuleFieldRawValues.fromRaw(name);
            ASSERT_TRUE(field) << "line " << c.line << ": " << name;
            values[*field] = texts.get<std::vector<std::string>>();
        }
        try {
            const bool result = RuleExpression(c.columns[0]).matches(RuleSubject(values));
            EXPECT_EQ(result ? "true" : "false", c.columns[2]) << "line " << c.line << ": " << c.columns[0];
        } catch (const RuleSyntaxError& error) {
            ADD_FAILURE() << "line " << c.line << ": " << error.description();
        }
    }
}

TEST(RuleLanguage, LengthAndNestingLimits)
{
    std::string rule = "app == x";
    const std::string exact = rule + std::string(2000 - rule.size(), ' ');
    EXPECT_NO_THROW(RuleExpression { exact });
    EXPECT_EQ(outcome(exact + "#"), "error 2000: rule is longer than 2000 characters");
    EXPECT_EQ(outcome("   "), "error 0: empty rule");
    EXPECT_EQ(outcome(""), "error 0: empty rule");
    EXPECT_EQ(outcome(std::string(31, '!') + "app").substr(0, 5), "tree:");
    EXPECT_EQ(outcome(std::string(32, '!') + "app"), "error 32: rule is nested too deeply");
    EXPECT_EQ(outcome(std::string(32, '(') + "app" + std::string(32, ')')), "error 32: rule is nested too deeply");
    EXPECT_EQ(RuleSyntaxError("empty rule", 0).description(), "empty rule (at character 1)");
}

TEST(RuleLanguage, ExpressionsAreEqualByTheirText)
{
    EXPECT_EQ(RuleExpression("app"), RuleExpression("app"));
    EXPECT_NE(RuleExpression("app"), RuleExpression("(app)"));
}

PolicyContext contextWith(std::optional<model::Action> action)
{
    PolicyContext context;
    context.actor = Actor::person("me", "Me", false);
    context.operation = OperationID::act;
    context.action = std::move(action);
    return context;
}

model::Target middle()
{
    return model::Target::point({ 0.5, 0.5 }, model::CoordinateSpace { model::CoordinateSpace::Normalized {} });
}

TEST(RuleSubject, FieldsFromTheContext)
{
    using model::Action;
    const RuleExpression submits("action.submits");
    EXPECT_FALSE(submits.matches(contextWith(std::nullopt)));
    EXPECT_FALSE(RuleExpression("action.submits == false").matches(contextWith(std::nullopt)));
    EXPECT_TRUE(RuleExpression("action.submits == false").matches(contextWith(Action::tap(middle(), 1))));
    EXPECT_TRUE(submits.matches(contextWith(Action::typeText("hi", std::nullopt, false, true))));
    model::Modifiers command;
    command.rawValue = 1;
    EXPECT_TRUE(submits.matches(contextWith(Action::key(model::Key::named(model::NamedKey::enter), command, 3))));
    EXPECT_FALSE(submits.matches(contextWith(Action::key(model::Key::character("\n"), {}, 1))));

    const RuleSubject launch(contextWith(Action::launchApp(model::AppRef::bundleID("com.a"), {})));
    EXPECT_EQ(launch.values.at(RuleField::actionApp), std::vector<std::string> { "com.a" });
    EXPECT_EQ(launch.values.at(RuleField::actorKind), std::vector<std::string> { "person" });
    EXPECT_EQ(launch.values.at(RuleField::operation), std::vector<std::string> { "act" });
    const RuleSubject install(contextWith(Action::installApp("/x.ipa")));
    EXPECT_FALSE(install.values.contains(RuleField::actionApp));
    EXPECT_EQ(install.values.size(), 5u); // action, action.submits, operation, actor.kind, actor.id

    PolicyContext context = contextWith(Action::tap(middle(), 2));
    context.targetLabel = "";
    context.screenText = { "" };
    const RuleSubject tap(context);
    EXPECT_FALSE(tap.values.contains(RuleField::targetLabel));
    EXPECT_EQ(tap.values.at(RuleField::screenText), std::vector<std::string> { "" });
    EXPECT_EQ(tap.values.at(RuleField::action), std::vector<std::string> { "doubleTap" });
}

TEST(RuleEvaluation, ComparesOnlyTheFirstThousandCharacters)
{
    const RuleExpression rule("target.label ~ risky.send");
    std::string label(1200, 'x');
    label += " send";
    EXPECT_FALSE(rule.matches(RuleSubject({ { RuleField::targetLabel, { label } } })));
    label = std::string(900, 'x') + " send " + std::string(600, 'y');
    EXPECT_TRUE(rule.matches(RuleSubject({ { RuleField::targetLabel, { label } } })));
}

TEST(RuleEvaluation, ARunawayPatternIsCutOffAndCountsAsAMatch)
{
    // Nested repetition that backtracks without end on a long text that does not match.
    const RuleExpression rule("target.label ~ /^(a+)+$/");
    const std::string label = std::string(900, 'a') + "!";
    EXPECT_TRUE(rule.matches(RuleSubject({ { RuleField::targetLabel, { label } } })));
    EXPECT_FALSE(
        RuleExpression("target.label !~ /^(a+)+$/").matches(RuleSubject({ { RuleField::targetLabel, { label } } })));
}

TEST(RiskyWords, IconNames)
{
    EXPECT_EQ(RiskyWords::iconName("sendMessage"), "send Message");
    EXPECT_EQ(RiskyWords::iconName("payNowAndThen"), "pay Now And Then");
    EXPECT_EQ(RiskyWords::iconName("SendMessage"), std::nullopt);
    EXPECT_EQ(RiskyWords::iconName("send Message"), std::nullopt);
    EXPECT_EQ(RiskyWords::iconName("send"), std::nullopt);
}

} // namespace
} // namespace pexil::policy

namespace pexil::policy {
namespace {

// Rules match case-folded text against case-folded words; the stored case-insensitive patterns must agree.
TEST(RiskyWords, FoldedMatchingAgreesWithTheCaseInsensitivePatterns)
{
    const std::vector<std::string> texts { "Buy Now", "BESTELLEN", "Réserver", "reserver", "resend", "送信する",
        "€12,50", "12 kr", "US$ 9.99", "Total €12", "sendMessage", "deleteAll", "SendMessage", "ÜBERWEISEN", "Continue",
        "Settings", "Move to Trash", "PUBLISH", "Löschen", "12 ZŁ", "CLEAR CHAT", "pay", "" };
    for (const auto& text : texts) {
        EXPECT_EQ(RiskyWords::matches(text), RiskyWords::matches(text, RiskyWords::anyAction())) << text;
        for (const auto& [action, raw] : RiskyActionRawValues.cases())
            EXPECT_EQ(RiskyWords::matches(text, action), RiskyWords::matches(text, *RiskyWords::byAction().at(action)))
                << text << " " << raw;
    }
}

} // namespace
} // namespace pexil::policy
