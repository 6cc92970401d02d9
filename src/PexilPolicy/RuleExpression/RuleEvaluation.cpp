#include "PexilPolicy/RuleExpression/RuleEvaluation.h"

#include "PexilPlatform/Logger.h"
#include "PexilPlatform/Text.h"
#include "PexilPlatform/TextExtras.h"
#include "PexilPolicy/PolicyRequests.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <cctype>
#include <set>
#include <stdexcept>

namespace pexil::policy {

namespace {

const platform::Logger& logger()
{
    static const platform::Logger log("Pexil", "policy.rules");
    return log;
}

// A search that the pattern's time limit cut off counts as found: a rule that cannot tell asks the person
// rather than letting the action through unseen.
bool found(const platform::RegexResult<bool>& result)
{
    if (result.ok())
        return result.value();
    logger().error("a rule pattern search was cut off and counts as a match: {}", result.error().message);
    return true;
}

std::string appText(const model::AppRef& app)
{
    if (const auto* bundle = app.getIf<model::AppRef::BundleID>())
        return bundle->_0;
    return std::get<model::AppRef::Name>(app.value)._0;
}

} // namespace

RuleSubject::RuleSubject(const PolicyContext& context)
{
    const auto put = [&](RuleField field, const std::optional<std::string>& text) {
        if (text && !text->empty())
            values[field] = { *text };
    };
    put(RuleField::targetLabel, context.targetLabel);
    if (context.targetRole)
        put(RuleField::targetRole, std::string(rawValue(*context.targetRole)));
    put(RuleField::screenTitle, context.screenTitle);
    if (!context.screenText.empty())
        values[RuleField::screenText] = context.screenText;
    put(RuleField::app, context.foregroundAppID);
    put(RuleField::domain, context.browserDomain);
    put(RuleField::operation, std::string(rawValue(context.operation)));
    if (context.deviceID)
        put(RuleField::device, context.deviceID->rawValue);
    if (const auto& action = context.action) {
        using model::Action;
        put(RuleField::action, std::string(rawValue(action->kind())));
        bool submits = false;
        if (const auto* type = action->getIf<Action::TypeText>()) {
            put(RuleField::actionText, type->_0);
            submits = type->submit;
        } else if (const auto* key = action->getIf<Action::KeyPress>()) {
            submits = key->_0.namedKey() == model::NamedKey::enter;
        } else if (const auto* launch = action->getIf<Action::LaunchApp>()) {
            put(RuleField::actionApp, appText(launch->_0));
        } else if (const auto* terminate = action->getIf<Action::TerminateApp>()) {
            put(RuleField::actionApp, appText(terminate->_0));
        } else if (const auto* uninstall = action->getIf<Action::UninstallApp>()) {
            put(RuleField::actionApp, appText(uninstall->_0));
        } else if (const auto* url = action->getIf<Action::OpenURL>()) {
            put(RuleField::actionURL, url->_0);
        }
        values[RuleField::actionSubmits] = { submits ? "true" : "false" };
    }
    put(RuleField::actorKind, std::string(rawValue(context.actor.kind)));
    put(RuleField::actorID, context.actor.id);
}

namespace {

constexpr std::size_t comparedLength = 1000;

// The first 1000 characters; a text of at most 1000 bytes cannot hold more characters.
std::string_view compared(const std::string& value, std::string& storage)
{
    if (value.size() <= comparedLength)
        return value;
    storage = platform::graphemePrefix(value, comparedLength);
    return storage;
}

bool containsFolded(std::string_view value, const std::string& needle)
{
    if (needle.empty())
        return false;
    return platform::contains(value, needle, { .caseInsensitive = true, .diacriticInsensitive = true });
}

bool matchTest(std::string_view value, const RuleValue& ruleValue, const RuleSubject& subject)
{
    if (const auto* text = std::get_if<RuleValue::String>(&ruleValue.value))
        return containsFolded(value, text->text);
    if (const auto* list = std::get_if<RuleValue::List>(&ruleValue.value))
        return std::any_of(list->items.begin(), list->items.end(),
            [&](const std::string& item) { return containsFolded(value, item); });
    if (const auto* regex = std::get_if<RuleValue::Regex>(&ruleValue.value))
        return found(regex->regex->regex().containsMatch(value));
    const auto& risky = std::get<RuleValue::Risky>(ruleValue.value);
    if (!risky.action)
        return subject.holdsAnyRisky(value);
    return subject.holdsAnyRisky(value) && RiskyWords::matches(value, *risky.action);
}

bool equalityTest(std::string_view value, const RuleValue& ruleValue, const RuleSubject& subject)
{
    if (const auto* text = std::get_if<RuleValue::String>(&ruleValue.value))
        return platform::equalsCanonically(value, text->text);
    if (const auto* list = std::get_if<RuleValue::List>(&ruleValue.value))
        return std::any_of(list->items.begin(), list->items.end(),
            [&](const std::string& item) { return platform::equalsCanonically(value, item); });
    if (const auto* regex = std::get_if<RuleValue::Regex>(&ruleValue.value)) {
        const auto match = regex->regex->regex().firstMatch(value);
        if (!match.ok())
            return found(platform::RegexResult<bool>(match.error()));
        return match.value() && match.value()->whole().offset == 0 && match.value()->whole().length == value.size();
    }
    return matchTest(value, ruleValue, subject);
}

bool anyPasses(const std::vector<std::string>* values,
    bool (*test)(std::string_view, const RuleValue&, const RuleSubject&), const RuleValue& ruleValue,
    const RuleSubject& subject)
{
    if (values == nullptr)
        return false;
    std::string storage;
    for (const auto& value : *values)
        if (test(compared(value, storage), ruleValue, subject))
            return true;
    return false;
}

} // namespace

bool RuleNode::evaluate(const RuleSubject& subject) const
{
    return std::visit(
        [&](const auto& node) -> bool {
            using Node = std::decay_t<decltype(node)>;
            if constexpr (std::is_same_v<Node, And>) {
                return node.left->evaluate(subject) && node.right->evaluate(subject);
            } else if constexpr (std::is_same_v<Node, Or>) {
                return node.left->evaluate(subject) || node.right->evaluate(subject);
            } else if constexpr (std::is_same_v<Node, Not>) {
                return !node.inner->evaluate(subject);
            } else {
                const auto entry = subject.values.find(node.field);
                const std::vector<std::string>* values = entry == subject.values.end() ? nullptr : &entry->second;
                if constexpr (std::is_same_v<Node, Truthy>) {
                    if (values == nullptr)
                        return false;
                    return std::any_of(values->begin(), values->end(), [](const std::string& value) {
                        return !value.empty() && platform::lowercased(value) != "false";
                    });
                } else {
                    switch (node.op) {
                    case RuleOperator::matches:
                        return anyPasses(values, matchTest, node.value, subject);
                    case RuleOperator::notMatches:
                        return !anyPasses(values, matchTest, node.value, subject);
                    case RuleOperator::equals:
                    case RuleOperator::isIn:
                        return anyPasses(values, equalityTest, node.value, subject);
                    case RuleOperator::notEquals:
                        return !anyPasses(values, equalityTest, node.value, subject);
                    }
                    return false;
                }
            }
        },
        value);
}

bool RuleExpression::matches(const RuleSubject& subject) const
{
    return root_->evaluate(subject);
}

bool RuleExpression::matches(const PolicyContext& context) const
{
    return root_->evaluate(RuleSubject(context));
}

const RiskyWords::WordTable& RiskyWords::words()
{
    using R = RiskyAction;
    static const WordTable table {
        { R::pay,
            {
                { "en",
                    { "pay", "pay now", "buy", "buy now", "purchase", "order", "place order", "checkout", "check out",
                        "book", "book now", "reserve", "transfer", "subscribe", "confirm payment", "donate",
                        "start free trial", "free trial", "try it free", "try free", "paypal" } },
                { "fr", { "payer", "acheter", "commander", "réserver", "virement", "transférer" } },
                { "de",
                    { "bezahlen", "zahlen", "kaufen", "bestellen", "buchen", "überweisen", "jetzt kaufen",
                        "zahlungspflichtig bestellen" } },
                { "es", { "pagar", "comprar", "pedir", "realizar pedido", "reservar", "transferir" } },
                { "it", { "paga", "pagare", "acquista", "compra", "ordina", "prenota", "trasferisci", "bonifico" } },
                { "pt", { "pagar", "comprar", "encomendar", "reservar", "transferir" } },
                { "nl",
                    { "betaal", "betalen", "koop", "kopen", "bestel", "bestellen", "boek", "boeken", "overmaken" } },
            } },
        { R::send,
            {
                { "en", { "send" } },
                { "fr", { "envoyer" } },
                { "de", { "senden" } },
                { "es", { "enviar" } },
                { "it", { "invia", "inviare" } },
                { "pt", { "enviar" } },
                { "nl", { "verstuur", "verzenden" } },
            } },
        { R::post,
            {
                { "en", { "post", "publish" } },
                { "fr", { "publier" } },
                { "de", { "posten", "veröffentlichen" } },
                { "es", { "publicar" } },
                { "it", { "pubblica" } },
                { "pt", { "publicar" } },
                { "nl", { "plaatsen" } },
            } },
        { R::delete_,
            {
                { "en",
                    { "delete", "deletes", "remove", "discard", "erase", "erases", "move to bin", "move to trash",
                        "empty bin", "empty trash", "clear chat", "clear history", "clear conversation" } },
                { "fr", { "supprimer" } },
                { "de", { "löschen" } },
                { "es", { "eliminar", "borrar" } },
                { "it", { "elimina" } },
                { "pt", { "excluir", "apagar" } },
                { "nl", { "verwijder", "verwijderen" } },
            } },
    };
    return table;
}

const RiskyWords::WordTable& RiskyWords::unspacedWords()
{
    using R = RiskyAction;
    static const WordTable table {
        { R::pay,
            {
                { "ja", { "支払", "購入", "注文", "予約", "送金" } },
                { "zh", { "支付", "付款", "购买", "下单", "订购", "预订", "转账" } },
                { "ko", { "결제", "구매", "주문", "예약", "송금" } },
            } },
        { R::send, { { "ja", { "送信" } }, { "zh", { "发送" } }, { "ko", { "보내기", "전송" } } } },
        { R::post, { { "ja", { "投稿" } }, { "zh", { "发布" } }, { "ko", { "게시" } } } },
        { R::delete_, { { "ja", { "削除" } }, { "zh", { "删除" } }, { "ko", { "삭제" } } } },
    };
    return table;
}

namespace {

// Every ASCII character but letters and digits gets a backslash, which makes it literal in ICU's syntax.
std::string escapedLiteral(std::string_view word)
{
    std::string escaped;
    for (const char c : word) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80 && !std::isalnum(byte))
            escaped += '\\';
        escaped += c;
    }
    return escaped;
}

