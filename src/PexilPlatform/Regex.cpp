#include "PexilPlatform/Regex.h"

#include "PexilPlatform/Text.h"

#include <unicode/parseerr.h>
#include <unicode/regex.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <limits>

namespace pexil::platform {

struct Regex::Compiled {
    std::string pattern;
    RegexOptions options;
    std::unique_ptr<icu::RegexPattern> icuPattern;
    std::size_t groupCount = 0;
};

namespace {

// ICU measures strings with int32_t; longer input is refused rather than truncated.
constexpr std::size_t maxLength = static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max());

RegexError tooLong(const char* what)
{
    return { RegexError::Kind::failed, std::string(what) + " is too long for the regular expression engine", {} };
}

const char* describePatternError(UErrorCode status)
{
    switch (status) {
    case U_REGEX_RULE_SYNTAX:
        return "syntax error";
    case U_REGEX_BAD_ESCAPE_SEQUENCE:
        return "unrecognized backslash escape sequence";
    case U_REGEX_PROPERTY_SYNTAX:
        return "malformed Unicode property";
    case U_REGEX_UNIMPLEMENTED:
        return "unsupported regular expression feature";
    case U_REGEX_MISMATCHED_PAREN:
        return "unbalanced parentheses";
    case U_REGEX_NUMBER_TOO_BIG:
        return "number too large";
    case U_REGEX_BAD_INTERVAL:
        return "malformed {min,max} interval";
    case U_REGEX_MAX_LT_MIN:
        return "in {min,max}, max is less than min";
    case U_REGEX_INVALID_BACK_REF:
        return "back reference to a capture group that does not exist";
    case U_REGEX_INVALID_FLAG:
        return "invalid match mode flag";
    case U_REGEX_LOOK_BEHIND_LIMIT:
        return "look-behind without a bounded maximum length";
    case U_REGEX_SET_CONTAINS_STRING:
        return "character class contains a string";
    case U_REGEX_MISSING_CLOSE_BRACKET:
        return "missing closing bracket in a character class";
    case U_REGEX_INVALID_RANGE:
        return "character range out of order";
    case U_REGEX_PATTERN_TOO_BIG:
        return "pattern too large";
    case U_REGEX_INVALID_CAPTURE_GROUP_NAME:
        return "invalid or undefined capture group name";
    default:
        return "invalid pattern";
    }
}

// The byte offset in `pattern` of ICU's error position: a line number (from 1) and a count of code points
// within that line, with lines ended the way ICU's pattern scanner ends them (CR, LF, CR LF, NEL, LS).
std::optional<std::size_t> patternByteOffset(std::string_view pattern, const UParseError& error)
{
    if (error.offset < 0)
        return std::nullopt;
    const std::int64_t targetLine = error.line > 0 ? error.line : 1;
    const std::int64_t targetColumn = error.offset;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(pattern.data());
    std::int64_t line = 1;
    std::int64_t column = 0;
    UChar32 previous = 0;
    std::size_t index = 0;
    while (index < pattern.size()) {
        if (line == targetLine && column == targetColumn)
            return index;
        UChar32 codePoint;
        U8_NEXT(bytes, index, pattern.size(), codePoint);
        if (codePoint == 0x0D || codePoint == 0x85 || codePoint == 0x2028 || (codePoint == 0x0A && previous != 0x0D)) {
            ++line;
            column = 0;
        } else if (codePoint != 0x0A) {
            ++column;
        }
        previous = codePoint;
    }
    return pattern.size();
}

RegexError matchError(UErrorCode status, const RegexOptions& options)
{
    switch (status) {
    case U_REGEX_STOPPED_BY_CALLER: // only StepLimit stops a match
    case U_REGEX_TIME_OUT:
        return { RegexError::Kind::timeLimitExceeded,
            "matching exceeded the time limit of " + std::to_string(options.timeLimitSteps) + " steps", {} };
    case U_REGEX_STACK_OVERFLOW:
        return { RegexError::Kind::stackLimitExceeded, "matching exceeded the backtracking stack limit", {} };
    case U_REGEX_INVALID_CAPTURE_GROUP_NAME:
    case U_INDEX_OUTOFBOUNDS_ERROR:
        // Only a replacement template can name a missing group once the pattern has compiled.
        return { RegexError::Kind::invalidTemplate,
            "replacement template refers to a capture group that does not exist or has a bare '$'", {} };
    default:
        return { RegexError::Kind::failed, std::string("matching failed: ") + u_errorName(status), {} };
    }
}

// The time limit applied to each match on its own. ICU's own limit counts from the start of the whole call, so
// that long text with many matches would be cut however quick each match is; its step callback reports the running
// count instead, and each search measures from where the count stood when it began.
class StepLimit {
public:
    explicit StepLimit(std::int32_t limit)
        : limit_(limit)
    {
    }

