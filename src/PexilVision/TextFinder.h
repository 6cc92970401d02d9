#pragma once

// Finding a wanted text in recognized lines, tolerant of the usual misreadings when asked.

#include "PexilModel/ElementQuery.h"
#include "PexilModel/Geometry.h"
#include "PexilPlatform/Hash.h"
#include "PexilPlatform/JSON.h"
#include "PexilVision/TextRecognition.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pexil::vision {

/// One line's match of a wanted text.
struct TextHit {
    /// The matched characters of the line (the whole line for a whole-line match).
    std::string text;
    /// The whole line.
    std::string line;
    std::int64_t lineIndex = 0;
    /// Box of the matched characters, normalized to the picture.
    model::Rect frame;
    double score = 0;
    /// Found only by the misreading-tolerant stage.
    bool approximate = false;

    static auto codingKeys()
    {
        return std::tuple { platform::field("text", &TextHit::text), platform::field("line", &TextHit::line),
            platform::field("lineIndex", &TextHit::lineIndex), platform::field("frame", &TextHit::frame),
            platform::field("score", &TextHit::score), platform::field("approximate", &TextHit::approximate) };
    }
    bool operator==(const TextHit&) const = default;
};

void to_json(platform::JSON& json, const TextHit& hit);
void from_json(const platform::JSON& json, TextHit& hit);

/// A half-open range of user-perceived characters.
struct CharacterRange {
    std::int64_t lower = 0;
    std::int64_t upper = 0;
    bool operator==(const CharacterRange&) const = default;
};

struct TextFinder {
    struct Options {
        /// Run the misreading-tolerant stage when a mode's own stages find nothing.
        bool toleratesOCRErrors = false;
        /// Hits scoring below this are dropped.
        double minimumScore = 0;

        static auto codingKeys()
        {
            return std::tuple { platform::field("toleratesOCRErrors", &Options::toleratesOCRErrors),
                platform::field("minimumScore", &Options::minimumScore) };
        }
        bool operator==(const Options&) const = default;
    };

    Options options;

    /// At most one hit a line, best first. Never fails: a pattern that does not compile finds nothing.
    std::vector<TextHit> find(
        std::string_view wanted, model::TextMatch match, const std::vector<RecognizedTextLine>& lines) const;
    bool isVisible(std::string_view wanted, model::TextMatch match, const std::vector<RecognizedTextLine>& lines) const
    {
        return !find(wanted, match, lines).empty();
    }

    /// The box of a character range of a line, from its words where they overlap, else along the line.
    static model::Rect box(CharacterRange range, const RecognizedTextLine& line);
    /// The text with misreadings folded: case, accents and width ignored, look-alike characters merged.
    static std::string ocrFold(std::string_view text);
    /// The text with white-space runs made one space and its ends trimmed.
    static std::string spaces(std::string_view text);
    /// The first occurrence of `needle` in `haystack` not touching a letter or number on either side.
    static std::optional<CharacterRange> wordRange(std::string_view needle, std::string_view haystack);
    /// The substring of `haystack` at the smallest edit distance from `needle`, with that distance.
    static std::optional<std::pair<CharacterRange, std::int64_t>> closestSubstring(
        std::string_view needle, std::string_view haystack);

private:
    std::optional<TextHit> best(
        std::string_view wanted, model::TextMatch match, const RecognizedTextLine& line, std::int64_t index) const;
};

void to_json(platform::JSON& json, const TextFinder::Options& options);
void from_json(const platform::JSON& json, TextFinder::Options& options);

} // namespace pexil::vision

template <> struct std::hash<pexil::vision::TextHit> {
    std::size_t operator()(const pexil::vision::TextHit& h) const noexcept
    {
        return pexil::platform::hashValues(h.text, h.line, h.lineIndex, h.frame, h.score, h.approximate);
    }
};