std::string joined(const std::vector<std::string>& words)
{
    std::string text;
    for (const auto& word : words)
        text += (text.empty() ? "" : "|") + escapedLiteral(word);
    return text;
}

} // namespace

namespace {

// ASCII text is folded by hand; other text through Unicode case folding.
std::string foldedCase(std::string_view text)
{
    if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        std::string folded(text);
        for (char& c : folded)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return folded;
    }
    return platform::foldCase(text);
}

bool isASCII(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The words as alternatives grouped by their first character, "b(?:uy now|uy)|p(?:ay)", each group in the
// words' order. At any position only the group of the character there can match, so the engine tries one
// group instead of every word; whether and where the pattern matches is unchanged.
std::string groupedByFirstCharacter(const std::vector<std::string>& words)
{
    std::vector<std::pair<std::string, std::vector<std::string>>> groups;
    for (const auto& word : words) {
        const auto lead = static_cast<unsigned char>(word.front());
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        const std::string first = word.substr(0, length);
        auto group = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.first == first; });
        if (group == groups.end())
            group = groups.insert(groups.end(), { first, {} });
        group->second.push_back(word.substr(length));
    }
    std::string pattern;
    for (const auto& [first, rests] : groups) {
        if (!pattern.empty())
            pattern += '|';
        pattern += escapedLiteral(first) + "(?:";
        for (std::size_t i = 0; i < rests.size(); ++i)
            pattern += (i == 0 ? "" : "|") + escapedLiteral(rests[i]);
        pattern += ')';
    }
    return pattern;
}

