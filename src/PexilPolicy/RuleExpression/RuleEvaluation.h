#pragma once
// Evaluating rules against the facts of one decision, and recognising risky actions (paying, sending, posting,
// deleting) in texts.

#include "PexilPolicy/Approvals/AskSettings.h"
#include "PexilPolicy/RuleExpression/RuleExpression.h"

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pexil::policy {

struct PolicyContext;

/// The values of one decision, by field; a field without an entry has no values.
struct RuleSubject {
    std::map<RuleField, std::vector<std::string>> values;

    RuleSubject() = default;
    explicit RuleSubject(std::map<RuleField, std::vector<std::string>> values)
        : values(std::move(values))
    {
    }
    explicit RuleSubject(const PolicyContext& context);

    /// Whether `text` holds any risky action, worked out once per text for this subject's evaluations: a text
    /// that holds none cannot hold any one action, so one search answers every risky group for it.
    bool holdsAnyRisky(std::string_view text) const;

    bool operator==(const RuleSubject& other) const { return values == other.values; }

private:
    mutable std::map<std::string, bool, std::less<>> anyRisky_;
};

/// The words and patterns that recognise the four risky kinds of action.
struct RiskyWords {
    using WordTable = std::map<RiskyAction, std::map<std::string, std::vector<std::string>>>;

    /// Words of languages written with spaces, by action and language code.
    static const WordTable& words();
    /// Words of languages written without spaces.
    static const WordTable& unspacedWords();
    /// The pattern of all four actions.
    static const CompiledRegex& anyAction();
    /// The pattern of each action alone.
    static const std::map<RiskyAction, std::shared_ptr<const CompiledRegex>>& byAction();

    static bool matches(std::string_view text);
    static bool matches(std::string_view text, RiskyAction action);

    /// The pattern for a list of actions: the words (longest first, between word boundaries), the unspaced
    /// words, and for pay a whole-text money amount.
    static std::shared_ptr<const CompiledRegex> regex(const std::vector<RiskyAction>& actions);
    /// "sendMessage" becomes "send Message"; absent unless the text starts with a lower-case letter, holds no
    /// white space and holds an upper-case character.
    static std::optional<std::string> iconName(std::string_view text);
    /// Whether `pattern` finds its action in `text`, its diacritic-folded form or the folded form's icon name.
    static bool matches(std::string_view text, const CompiledRegex& pattern);
};

} // namespace pexil::policy

template <> struct std::hash<pexil::policy::RuleSubject> {
    std::size_t operator()(const pexil::policy::RuleSubject& subject) const noexcept
    {
        return pexil::platform::hashValue(subject.values);
    }
};
