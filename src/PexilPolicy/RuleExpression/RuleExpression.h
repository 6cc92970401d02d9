#pragma once
// The rule language of approval rules: "action == uninstallApp", "action.submits && target.role != searchField".
// The lexer cuts a text into positioned tokens, the recursive-descent parser builds an immutable tree, and a
// RuleExpression keeps the text with its tree. Positions count characters as a person sees them, from 0.

#include "PexilPlatform/JSON.h"
#include "PexilPlatform/Regex.h"
#include "PexilPolicy/Approvals/AskSettings.h"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace pexil::policy {

struct PolicyContext;
struct RuleSubject;

/// The one error of the rule language: a message and the 0-based character position it refers to.
struct RuleSyntaxError : std::exception {
    std::string message;
    std::int64_t offset = 0;
    std::string descriptionText;

    RuleSyntaxError(std::string message, std::int64_t offset);

    /// The message, then " (at character ", offset + 1 and ")".
    const std::string& description() const { return descriptionText; }
    const char* what() const noexcept override { return descriptionText.c_str(); }
    bool operator==(const RuleSyntaxError& other) const { return message == other.message && offset == other.offset; }
};

struct RuleToken {
    enum class Kind {
        word,
        string,
        regex,
        and_,
        or_,
        not_,
        lparen,
        rparen,
        lbracket,
        rbracket,
        comma,
        match,
        notMatch,
        equal,
        notEqual,
        isIn,
    };

    Kind kind = Kind::word;
    /// The word, the string with its escapes resolved, or the regular expression's pattern.
    std::string text;
    /// The letters after a regular expression's closing slash.
    std::string flags;

    bool operator==(const RuleToken&) const = default;
};

struct PositionedToken {
    RuleToken token;
    std::int64_t offset = 0;

    bool operator==(const PositionedToken&) const = default;
};

enum class RuleField {
    targetLabel,
    targetRole,
    screenTitle,
    screenText,
    app,
    domain,
    operation,
    device,
    action,
    actionText,
    actionSubmits,
    actionApp,
    actionURL,
    actorKind,
    actorID,
};

PEXIL_RAW_VALUE_ENUM(RuleField, { RuleField::targetLabel, "target.label" }, { RuleField::targetRole, "target.role" },
    { RuleField::screenTitle, "screen.title" }, { RuleField::screenText, "screen.text" }, { RuleField::app, "app" },
    { RuleField::domain, "domain" }, { RuleField::operation, "operation" }, { RuleField::device, "device" },
    { RuleField::action, "action" }, { RuleField::actionText, "action.text" },
    { RuleField::actionSubmits, "action.submits" }, { RuleField::actionApp, "action.app" },
    { RuleField::actionURL, "action.url" }, { RuleField::actorKind, "actor.kind" }, { RuleField::actorID, "actor.id" })

enum class RuleOperator { matches, notMatches, equals, notEquals, isIn };

/// One compiled regular expression of a rule; shared by every copy of the trees that hold it.
class CompiledRegex {
public:
    /// Flags: i (case-insensitive), m (^ and $ at every line), s (. matches line breaks). Throws
    /// RuleSyntaxError at `offset` for another flag or a pattern the engine refuses.
    CompiledRegex(std::string pattern, std::string_view flags, std::int64_t offset);

    const platform::Regex& regex() const { return regex_; }
    const std::string& pattern() const { return regex_.pattern(); }

private:
    platform::Regex regex_;
};

/// The right-hand side of a comparison.
struct RuleValue {
    struct String {
        std::string text;
        bool operator==(const String&) const = default;
    };
    struct List {
        std::vector<std::string> items;
        bool operator==(const List&) const = default;
    };
    struct Regex {
        std::shared_ptr<const CompiledRegex> regex;
        bool operator==(const Regex&) const = default;
    };
    /// A risky kind of action; absent means any.
    struct Risky {
        std::optional<RiskyAction> action;
        bool operator==(const Risky&) const = default;
    };

    std::variant<String, List, Regex, Risky> value;

    bool operator==(const RuleValue&) const = default;
};

/// An expression tree; never changes after it is built.
struct RuleNode {
    struct And {
        std::shared_ptr<const RuleNode> left;
        std::shared_ptr<const RuleNode> right;
    };
    struct Or {
        std::shared_ptr<const RuleNode> left;
        std::shared_ptr<const RuleNode> right;
    };
    struct Not {
        std::shared_ptr<const RuleNode> inner;
    };
    struct Truthy {
        RuleField field;
    };
    struct Compare {
        RuleField field;
        RuleOperator op;
        RuleValue value;
    };

    std::variant<And, Or, Not, Truthy, Compare> value;

    bool evaluate(const RuleSubject& subject) const;
};

/// A parsed rule. Equality and description use the source alone.
class RuleExpression {
public:
    static constexpr std::size_t maxLength = 2000;

    /// Parses `source`; throws RuleSyntaxError.
    explicit RuleExpression(std::string source);

    const std::string& source() const { return source_; }
    const RuleNode& root() const { return *root_; }
    const std::string& description() const { return source_; }

    bool matches(const RuleSubject& subject) const;
    bool matches(const PolicyContext& context) const;

    bool operator==(const RuleExpression& other) const { return source_ == other.source_; }

private:
    std::string source_;
    std::shared_ptr<const RuleNode> root_;
};

struct RuleLexer {
    /// Throws RuleSyntaxError at the first character that cannot start or continue a token.
    static std::vector<PositionedToken> tokens(std::string_view text);
};

/// Recursive descent over one token list.
class RuleParser {
public:
    explicit RuleParser(std::vector<PositionedToken> tokens);

    std::shared_ptr<const RuleNode> parseExpression();
    std::shared_ptr<const RuleNode> parseOr();
    std::shared_ptr<const RuleNode> parseAnd();
    std::shared_ptr<const RuleNode> parseUnary();
    RuleValue parseValue(RuleOperator op);

    /// How a token (or, when absent, the end of the rule) is named in messages.
    static std::string describe(const RuleToken* token);
    /// The position to report at the current place: the next token's, else one past the last token's start.
    std::int64_t offset() const;

private:
    /// The token at `position`, or nullptr at the end; `position` moves on either way.
    const PositionedToken* take();
    const PositionedToken* peek() const;

    std::vector<PositionedToken> tokens_;
    std::size_t position_ = 0;
    int depth_ = 0;
};

} // namespace pexil::policy

template <> struct std::hash<pexil::policy::RuleExpression> {
    std::size_t operator()(const pexil::policy::RuleExpression& expression) const noexcept
    {
        return std::hash<std::string> {}(expression.source());
    }
};