// The pattern text for a list of actions. With `caseFolded` the words are case-folded, for matching
// case-folded text without the case-insensitive option, which ICU runs several times faster over a long
// alternation; otherwise the words stand as stored, for the case-insensitive pattern.
std::string riskyPattern(const std::vector<RiskyAction>& actions, bool caseFolded)
{
    std::vector<std::string> spaced;
    std::set<std::string> seen;
    const auto add = [&](const std::string& word) {
        std::string form = caseFolded ? foldedCase(word) : word;
        if (seen.insert(form).second)
            spaced.push_back(std::move(form));
    };
    std::set<std::string> unspacedSet;
    for (const RiskyAction action : actions) {
        if (const auto entry = RiskyWords::words().find(action); entry != RiskyWords::words().end())
            for (const auto& [language, list] : entry->second)
                for (const auto& word : list) {
                    add(word);
                    add(platform::foldDiacritics(word));
                }
        if (const auto entry = RiskyWords::unspacedWords().find(action); entry != RiskyWords::unspacedWords().end())
            for (const auto& [language, list] : entry->second)
                for (const auto& word : list)
                    unspacedSet.insert(caseFolded ? foldedCase(word) : word);
    }
    std::stable_sort(spaced.begin(), spaced.end(), [](const std::string& a, const std::string& b) {
        return platform::graphemeCount(a) > platform::graphemeCount(b);
    });
    const std::vector<std::string> unspaced(unspacedSet.begin(), unspacedSet.end());

    std::vector<std::string> parts;
    if (!spaced.empty())
        parts.push_back("\\b(?:" + (caseFolded ? groupedByFirstCharacter(spaced) : joined(spaced)) + ")\\b");
    if (!unspaced.empty())
        parts.push_back("(?:" + joined(unspaced) + ")");
    if (std::find(actions.begin(), actions.end(), RiskyAction::pay) != actions.end())
        parts.push_back(caseFolded
                ? "^\\s*(?:(?:us|a|c|r)?[$£€¥₦₹₩]\\s?\\d[\\d.,\\s]*|\\d[\\d.,\\s]*\\s?(?:[$£€¥₦₹₩]|kr|zł))\\s*$"
                : "^\\s*(?:(?:US|A|C|R)?[$£€¥₦₹₩]\\s?\\d[\\d.,\\s]*|\\d[\\d.,\\s]*\\s?(?:[$£€¥₦₹₩]|kr|zł))\\s*$");
    std::string pattern;
    for (const auto& part : parts)
        pattern += (pattern.empty() ? "" : "|") + part;
    return pattern;
}

