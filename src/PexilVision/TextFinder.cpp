#include "PexilVision/TextFinder.h"

#include "PexilPlatform/Regex.h"
#include "PexilPlatform/Text.h"
#include "PexilPlatform/TextExtras.h"

#include <unicode/uchar.h>

#include <algorithm>

namespace pexil::vision {

namespace {

using Characters = std::vector<std::string>;

void appendUTF8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

/// The user-perceived characters of a text, each as its UTF-8 bytes.
Characters characters(std::string_view text)
{
    Characters result;
    for (const std::u32string& cluster : platform::graphemeClusterScalars(text)) {
        std::string character;
        for (const char32_t scalar : cluster)
            appendUTF8(character, scalar);
        result.push_back(std::move(character));
    }
    return result;
}

std::string joined(const Characters& text, std::int64_t lower, std::int64_t upper)
{
    std::string result;
    for (std::int64_t i = lower; i < upper; ++i)
        result += text[static_cast<std::size_t>(i)];
    return result;
}

std::int64_t count(const Characters& text)
{
    return static_cast<std::int64_t>(text.size());
}

bool isLetterOrNumber(const std::string& character)
{
    const auto scalars = platform::graphemeClusterScalars(character);
    if (scalars.empty() || scalars.front().empty())
        return false;
    return (U_GET_GC_MASK(static_cast<UChar32>(scalars.front().front())) & (U_GC_L_MASK | U_GC_N_MASK)) != 0;
}

/// The first occurrence of `needle` in `haystack` at or after `from`, compared character by character.
std::optional<std::int64_t> firstOccurrence(const Characters& needle, const Characters& haystack, std::int64_t from = 0)
{
    if (needle.empty())
        return from <= count(haystack) ? std::optional(from) : std::nullopt;
    const auto found = std::search(haystack.begin() + from, haystack.end(), needle.begin(), needle.end());
    if (found == haystack.end())
        return std::nullopt;
    return static_cast<std::int64_t>(found - haystack.begin());
}

std::string replacingAll(std::string text, std::string_view from, std::string_view to)
{
    std::string result;
    std::size_t position = 0;
    while (true) {
        const std::size_t found = text.find(from, position);
        if (found == std::string::npos)
            break;
        result.append(text, position, found - position);
        result += to;
        position = found + from.size();
    }
    result.append(text, position);
    return result;
}

} // namespace

void to_json(platform::JSON& json, const TextHit& hit)
{
    platform::encodeFields(json, hit);
}

void from_json(const platform::JSON& json, TextHit& hit)
{
    platform::decodeFields(platform::JSONReader(json), hit);
}

void to_json(platform::JSON& json, const TextFinder::Options& options)
{
    platform::encodeFields(json, options);
}

void from_json(const platform::JSON& json, TextFinder::Options& options)
{
    platform::decodeFields(platform::JSONReader(json), options);
}

std::string TextFinder::spaces(std::string_view text)
{
    std::string result;
    for (const std::string& piece : platform::splitAtWhitespace(text)) {
        if (!result.empty())
            result += ' ';
        result += piece;
    }
    return result;
}

std::string TextFinder::ocrFold(std::string_view text)
{
    const std::string folded
        = platform::foldWidth(platform::fold(spaces(text), platform::TextCompareOptions { true, true }));
    std::string replaced;
    for (const std::string& character : characters(folded)) {
        if (character == "0")
            replaced += "o";
        else if (character == "1" || character == "l" || character == "!" || character == "|")
            replaced += "i";
        else if (character == "5")
            replaced += "s";
        else if (character == "8")
            replaced += "b";
        else if (character == "\u2018" || character == "\u2019" || character == "`")
            replaced += "'";
        else if (character == "\u201C" || character == "\u201D")
            replaced += "\"";
        else if (character == "\u2013" || character == "\u2014")
            replaced += "-";
        else
            replaced += character;
    }
    return replacingAll(replacingAll(std::move(replaced), "rn", "m"), "vv", "w");
}

std::optional<CharacterRange> TextFinder::wordRange(std::string_view needleText, std::string_view haystackText)
{
    const Characters needle = characters(needleText);
    const Characters haystack = characters(haystackText);
    std::int64_t from = 0;
    while (from <= count(haystack)) {
        const auto lower = firstOccurrence(needle, haystack, from);
        if (!lower)
            return std::nullopt;
        const std::int64_t upper = *lower + count(needle);
        const bool before = *lower == 0 || !isLetterOrNumber(haystack[static_cast<std::size_t>(*lower - 1)]);
        const bool after = upper == count(haystack) || !isLetterOrNumber(haystack[static_cast<std::size_t>(upper)]);
        if (before && after)
            return CharacterRange { *lower, upper };
        from = *lower + 1;
    }
    return std::nullopt;
}

std::optional<std::pair<CharacterRange, std::int64_t>> TextFinder::closestSubstring(
    std::string_view needleText, std::string_view haystackText)
{
    const Characters needle = characters(needleText);
    const Characters haystack = characters(haystackText);
    const std::size_t m = needle.size();
    const std::size_t n = haystack.size();
    if (m == 0 || n == 0)
        return std::nullopt;
    std::vector<std::int64_t> cost(n + 1, 0), start(n + 1), nextCost(n + 1), nextStart(n + 1);
    for (std::size_t j = 0; j <= n; ++j)
        start[j] = static_cast<std::int64_t>(j);
    for (std::size_t i = 1; i <= m; ++i) {
        nextCost[0] = static_cast<std::int64_t>(i);
        nextStart[0] = 0;
        for (std::size_t j = 1; j <= n; ++j) {
            std::int64_t bestCost = cost[j - 1] + (needle[i - 1] == haystack[j - 1] ? 0 : 1);
            std::int64_t bestStart = start[j - 1];
            if (cost[j] + 1 < bestCost) {
                bestCost = cost[j] + 1;
                bestStart = start[j];
            }
            if (nextCost[j - 1] + 1 < bestCost) {
                bestCost = nextCost[j - 1] + 1;
                bestStart = nextStart[j - 1];
            }
            nextCost[j] = bestCost;
            nextStart[j] = bestStart;
        }
        std::swap(cost, nextCost);
        std::swap(start, nextStart);
    }
    std::size_t end = 1;
    for (std::size_t j = 2; j <= n; ++j)
        if (cost[j] < cost[end])
            end = j;
    return std::pair { CharacterRange { start[end], static_cast<std::int64_t>(end) }, cost[end] };
}

model::Rect TextFinder::box(CharacterRange range, const RecognizedTextLine& line)
{
    std::int64_t n = static_cast<std::int64_t>(platform::graphemeCount(line.text));
    const std::int64_t lo = range.lower, hi = range.upper;
    if (n == 0) {
        if (lo <= 0 && hi > 0)
            return line.frame;
        n = 1;
    } else if (lo <= 0 && hi >= n) {
        return line.frame;
    }
    const RecognizedWord* first = nullptr;
    const RecognizedWord* last = nullptr;
    for (const RecognizedWord& word : line.words)
        if (word.start < hi && lo < word.end) {
            if (!first)
                first = &word;
            last = &word;
        }
    const model::Rect& f = line.frame;
    if (!first) {
        const double x0 = f.origin.x + f.size.width * static_cast<double>(lo) / static_cast<double>(n);
        const double x1 = f.origin.x + f.size.width * static_cast<double>(hi) / static_cast<double>(n);
        return model::Rect { { x0, f.origin.y }, { x1 - x0, f.size.height } };
    }
    const auto cut = [](const RecognizedWord& word, std::int64_t a, std::int64_t b) {
        const auto& w = word.frame;
        const double length = static_cast<double>(std::max<std::int64_t>(1, word.end - word.start));
        const double x0
            = w.origin.x + w.size.width * static_cast<double>(std::max(a, word.start) - word.start) / length;
        const double x1 = w.origin.x + w.size.width * static_cast<double>(std::min(b, word.end) - word.start) / length;
        return model::Rect { { x0, w.origin.y }, { std::max(x1, x0) - x0, w.size.height } };
    };
    const model::Rect b1 = cut(*first, lo, hi);
    const model::Rect b2 = cut(*last, std::max(lo, last->start), hi);
    const double left = std::min(b1.origin.x, b2.origin.x);
    const double top = std::min(b1.origin.y, b2.origin.y);
    const double right = std::max(b1.origin.x + b1.size.width, b2.origin.x + b2.size.width);
    const double bottom = std::max(b1.origin.y + b1.size.height, b2.origin.y + b2.size.height);
    return model::Rect { { left, top }, { right - left, bottom - top } };
}

std::optional<TextHit> TextFinder::best(
    std::string_view wanted, model::TextMatch match, const RecognizedTextLine& line, std::int64_t index) const
{
    const double base = std::min(line.confidence * 0.5 + 0.5, 1.0);
    const Characters lineCharacters = characters(line.text);
    const std::int64_t lineCount = count(lineCharacters);
    const auto hit = [&](std::int64_t lower, std::int64_t upper, double factor, bool approximate) {
        const std::int64_t lo = std::clamp<std::int64_t>(lower, 0, lineCount);
        const std::int64_t hi = std::clamp<std::int64_t>(upper, lo, lineCount);
        return TextHit { joined(lineCharacters, lo, hi), line.text, index, box(CharacterRange { lo, hi }, line),
            base * factor, approximate };
    };

    if (match == model::TextMatch::regex) {
        const auto regex = platform::Regex::compile(wanted);
        if (!regex.ok())
            return std::nullopt;
        const auto found = regex->firstMatch(line.text);
        if (!found.ok() || !found.value())
            return std::nullopt;
        const auto& whole = found.value()->whole();
        const std::string_view text = line.text;
        const auto lo = static_cast<std::int64_t>(platform::graphemeCount(text.substr(0, whole.offset)));
        const auto hi = static_cast<std::int64_t>(platform::graphemeCount(text.substr(0, whole.offset + whole.length)));
        return hit(lo, hi, 1.0, false);
    }

    bool containsFlag = false;
    if (match == model::TextMatch::contains) {
        const Characters w = characters(platform::lowercased(spaces(wanted)));
        const Characters l = characters(platform::lowercased(spaces(line.text)));
        if (const auto lo = firstOccurrence(w, l))
            return hit(*lo, *lo + count(w), 1.0, false);
        containsFlag = true;
    } else {
        std::string w = spaces(wanted);
        std::string l = spaces(line.text);
        if (match == model::TextMatch::caseInsensitive) {
            w = platform::lowercased(w);
            l = platform::lowercased(l);
        }
        if (w == l)
            return hit(0, lineCount, 1.0, false);
        if (const auto range = wordRange(w, l))
            return hit(range->lower, range->upper, 0.95, false);
    }

    if (!options.toleratesOCRErrors)
        return std::nullopt;
    const std::string foldedWanted = ocrFold(wanted);
    const std::string foldedLine = ocrFold(line.text);
    const Characters fw = characters(foldedWanted);
    const Characters fl = characters(foldedLine);
    if (containsFlag || count(fw) < count(fl)) {
        if (const auto lo = firstOccurrence(fw, fl))
            return hit(*lo, *lo + count(fw), 0.9, true);
    } else if (fw == fl) {
        return hit(0, lineCount, 0.9, true);
    }
    if (count(fw) < 4)
        return std::nullopt;
    const auto closest = closestSubstring(foldedWanted, foldedLine);
    if (!closest)
        return std::nullopt;
    const auto [range, distance] = *closest;
    const std::int64_t allowance = count(fw) <= 5 ? 1 : count(fw) / 6;
    if (distance > allowance)
        return std::nullopt;
    if (!containsFlag && range.upper - range.lower < count(fl) - allowance && count(fw) + allowance >= count(fl))
        return std::nullopt;
    return hit(range.lower, range.upper, 0.9 - 0.1 * static_cast<double>(distance), true);
}

std::vector<TextHit> TextFinder::find(
    std::string_view wanted, model::TextMatch match, const std::vector<RecognizedTextLine>& lines) const
{
    const std::string trimmed = platform::trimmingWhitespaceAndNewlines(wanted);
    if (trimmed.empty())
        return {};
    std::vector<TextHit> hits;
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (auto hit = best(trimmed, match, lines[i], static_cast<std::int64_t>(i));
            hit && hit->score >= options.minimumScore)
            hits.push_back(std::move(*hit));
    std::stable_sort(hits.begin(), hits.end(), [](const TextHit& a, const TextHit& b) {
        if (a.score != b.score)
            return a.score > b.score;
        if (a.frame.origin.y != b.frame.origin.y)
            return a.frame.origin.y < b.frame.origin.y;
        return a.frame.origin.x < b.frame.origin.x;
    });
    return hits;
}

} // namespace pexil::vision
