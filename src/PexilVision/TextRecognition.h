#pragma once

// Text read from pictures: recognized lines with their boxes, and the interface that reads them.

#include "PexilModel/Geometry.h"
#include "PexilPlatform/Hash.h"
#include "PexilPlatform/JSON.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pexil::vision {

struct VisionImage;

/// How thoroughly to recognize.
enum class TextRecognitionLevel { accurate, fast };
PEXIL_RAW_VALUE_ENUM(
    TextRecognitionLevel, { TextRecognitionLevel::accurate, "accurate" }, { TextRecognitionLevel::fast, "fast" })

struct TextRecognitionOptions {
    using Level = TextRecognitionLevel;

    Level level = Level::accurate;
    /// Let the recognizer correct readings with its dictionary.
    bool usesLanguageCorrection = true;
    /// Language identifiers ("en", "en-US", "deu"), most wanted first; empty lets the recognizer choose.
    std::vector<std::string> languages;
    /// Extra words the language correction should know.
    std::vector<std::string> customWords;
    /// Lines lower than this fraction of the picture's height are not read.
    double minimumTextHeightFraction = 0;
    /// Also give each line's words with their boxes and ranges.
    bool wordBoxes = false;
    /// Read only inside this rectangle of the picture; absent means all of it.
    std::optional<model::Rect> regionOfInterest;

    bool operator==(const TextRecognitionOptions&) const = default;
};

void to_json(platform::JSON& json, const TextRecognitionOptions& options);
void from_json(const platform::JSON& json, TextRecognitionOptions& options);

/// One recognized word; offsets count user-perceived characters of its line's text, end excluded.
struct RecognizedWord {
    std::string text;
    model::Rect frame;
    std::int64_t start = 0;
    std::int64_t end = 0;

    static auto codingKeys()
    {
        return std::tuple { platform::field("text", &RecognizedWord::text),
            platform::field("frame", &RecognizedWord::frame), platform::field("start", &RecognizedWord::start),
            platform::field("end", &RecognizedWord::end) };
    }
    bool operator==(const RecognizedWord&) const = default;
};

void to_json(platform::JSON& json, const RecognizedWord& word);
void from_json(const platform::JSON& json, RecognizedWord& word);

/// One recognized line: its best reading (trimmed, never empty), confidence 0 to 1, box and, when asked, words.
struct RecognizedTextLine {
    std::string text;
    double confidence = 0;
    model::Rect frame;
    std::vector<RecognizedWord> words;

    static auto codingKeys()
    {
        return std::tuple { platform::field("text", &RecognizedTextLine::text),
            platform::field("confidence", &RecognizedTextLine::confidence),
            platform::field("frame", &RecognizedTextLine::frame),
            platform::field("words", &RecognizedTextLine::words) };
    }
    bool operator==(const RecognizedTextLine&) const = default;
};

void to_json(platform::JSON& json, const RecognizedTextLine& line);
void from_json(const platform::JSON& json, RecognizedTextLine& line);

/// Reads the text of a picture. Implementations may be called from several threads at once.
class TextRecognizer {
public:
    virtual ~TextRecognizer() = default;
    /// Only the picture is read. Throws `PexilError` `internalError` (retryable) when the recognition fails.
    virtual std::vector<RecognizedTextLine> recognize(const VisionImage& image, const TextRecognitionOptions& options)
        = 0;
};

/// One word of a text: its bytes and its offsets in user-perceived characters.
struct WordRange {
    std::size_t byteBegin = 0;
    std::size_t byteEnd = 0;
    std::int64_t start = 0;
    std::int64_t end = 0;

    bool operator==(const WordRange&) const = default;
};

/// The maximal runs of characters that are not white space (newlines included), in order.
std::vector<WordRange> wordRanges(std::string_view text);

/// Converts a normalized rectangle between a bottom-left origin and the top-left one; its own inverse.
model::Rect flippedVertically(const model::Rect& rect);

/// What a recognition engine reports of one line: its untrimmed best reading, confidence, box (normalized, origin
/// bottom left) and the box of a range of that reading, when it has one.
struct EngineObservation {
    std::string reading;
    double confidence = 0;
    model::Rect boundingBox;
    std::function<std::optional<model::Rect>(std::size_t byteBegin, std::size_t byteEnd)> boxOfRange;
};

/// The line an engine observation gives, or none when its reading is only white space.
std::optional<RecognizedTextLine> lineFromObservation(const EngineObservation& observation, bool wordBoxes);

/// Text recognition with Tesseract and its English data. Engines are started once and kept for reuse; a
/// recognizer holds no state of its own, so any number of copies may run at once.
class TesseractTextRecognizer final : public TextRecognizer {
public:
    std::vector<RecognizedTextLine> recognize(const VisionImage& image, const TextRecognitionOptions& options) override;
};

} // namespace pexil::vision

template <> struct std::hash<pexil::vision::RecognizedWord> {
    std::size_t operator()(const pexil::vision::RecognizedWord& w) const noexcept
    {
        return pexil::platform::hashValues(w.text, w.frame, w.start, w.end);
    }
};

template <> struct std::hash<pexil::vision::RecognizedTextLine> {
    std::size_t operator()(const pexil::vision::RecognizedTextLine& l) const noexcept
    {
        return pexil::platform::hashValues(l.text, l.confidence, l.frame, l.words);
    }
};