// The case-folded twin of each built-in pattern, matched against case-folded text.
struct FoldedPatterns {
    platform::Regex any;
    std::map<RiskyAction, platform::Regex> byAction;
};

platform::Regex compileBuiltIn(const std::string& pattern)
{
    auto compiled = platform::Regex::compile(pattern);
    if (!compiled.ok())
        throw std::logic_error("the risky-word pattern does not compile: " + compiled.error().message);
    return std::move(compiled).value();
}

const FoldedPatterns& foldedPatterns()
{
    static const FoldedPatterns patterns = [] {
        FoldedPatterns built {
            compileBuiltIn(
                riskyPattern({ RiskyAction::pay, RiskyAction::send, RiskyAction::post, RiskyAction::delete_ }, true)),
            {}
        };
        for (const auto& [action, raw] : RiskyActionRawValues.cases())
            built.byAction.emplace(action, compileBuiltIn(riskyPattern({ action }, true)));
        return built;
    }();
    return patterns;
}

// Risky matching with a case-folded pattern: the text, its diacritic-folded form, then that form's icon name,
// each case-folded first.
bool matchesFolded(std::string_view text, const platform::Regex& pattern)
{
    if (found(pattern.containsMatch(foldedCase(text))))
        return true;
    const std::string withoutDiacritics = isASCII(text) ? std::string(text) : platform::foldDiacritics(text);
    if (withoutDiacritics != text && found(pattern.containsMatch(foldedCase(withoutDiacritics))))
        return true;
    const auto icon = RiskyWords::iconName(withoutDiacritics);
    return icon && found(pattern.containsMatch(foldedCase(*icon)));
}

} // namespace

