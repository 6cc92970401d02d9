#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

// Regular expressions in ICU syntax, the dialect of NSRegularExpression, on UTF-8 text.
//
// Ill-formed UTF-8 in a pattern, a text or a template is read as in Text.h: each maximal ill-formed
// subsequence is one U+FFFD, and byte offsets refer to that repaired text (the input itself when well-formed).

namespace pexil::platform {

/// Why compiling or running a regular expression failed.
struct RegexError {
    enum class Kind {
        /// The pattern does not compile; `offset` says where the parser stopped.
        invalidPattern,
        /// A replacement template names a group the pattern does not have, or has a `$` without a group.
        invalidTemplate,
        /// Matching took more than the pattern's time limit (`RegexOptions::timeLimitSteps`).
        timeLimitExceeded,
        /// Matching needed more than ICU's backtracking stack limit.
        stackLimitExceeded,
        /// Any other failure ICU reports.
        failed,
    };

    Kind kind;
    std::string message;
    /// For `invalidPattern`: the byte offset in the pattern just past the text where the error was found.
    std::optional<std::size_t> offset;

    bool operator==(const RegexError&) const = default;
};

/// A value or the `RegexError` that prevented it. Test with `ok()`; `value()` and `error()` throw
/// `std::bad_variant_access` when asked for the side that is not there.
template <class T> class RegexResult {
public:
    RegexResult(T value)
        : storage_(std::in_place_index<0>, std::move(value))
    {
    }
    RegexResult(RegexError error)
        : storage_(std::in_place_index<1>, std::move(error))
    {
    }

    bool ok() const { return storage_.index() == 0; }
    const T& value() const& { return std::get<0>(storage_); }
    T& value() & { return std::get<0>(storage_); }
    T&& value() && { return std::get<0>(std::move(storage_)); }
    const RegexError& error() const { return std::get<1>(storage_); }

    const T& operator*() const& { return value(); }
    const T* operator->() const { return &value(); }

private:
    std::variant<T, RegexError> storage_;
};

/// How a pattern is read, as NSRegularExpression's options of the same names.
struct RegexOptions {
    bool caseInsensitive = false;
    /// `.` also matches line terminators.
    bool dotMatchesLineSeparators = false;
    /// `^` and `$` match at the start and end of every line, not only of the text.
    bool anchorsMatchLines = false;
    /// The whole pattern is a literal string.
    bool ignoreMetacharacters = false;
    /// The time limit of each match (each search for the next match, so a call over long text with many matches
    /// is not cut), in ICU's "steps" of ten thousand operations each (0.2 to 1 ms on a current desktop, depending
    /// on the pattern), so the default stops a runaway search within about a second while leaving ordinary matching
    /// on screen text far below it. A step count rather than a clock gives the same outcome on a loaded machine.
    /// 0 removes the limit.
    std::int32_t timeLimitSteps = 1000;

    bool operator==(const RegexOptions&) const = default;
};

/// One capture: where it is in the text, in UTF-8 bytes, and what it matched.
struct RegexCapture {
    std::size_t offset = 0;
    std::size_t length = 0;
    std::string text;

    bool operator==(const RegexCapture&) const = default;
};

/// One match: `groups[0]` is the whole match, `groups[n]` capture group n, empty when the group took no part.
struct RegexMatch {
    std::vector<std::optional<RegexCapture>> groups;

    const RegexCapture& whole() const { return *groups.front(); }

    bool operator==(const RegexMatch&) const = default;
};

/// A compiled regular expression. Copies share the compiled pattern; all operations are const and safe to
/// call from several threads at once, each call using its own matcher.
class Regex {
public:
    static RegexResult<Regex> compile(std::string_view pattern, RegexOptions options = {});

    const std::string& pattern() const;
    const RegexOptions& options() const;
    /// The number of capture groups, not counting the whole match.
    std::size_t groupCount() const;

    /// Whether the whole of `text` matches.
    RegexResult<bool> isFullMatch(std::string_view text) const;
    /// Whether any part of `text` matches.
    RegexResult<bool> containsMatch(std::string_view text) const;
    RegexResult<std::optional<RegexMatch>> firstMatch(std::string_view text) const;
    /// All matches that do not overlap, left to right.
    RegexResult<std::vector<RegexMatch>> allMatches(std::string_view text) const;
    /// `text` with every match replaced by `replacementTemplate`, in which `$n` stands for group n, `${name}`
    /// for a named group and `\` escapes the next character. A bad template is reported only when there is a
    /// match to replace.
    RegexResult<std::string> replaceAll(std::string_view text, std::string_view replacementTemplate) const;

private:
    struct Compiled;
    explicit Regex(std::shared_ptr<const Compiled> compiled);

    std::shared_ptr<const Compiled> compiled_;
};

} // namespace pexil::platform