    void install(icu::RegexMatcher& matcher, UErrorCode& status)
    {
        if (limit_ > 0)
            matcher.setMatchCallback(&StepLimit::onStep, this, status);
    }

    /// Called before each search: the steps it takes are counted from here.
    void startMatch() { matchStart_ = steps_; }

private:
    static UBool U_CALLCONV onStep(const void* context, std::int32_t steps)
    {
        auto& limit = *static_cast<StepLimit*>(const_cast<void*>(context));
        limit.steps_ = steps;
        return steps - limit.matchStart_ < limit.limit_;
    }

    std::int32_t limit_;
    std::int32_t steps_ = 0;
    std::int32_t matchStart_ = 0;
};

// The next match, its steps counted on their own.
bool findNext(icu::RegexMatcher& matcher, StepLimit& limit, UErrorCode& status)
{
    limit.startMatch();
    return matcher.find(status);
}

// A matcher of its own over well-formed `text`, which must outlive it.
struct Matching {
    std::unique_ptr<UText, decltype(&utext_close)> text { nullptr, &utext_close };
    std::unique_ptr<icu::RegexMatcher> matcher;
};

RegexCapture capture(std::string_view text, std::int64_t begin, std::int64_t end)
{
    const auto offset = static_cast<std::size_t>(begin);
    const auto length = static_cast<std::size_t>(end - begin);
    return { offset, length, std::string(text.substr(offset, length)) };
}

// Reads the groups of the matcher's current match; native indexes of a UTF-8 UText are byte offsets.
RegexMatch currentMatch(const icu::RegexMatcher& matcher, std::string_view text, UErrorCode& status)
{
    RegexMatch match;
    const std::int32_t groups = matcher.groupCount();
    match.groups.reserve(static_cast<std::size_t>(groups) + 1);
    for (std::int32_t group = 0; group <= groups && U_SUCCESS(status); ++group) {
        const std::int64_t begin = matcher.start64(group, status);
        const std::int64_t end = matcher.end64(group, status);
        if (U_FAILURE(status) || begin < 0)
            match.groups.emplace_back();
        else
            match.groups.emplace_back(capture(text, begin, end));
    }
    return match;
}

// Runs `operation(matcher, stepLimit, validText, status)` with a fresh matcher, after repairing ill-formed text.
template <class T, class Operation>
RegexResult<T> withMatcher(
    const icu::RegexPattern& pattern, const RegexOptions& options, std::string_view text, Operation&& operation)
{
    if (text.size() > maxLength)
        return tooLong("text");
    std::string repaired;
    if (!isValidUTF8(text)) {
        repaired = repairUTF8(text);
        text = repaired;
    }
    UErrorCode status = U_ZERO_ERROR;
    Matching matching;
    StepLimit limit(options.timeLimitSteps);
    matching.matcher.reset(pattern.matcher(status));
    matching.text.reset(utext_openUTF8(nullptr, text.data(), static_cast<std::int64_t>(text.size()), &status));
    if (U_SUCCESS(status)) {
        matching.matcher->reset(matching.text.get());
        limit.install(*matching.matcher, status);
    }
    if (U_FAILURE(status))
        return RegexError { RegexError::Kind::failed, std::string("cannot start matching: ") + u_errorName(status),
            {} };
    T result = operation(*matching.matcher, limit, text, status);
    if (U_FAILURE(status))
        return matchError(status, options);
    return result;
}

} // namespace

Regex::Regex(std::shared_ptr<const Compiled> compiled)
    : compiled_(std::move(compiled))
{
}