std::shared_ptr<const CompiledRegex> RiskyWords::regex(const std::vector<RiskyAction>& actions)
{
    try {
        return std::make_shared<const CompiledRegex>(riskyPattern(actions, false), "i", 0);
    } catch (const RuleSyntaxError& error) {
        // The words are built in: a pattern that does not compile is a programming error.
        throw std::logic_error("the risky-word pattern does not compile: " + error.message);
    }
}

const CompiledRegex& RiskyWords::anyAction()
{
    static const std::shared_ptr<const CompiledRegex> pattern
        = regex({ RiskyAction::pay, RiskyAction::send, RiskyAction::post, RiskyAction::delete_ });
    return *pattern;
}

const std::map<RiskyAction, std::shared_ptr<const CompiledRegex>>& RiskyWords::byAction()
{
    static const std::map<RiskyAction, std::shared_ptr<const CompiledRegex>> patterns = [] {
        std::map<RiskyAction, std::shared_ptr<const CompiledRegex>> result;
        for (const auto& [action, raw] : RiskyActionRawValues.cases())
            result.emplace(action, regex({ action }));
        return result;
    }();
    return patterns;
}

std::optional<std::string> RiskyWords::iconName(std::string_view text)
{
    if (isASCII(text)) {
        if (text.empty() || !std::islower(static_cast<unsigned char>(text.front())))
            return std::nullopt;
        bool upper = false;
        for (const char c : text) {
            if (std::isspace(static_cast<unsigned char>(c)))
                return std::nullopt;
            upper = upper || std::isupper(static_cast<unsigned char>(c));
        }
        if (!upper)
            return std::nullopt;
    }
    const std::u32string scalars = [&] {
        std::u32string result;
        for (const auto& cluster : platform::graphemeClusterScalars(text))
            result += cluster;
        return result;
    }();
    if (scalars.empty() || !u_islower(static_cast<UChar32>(scalars.front())))
        return std::nullopt;
    bool upper = false;
    for (const char32_t scalar : scalars) {
        if (u_isUWhiteSpace(static_cast<UChar32>(scalar)))
            return std::nullopt;
        upper = upper || u_isUUppercase(static_cast<UChar32>(scalar));
    }
    if (!upper)
        return std::nullopt;
    static const platform::Regex split = [] {
        auto compiled = platform::Regex::compile("(\\p{Ll})(\\p{Lu})");
        if (!compiled.ok())
            throw std::logic_error("the icon-name pattern does not compile");
        return std::move(compiled).value();
    }();
    auto replaced = split.replaceAll(text, "$1 $2");
    if (!replaced.ok())
        return std::nullopt;
    return std::move(replaced).value();
}

bool RiskyWords::matches(std::string_view text, const CompiledRegex& pattern)
{
    if (found(pattern.regex().containsMatch(text)))
        return true;
    const std::string folded = platform::foldDiacritics(text);
    if (folded != text && found(pattern.regex().containsMatch(folded)))
        return true;
    const auto icon = iconName(folded);
    return icon && found(pattern.regex().containsMatch(*icon));
}

bool RiskyWords::matches(std::string_view text)
{
    return matchesFolded(text, foldedPatterns().any);
}

bool RuleSubject::holdsAnyRisky(std::string_view text) const
{
    if (const auto known = anyRisky_.find(text); known != anyRisky_.end())
        return known->second;
    const bool holds = RiskyWords::matches(text);
    anyRisky_.emplace(std::string(text), holds);
    return holds;
}

bool RiskyWords::matches(std::string_view text, RiskyAction action)
{
    const auto& byAction = foldedPatterns().byAction;
    const auto entry = byAction.find(action);
    return entry != byAction.end() && matchesFolded(text, entry->second);
}

} // namespace pexil::policy
