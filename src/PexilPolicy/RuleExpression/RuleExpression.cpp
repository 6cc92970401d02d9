#include "PexilPolicy/RuleExpression/RuleExpression.h"

#include "PexilPlatform/Text.h"
#include "PexilPlatform/TextExtras.h"

#include <unicode/uchar.h>

#include <utility>

namespace pexil::policy {

RuleSyntaxError::RuleSyntaxError(std::string message, std::int64_t offset)
    : message(std::move(message))
    , offset(offset)
    , descriptionText(this->message + " (at character " + std::to_string(offset + 1) + ")")
{
}

namespace {

void appendUTF8(std::string& out, char32_t scalar)
{
    if (scalar < 0x80) {
        out.push_back(static_cast<char>(scalar));
    } else if (scalar < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (scalar >> 6)));
        out.push_back(static_cast<char>(0x80 | (scalar & 0x3F)));
    } else if (scalar < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (scalar >> 12)));
        out.push_back(static_cast<char>(0x80 | ((scalar >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (scalar & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (scalar >> 18)));
        out.push_back(static_cast<char>(0x80 | ((scalar >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((scalar >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (scalar & 0x3F)));
    }
}

std::string utf8(const std::u32string& cluster)
{
    std::string text;
    for (const char32_t scalar : cluster)
        appendUTF8(text, scalar);
    return text;
}

bool isLetterCluster(const std::u32string& cluster)
{
    return platform::isLetter(cluster.front());
}

bool isNumberCluster(const std::u32string& cluster)
{
    const auto category = u_charType(static_cast<UChar32>(cluster.front()));
    return category == U_DECIMAL_DIGIT_NUMBER || category == U_LETTER_NUMBER || category == U_OTHER_NUMBER;
}

bool is(const std::u32string& cluster, char32_t scalar)
{
    return cluster.size() == 1 && cluster[0] == scalar;
}

bool isWordStart(const std::u32string& c)
{
    return isLetterCluster(c) || isNumberCluster(c) || is(c, U'_') || is(c, U'$');
}

bool isWordPart(const std::u32string& c)
{
    return isWordStart(c) || is(c, U'.') || is(c, U'-') || is(c, U':');
}

using Kind = RuleToken::Kind;

} // namespace

std::vector<PositionedToken> RuleLexer::tokens(std::string_view text)
{
    const std::vector<std::u32string> chars = platform::graphemeClusterScalars(text);
    const std::size_t count = chars.size();
    std::vector<PositionedToken> result;
    const auto emit = [&](Kind kind, std::size_t at, std::string payload = {}, std::string flags = {}) {
        result.push_back({ RuleToken { kind, std::move(payload), std::move(flags) }, static_cast<std::int64_t>(at) });
    };
    const auto fail = [](std::string message, std::size_t at) -> RuleSyntaxError {
        return RuleSyntaxError(std::move(message), static_cast<std::int64_t>(at));
    };

    std::size_t i = 0;
    while (i < count) {
        const std::u32string& c = chars[i];
        if (u_isUWhiteSpace(static_cast<UChar32>(c.front()))) {
            ++i;
            continue;
        }
        const auto followedBy = [&](char32_t scalar) { return i + 1 < count && is(chars[i + 1], scalar); };
        if (is(c, U'(')) {
            emit(Kind::lparen, i++);
        } else if (is(c, U')')) {
            emit(Kind::rparen, i++);
        } else if (is(c, U'[')) {
            emit(Kind::lbracket, i++);
        } else if (is(c, U']')) {
            emit(Kind::rbracket, i++);
        } else if (is(c, U',')) {
            emit(Kind::comma, i++);
        } else if (is(c, U'~')) {
            emit(Kind::match, i++);
        } else if (is(c, U'&')) {
            if (!followedBy(U'&'))
                throw fail("expected &&", i);
            emit(Kind::and_, i);
            i += 2;
        } else if (is(c, U'|')) {
            if (!followedBy(U'|'))
                throw fail("expected ||", i);
            emit(Kind::or_, i);
            i += 2;
        } else if (is(c, U'=')) {
            if (!followedBy(U'='))
                throw fail("expected ==", i);
            emit(Kind::equal, i);
            i += 2;
        } else if (is(c, U'!')) {
            if (followedBy(U'=')) {
                emit(Kind::notEqual, i);
                i += 2;
            } else if (followedBy(U'~')) {
                emit(Kind::notMatch, i);
                i += 2;
            } else {
                emit(Kind::not_, i++);
            }
        } else if (is(c, U'"') || is(c, U'\'')) {
            const char32_t quote = c[0];
            const std::size_t start = i;
            std::string content;
            std::size_t j = i + 1;
            bool closed = false;
            while (j < count) {
                if (is(chars[j], U'\\') && j + 1 < count) {
                    content += utf8(chars[j + 1]);
                    j += 2;
                } else if (is(chars[j], quote)) {
                    closed = true;
                    break;
                } else {
                    content += utf8(chars[j]);
                    ++j;
                }
            }
            if (!closed)
                throw fail("unterminated string", start);
            emit(Kind::string, start, std::move(content));
            i = j + 1;
        } else if (is(c, U'/') && !result.empty()
            && (result.back().token.kind == Kind::match || result.back().token.kind == Kind::notMatch
                || result.back().token.kind == Kind::equal || result.back().token.kind == Kind::notEqual)) {
            const std::size_t start = i;
            std::string pattern;
            std::size_t j = i + 1;
            bool closed = false;
            while (j < count) {
                if (is(chars[j], U'\\') && j + 1 < count) {
                    if (!is(chars[j + 1], U'/'))
                        pattern += '\\';
                    pattern += utf8(chars[j + 1]);
                    j += 2;
                } else if (is(chars[j], U'/')) {
                    closed = true;
                    break;
                } else {
                    pattern += utf8(chars[j]);
                    ++j;
                }
            }
            if (!closed)
                throw fail("unterminated regex", start);
            ++j;
            std::string flags;
            while (j < count && isLetterCluster(chars[j]))
                flags += utf8(chars[j++]);
            emit(Kind::regex, start, std::move(pattern), std::move(flags));
            i = j;
        } else if (isWordStart(c)) {
            const std::size_t start = i;
            std::string word;
            while (i < count && isWordPart(chars[i]))
                word += utf8(chars[i++]);
            if (word == "in")
                emit(Kind::isIn, start);
            else
                emit(Kind::word, start, std::move(word));
        } else {
            throw fail("unexpected character '" + utf8(c) + "'", i);
        }
    }
    return result;
}

CompiledRegex::CompiledRegex(std::string pattern, std::string_view flags, std::int64_t offset)
    : regex_([&] {
        platform::RegexOptions options;
        for (const std::u32string& flag : platform::graphemeClusterScalars(flags)) {
            if (is(flag, U'i'))
                options.caseInsensitive = true;
            else if (is(flag, U'm'))
                options.anchorsMatchLines = true;
            else if (is(flag, U's'))
                options.dotMatchesLineSeparators = true;
            else
                throw RuleSyntaxError("unknown regex flag '" + utf8(flag) + "' (use i, m or s)", offset);
        }
        auto compiled = platform::Regex::compile(pattern, options);
        if (!compiled.ok())
            throw RuleSyntaxError("invalid regex /" + pattern + "/", offset);
        return std::move(compiled).value();
    }())
{
}

RuleParser::RuleParser(std::vector<PositionedToken> tokens)
    : tokens_(std::move(tokens))
{
}

const PositionedToken* RuleParser::peek() const
{
    return position_ < tokens_.size() ? &tokens_[position_] : nullptr;
}

const PositionedToken* RuleParser::take()
{
    const PositionedToken* token = peek();
    ++position_;
    return token;
}

std::int64_t RuleParser::offset() const
{
    if (position_ < tokens_.size())
        return tokens_[position_].offset;
    if (tokens_.empty())
        return 0;
    return tokens_.back().offset + 1;
}

std::string RuleParser::describe(const RuleToken* token)
{
    if (token == nullptr)
        return "the end of the rule";
    switch (token->kind) {
    case Kind::word:
        return "'" + token->text + "'";
    case Kind::string:
        return "\"" + token->text + "\"";
    case Kind::regex:
        return "/" + token->text + "/";
    case Kind::and_:
        return "&&";
    case Kind::or_:
        return "||";
    case Kind::not_:
        return "!";
    case Kind::lparen:
        return "(";
    case Kind::rparen:
        return ")";
    case Kind::lbracket:
        return "[";
    case Kind::rbracket:
        return "]";
    case Kind::comma:
        return ",";
    case Kind::match:
        return "~";
    case Kind::notMatch:
        return "!~";
    case Kind::equal:
        return "==";
    case Kind::notEqual:
        return "!=";
    case Kind::isIn:
        return "in";
    }
    return {};
}

namespace {

const RuleToken* tokenOf(const PositionedToken* positioned)
{
    return positioned ? &positioned->token : nullptr;
}

std::shared_ptr<const RuleNode> node(RuleNode::And value)
{
    return std::make_shared<const RuleNode>(RuleNode { value });
}
std::shared_ptr<const RuleNode> node(RuleNode::Or value)
{
    return std::make_shared<const RuleNode>(RuleNode { value });
}

} // namespace

std::shared_ptr<const RuleNode> RuleParser::parseExpression()
{
    if (tokens_.empty())
        throw RuleSyntaxError("empty rule", 0);
    auto root = parseOr();
    if (const PositionedToken* left = peek())
        throw RuleSyntaxError("unexpected " + describe(&left->token), left->offset);
    return root;
}

std::shared_ptr<const RuleNode> RuleParser::parseOr()
{
    auto left = parseAnd();
    while (peek() && peek()->token.kind == Kind::or_) {
        take();
        left = node(RuleNode::Or { std::move(left), parseAnd() });
    }
    return left;
}

std::shared_ptr<const RuleNode> RuleParser::parseAnd()
{
    auto left = parseUnary();
    while (peek() && peek()->token.kind == Kind::and_) {
        take();
        left = node(RuleNode::And { std::move(left), parseUnary() });
    }
    return left;
}

std::shared_ptr<const RuleNode> RuleParser::parseUnary()
{
    struct DepthGuard {
        int& depth;
        explicit DepthGuard(int& depth)
            : depth(depth)
        {
            ++depth;
        }
        ~DepthGuard() { --depth; }
    } guard(depth_);
    if (depth_ > 32)
        throw RuleSyntaxError("rule is nested too deeply", offset());

    const std::int64_t at = offset();
    const PositionedToken* token = take();
    if (token && token->token.kind == Kind::not_)
        return std::make_shared<const RuleNode>(RuleNode { RuleNode::Not { parseUnary() } });
    if (token && token->token.kind == Kind::lparen) {
        auto inner = parseOr();
        const PositionedToken* closing = take();
        if (!closing || closing->token.kind != Kind::rparen)
            throw RuleSyntaxError("expected )", token->offset);
        return inner;
    }
    if (token && token->token.kind == Kind::word) {
        const auto field = RuleFieldRawValues.fromRaw(token->token.text);
        if (!field) {
            std::string names;
            for (const auto& [value, raw] : RuleFieldRawValues.cases())
                names += (names.empty() ? "" : ", ") + std::string(raw);
            throw RuleSyntaxError("unknown field '" + token->token.text + "' (fields: " + names + ")", token->offset);
        }
        std::optional<RuleOperator> op;
        if (const PositionedToken* next = peek()) {
            switch (next->token.kind) {
            case Kind::match:
                op = RuleOperator::matches;
                break;
            case Kind::notMatch:
                op = RuleOperator::notMatches;
                break;
            case Kind::equal:
                op = RuleOperator::equals;
                break;
            case Kind::notEqual:
                op = RuleOperator::notEquals;
                break;
            case Kind::isIn:
                op = RuleOperator::isIn;
                break;
            default:
                break;
            }
        }
        if (!op)
            return std::make_shared<const RuleNode>(RuleNode { RuleNode::Truthy { *field } });
        take();
        RuleValue value = parseValue(*op);
        return std::make_shared<const RuleNode>(RuleNode { RuleNode::Compare { *field, *op, std::move(value) } });
    }
    throw RuleSyntaxError("expected a field, ! or (, found " + describe(tokenOf(token)), at);
}

RuleValue RuleParser::parseValue(RuleOperator op)
{
    const std::int64_t at = offset();
    const PositionedToken* token = take();
    const bool matching = op == RuleOperator::matches || op == RuleOperator::notMatches;
    const auto plain = [&](std::string text) {
        if (op == RuleOperator::isIn)
            return RuleValue { RuleValue::List { { std::move(text) } } };
        return RuleValue { RuleValue::String { std::move(text) } };
    };
    if (token && token->token.kind == Kind::word) {
        const std::string& word = token->token.text;
        if (matching && word == "risky")
            return RuleValue { RuleValue::Risky { std::nullopt } };
        if (matching && word.starts_with("risky.")) {
            if (const auto risky = RiskyActionRawValues.fromRaw(std::string_view(word).substr(6)))
                return RuleValue { RuleValue::Risky { risky } };
            std::string choices;
            for (const auto& [value, raw] : RiskyActionRawValues.cases())
                choices += (choices.empty() ? "risky." : ", risky.") + std::string(raw);
            throw RuleSyntaxError("unknown value '" + word + "' (use risky or one of " + choices + ")", at);
        }
        return plain(word);
    }
    if (token && token->token.kind == Kind::string)
        return plain(token->token.text);
    if (token && token->token.kind == Kind::regex)
        return RuleValue { RuleValue::Regex {
            std::make_shared<const CompiledRegex>(token->token.text, token->token.flags, at) } };
    if (token && token->token.kind == Kind::lbracket) {
        std::vector<std::string> items;
        if (peek() && peek()->token.kind == Kind::rbracket) {
            take();
            return RuleValue { RuleValue::List { std::move(items) } };
        }
        while (true) {
            const PositionedToken* item = take();
            if (!item || (item->token.kind != Kind::word && item->token.kind != Kind::string))
                throw RuleSyntaxError("expected a list item, found " + describe(tokenOf(item)), at);
            items.push_back(item->token.text);
            const PositionedToken* separator = take();
            if (separator && separator->token.kind == Kind::rbracket)
                break;
            if (!separator || separator->token.kind != Kind::comma)
                throw RuleSyntaxError("expected , or ], found " + describe(tokenOf(separator)), at);
        }
        return RuleValue { RuleValue::List { std::move(items) } };
    }
    throw RuleSyntaxError("expected a value, found " + describe(tokenOf(token)), at);
}

RuleExpression::RuleExpression(std::string source)
    : source_(std::move(source))
{
    if (platform::graphemeCount(source_) > maxLength)
        throw RuleSyntaxError(
            "rule is longer than " + std::to_string(maxLength) + " characters", static_cast<std::int64_t>(maxLength));
    RuleParser parser(RuleLexer::tokens(source_));
    root_ = parser.parseExpression();
}

} // namespace pexil::policy