RegexResult<Regex> Regex::compile(std::string_view pattern, RegexOptions options)
{
    if (pattern.size() > maxLength)
        return tooLong("pattern");
    if (options.timeLimitSteps < 0)
        return RegexError { RegexError::Kind::failed, "the time limit must not be negative", {} };
    auto compiled = std::make_shared<Compiled>();
    compiled->pattern = repairUTF8(pattern);
    compiled->options = options;

    std::uint32_t flags = 0;
    if (options.caseInsensitive)
        flags |= UREGEX_CASE_INSENSITIVE;
    if (options.dotMatchesLineSeparators)
        flags |= UREGEX_DOTALL;
    if (options.anchorsMatchLines)
        flags |= UREGEX_MULTILINE;
    if (options.ignoreMetacharacters)
        flags |= UREGEX_LITERAL;

    UParseError parseError {};
    UErrorCode status = U_ZERO_ERROR;
    compiled->icuPattern.reset(
        icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(compiled->pattern), flags, parseError, status));
    if (U_FAILURE(status)) {
        const std::optional<std::size_t> offset = patternByteOffset(compiled->pattern, parseError);
        std::string message = describePatternError(status);
        if (offset)
            message += " at offset " + std::to_string(*offset);
        message += " in pattern \"" + compiled->pattern + "\"";
        return RegexError { RegexError::Kind::invalidPattern, std::move(message), offset };
    }
    // The pattern only tells its group count through a matcher.
    const std::unique_ptr<icu::RegexMatcher> matcher(compiled->icuPattern->matcher(status));
    if (U_FAILURE(status))
        return RegexError { RegexError::Kind::failed, std::string("cannot create a matcher: ") + u_errorName(status),
            {} };
    compiled->groupCount = static_cast<std::size_t>(matcher->groupCount());
    return Regex(std::move(compiled));
}

const std::string& Regex::pattern() const
{
    return compiled_->pattern;
}

const RegexOptions& Regex::options() const
{
    return compiled_->options;
}

std::size_t Regex::groupCount() const
{
    return compiled_->groupCount;
}

RegexResult<bool> Regex::isFullMatch(std::string_view text) const
{
    return withMatcher<bool>(*compiled_->icuPattern, compiled_->options, text,
        [](icu::RegexMatcher& matcher, StepLimit& limit, std::string_view, UErrorCode& status) -> bool {
            limit.startMatch();
            return matcher.matches(status);
        });
}

RegexResult<bool> Regex::containsMatch(std::string_view text) const
{
    return withMatcher<bool>(*compiled_->icuPattern, compiled_->options, text,
        [](icu::RegexMatcher& matcher, StepLimit& limit, std::string_view, UErrorCode& status) -> bool {
            return findNext(matcher, limit, status);
        });
}

RegexResult<std::optional<RegexMatch>> Regex::firstMatch(std::string_view text) const
{
    return withMatcher<std::optional<RegexMatch>>(*compiled_->icuPattern, compiled_->options, text,
        [](icu::RegexMatcher& matcher, StepLimit& limit, std::string_view valid,
            UErrorCode& status) -> std::optional<RegexMatch> {
            if (!findNext(matcher, limit, status))
                return std::nullopt;
            return currentMatch(matcher, valid, status);
        });
}

RegexResult<std::vector<RegexMatch>> Regex::allMatches(std::string_view text) const
{
    return withMatcher<std::vector<RegexMatch>>(*compiled_->icuPattern, compiled_->options, text,
        [](icu::RegexMatcher& matcher, StepLimit& limit, std::string_view valid, UErrorCode& status) {
            std::vector<RegexMatch> matches;
            while (findNext(matcher, limit, status) && U_SUCCESS(status))
                matches.push_back(currentMatch(matcher, valid, status));
            return matches;
        });
}

RegexResult<std::string> Regex::replaceAll(std::string_view text, std::string_view replacementTemplate) const
{
    if (replacementTemplate.size() > maxLength)
        return tooLong("replacement template");
    const icu::UnicodeString replacement = icu::UnicodeString::fromUTF8(repairUTF8(replacementTemplate));
    return withMatcher<std::string>(*compiled_->icuPattern, compiled_->options, text,
        [&](icu::RegexMatcher& matcher, StepLimit& limit, std::string_view, UErrorCode& status) {
            // RegexMatcher::replaceAll searches without a status and so ends quietly on a time-out, returning
            // the text half replaced; this loop sees the failure.
            icu::UnicodeString replaced;
            while (findNext(matcher, limit, status) && U_SUCCESS(status))
                matcher.appendReplacement(replaced, replacement, status);
            if (U_SUCCESS(status))
                matcher.appendTail(replaced);
            std::string result;
            replaced.toUTF8String(result);
            return result;
        });
}

} // namespace pexil::platform
