#include "PexilVision/TextRecognition.h"

#include "PexilModel/PexilError.h"
#include "PexilPlatform/Logger.h"
#include "PexilPlatform/Text.h"
#include "PexilPlatform/TextExtras.h"
#include "PexilVision/VisionImage.h"

#include <omp.h>
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <unistd.h>

namespace pexil::vision {

void to_json(platform::JSON& json, const TextRecognitionOptions& options)
{
    json = platform::JSON::object();
    json["level"] = options.level;
    json["usesLanguageCorrection"] = options.usesLanguageCorrection;
    json["languages"] = options.languages;
    json["customWords"] = options.customWords;
    platform::detail::requireFinite(options.minimumTextHeightFraction);
    json["minimumTextHeightFraction"] = options.minimumTextHeightFraction;
    json["wordBoxes"] = options.wordBoxes;
    if (options.regionOfInterest)
        json["regionOfInterest"] = *options.regionOfInterest;
}

void from_json(const platform::JSON& json, TextRecognitionOptions& options)
{
    const platform::JSONReader reader(json);
    options.level = reader.required<TextRecognitionLevel>("level");
    options.usesLanguageCorrection = reader.required<bool>("usesLanguageCorrection");
    options.languages = reader.required<std::vector<std::string>>("languages");
    options.customWords = reader.required<std::vector<std::string>>("customWords");
    options.minimumTextHeightFraction = reader.required<double>("minimumTextHeightFraction");
    options.wordBoxes = reader.required<bool>("wordBoxes");
    options.regionOfInterest = reader.optional<model::Rect>("regionOfInterest");
}

void to_json(platform::JSON& json, const RecognizedWord& word)
{
    platform::encodeFields(json, word);
}

void from_json(const platform::JSON& json, RecognizedWord& word)
{
    platform::decodeFields(platform::JSONReader(json), word);
}

void to_json(platform::JSON& json, const RecognizedTextLine& line)
{
    platform::encodeFields(json, line);
}

void from_json(const platform::JSON& json, RecognizedTextLine& line)
{
    platform::decodeFields(platform::JSONReader(json), line);
}

namespace {

std::size_t utf8Length(char32_t scalar)
{
    return scalar < 0x80 ? 1 : scalar < 0x800 ? 2 : scalar < 0x10000 ? 3 : 4;
}

bool isBlank(const std::u32string& cluster)
{
    return !cluster.empty() && platform::isWhitespaceOrNewline(cluster.front());
}

} // namespace

std::vector<WordRange> wordRanges(std::string_view text)
{
    std::vector<WordRange> words;
    std::optional<WordRange> current;
    std::size_t byte = 0;
    std::int64_t offset = 0;
    for (const std::u32string& cluster : platform::graphemeClusterScalars(text)) {
        std::size_t length = 0;
        for (const char32_t scalar : cluster)
            length += utf8Length(scalar);
        const std::size_t next = std::min(byte + length, text.size());
        if (isBlank(cluster)) {
            if (current)
                words.push_back(*std::exchange(current, std::nullopt));
        } else if (!current) {
            current = WordRange { byte, next, offset, offset + 1 };
        } else {
            current->byteEnd = next;
            current->end = offset + 1;
        }
        byte = next;
        ++offset;
    }
    if (current)
        words.push_back(*current);
    return words;
}

model::Rect flippedVertically(const model::Rect& rect)
{
    return model::Rect { { rect.origin.x, 1 - rect.origin.y - rect.size.height }, rect.size };
}

std::optional<RecognizedTextLine> lineFromObservation(const EngineObservation& observation, bool wordBoxes)
{
    const std::string reading
        = platform::isValidUTF8(observation.reading) ? observation.reading : platform::repairUTF8(observation.reading);
    std::string text = platform::trimmingWhitespaceAndNewlines(reading);
    if (text.empty())
        return std::nullopt;
    RecognizedTextLine line { std::move(text), observation.confidence, flippedVertically(observation.boundingBox), {} };
    if (!wordBoxes || !observation.boxOfRange)
        return line;
    std::int64_t lead = 0;
    for (const std::u32string& cluster : platform::graphemeClusterScalars(reading)) {
        if (!isBlank(cluster))
            break;
        ++lead;
    }
    for (const WordRange& range : wordRanges(reading)) {
        const auto box = observation.boxOfRange(range.byteBegin, range.byteEnd);
        if (!box)
            continue;
        line.words.push_back(RecognizedWord { reading.substr(range.byteBegin, range.byteEnd - range.byteBegin),
            flippedVertically(*box), range.start - lead, range.end - lead });
    }
    return line;
}

namespace {

using model::PexilError;
using model::PexilErrorCode;

PexilError recognitionFailed(const std::string& why)
{
    return PexilError(PexilErrorCode::internalError, "text recognition failed: " + why, true, std::nullopt);
}

/// Tesseract's names of the languages a caller may name by their two-letter code.
std::string tesseractLanguage(const std::string& identifier)
{
    static const std::map<std::string, std::string> codes { { "en", "eng" }, { "de", "deu" }, { "fr", "fra" },
        { "es", "spa" }, { "it", "ita" }, { "pt", "por" }, { "nl", "nld" }, { "ja", "jpn" }, { "ko", "kor" },
        { "zh", "chi_sim" }, { "ru", "rus" }, { "pl", "pol" }, { "sv", "swe" }, { "da", "dan" }, { "fi", "fin" },
        { "nb", "nor" }, { "tr", "tur" }, { "uk", "ukr" } };
    std::string language = identifier.substr(0, identifier.find_first_of("-_"));
    std::transform(language.begin(), language.end(), language.begin(),
        [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (const auto code = codes.find(language); code != codes.end())
        return code->second;
    // Only plain names reach the engine, which builds file names from them.
    const bool plain = !language.empty() && language.size() <= 16
        && std::all_of(language.begin(), language.end(), [](unsigned char c) { return std::isalnum(c) || c == '_'; });
    return plain ? language : std::string();
}

struct EngineSettings {
    std::string languages;
    bool correction = true;
    std::vector<std::string> customWords;

    std::string key() const
    {
        std::string key = languages + (correction ? "|c|" : "|n|");
        for (const auto& word : customWords)
            key += word + '\n';
        return key;
    }
};

EngineSettings settingsFor(const TextRecognitionOptions& options)
{
    EngineSettings settings;
    for (const auto& identifier : options.languages) {
        const std::string language = tesseractLanguage(identifier);
        if (language.empty())
            throw recognitionFailed("the language \"" + identifier + "\" is not known");
        if (settings.languages.find(language) == std::string::npos)
            settings.languages += (settings.languages.empty() ? "" : "+") + language;
    }
    // Tesseract cannot tell languages apart by itself: English, whose data is always installed, reads the rest.
    if (settings.languages.empty())
        settings.languages = "eng";
    settings.correction = options.usesLanguageCorrection;
    for (const auto& word : options.customWords)
        if (!word.empty() && word.find_first_of("\r\n") == std::string::npos)
            settings.customWords.push_back(word);
    return settings;
}

std::unique_ptr<tesseract::TessBaseAPI> startEngine(const EngineSettings& settings)
{
    auto engine = std::make_unique<tesseract::TessBaseAPI>();
    std::vector<std::string> names { "debug_file" };
    std::vector<std::string> values { "/dev/null" };
    if (!settings.correction) {
        names.insert(names.end(), { "load_system_dawg", "load_freq_dawg" });
        values.insert(values.end(), { "0", "0" });
    }
    std::string wordsFile;
    if (!settings.customWords.empty()) {
        char path[] = "/tmp/pexil-words-XXXXXX";
        const int fd = mkstemp(path);
        if (fd < 0)
            throw recognitionFailed("could not write the custom words");
        std::string content;
        for (const auto& word : settings.customWords)
            content += word + '\n';
        const bool written = write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
        close(fd);
        wordsFile = path;
        if (!written) {
            std::filesystem::remove(wordsFile);
            throw recognitionFailed("could not write the custom words");
        }
        names.push_back("user_words_file");
        values.push_back(wordsFile);
    }
    const int status = engine->Init(
        nullptr, settings.languages.c_str(), tesseract::OEM_LSTM_ONLY, nullptr, 0, &names, &values, false);
    if (!wordsFile.empty()) {
        std::error_code ignored;
        std::filesystem::remove(wordsFile, ignored);
    }
    if (status != 0)
        throw recognitionFailed("the language data for " + settings.languages + " could not be loaded");
    engine->SetPageSegMode(tesseract::PSM_SPARSE_TEXT);
    return engine;
}

/// Started engines, kept for reuse because starting one takes about a tenth of a second. An engine serves
/// one recognition at a time; the pool lends it out and takes it back.
class EnginePool {
public:
    static EnginePool& shared()
    {
        static EnginePool pool;
        return pool;
    }

    std::unique_ptr<tesseract::TessBaseAPI> take(const EngineSettings& settings)
    {
        {
            std::lock_guard lock(mutex_);
            auto idle = idle_.find(settings.key());
            if (idle != idle_.end() && !idle->second.empty()) {
                auto engine = std::move(idle->second.back());
                idle->second.pop_back();
                return engine;
            }
        }
        return startEngine(settings);
    }

    void giveBack(const EngineSettings& settings, std::unique_ptr<tesseract::TessBaseAPI> engine)
    {
        std::unique_ptr<tesseract::TessBaseAPI> dropped;
        std::lock_guard lock(mutex_);
        const std::string key = settings.key();
        auto idle = idle_.find(key);
        if (idle == idle_.end() && idle_.size() >= maxSettings)
            idle_.erase(idle_.begin());
        auto& engines = idle_[key];
        if (engines.size() < maxIdlePerSettings)
            engines.push_back(std::move(engine));
        else
            dropped = std::move(engine);
    }

private:
    // Tesseract shares the engines' dictionaries through a cache of its own, made on first use. Making it here,
    // before the pool, has it outlive the pool at exit, so the kept engines let go of the dictionaries before
    // it frees them.
    EnginePool() { tesseract::TessBaseAPI::ClearPersistentCache(); }

    static constexpr std::size_t maxSettings = 8;
    static constexpr std::size_t maxIdlePerSettings = 4;

    std::mutex mutex_;
    std::map<std::string, std::vector<std::unique_ptr<tesseract::TessBaseAPI>>> idle_;
};

struct EngineLoan {
    EngineSettings settings;
    std::unique_ptr<tesseract::TessBaseAPI> engine;

    explicit EngineLoan(EngineSettings s)
        : settings(std::move(s))
        , engine(EnginePool::shared().take(settings))
    {
    }
    ~EngineLoan()
    {
        if (engine) {
            engine->Clear();
            EnginePool::shared().giveBack(settings, std::move(engine));
        }
    }
    EngineLoan(const EngineLoan&) = delete;
    EngineLoan& operator=(const EngineLoan&) = delete;
};

struct PixelBox {
    int left = 0, top = 0, right = 0, bottom = 0;
};

} // namespace

std::vector<RecognizedTextLine> TesseractTextRecognizer::recognize(
    const VisionImage& image, const TextRecognitionOptions& options)
{
    const Bitmap* bitmap = image.cgImage.get();
    if (bitmap == nullptr || bitmap->width == 0 || bitmap->height == 0
        || bitmap->pixels.size() < bitmap->bytesPerRow() * bitmap->height)
        throw recognitionFailed("the picture has no pixels");
    const int width = static_cast<int>(bitmap->width);
    const int height = static_cast<int>(bitmap->height);

    EngineLoan loan(settingsFor(options));
    tesseract::TessBaseAPI& engine = *loan.engine;
    engine.SetVariable("tessedit_do_invert", options.level == TextRecognitionLevel::fast ? "0" : "1");
    engine.SetImage(bitmap->pixels.data(), width, height, 4, static_cast<int>(bitmap->bytesPerRow()));
    engine.SetSourceResolution(300);
    if (const auto& roi = options.regionOfInterest) {
        const double x0 = std::clamp(roi->origin.x, 0.0, 1.0);
        const double y0 = std::clamp(roi->origin.y, 0.0, 1.0);
        const double x1 = std::clamp(roi->origin.x + roi->size.width, 0.0, 1.0);
        const double y1 = std::clamp(roi->origin.y + roi->size.height, 0.0, 1.0);
        const int left = static_cast<int>(std::floor(x0 * width));
        const int top = static_cast<int>(std::floor(y0 * height));
        const int right = static_cast<int>(std::ceil(x1 * width));
        const int bottom = static_cast<int>(std::ceil(y1 * height));
        if (!(x1 > x0) || !(y1 > y0) || right <= left || bottom <= top)
            return {};
        engine.SetRectangle(left, top, right - left, bottom - top);
    }
    // Tesseract's worker threads spin while they wait: on a busy machine a full team slows a recognition many times
    // over. Let the team shrink to the cores that are free.
    omp_set_dynamic(1);
    if (engine.Recognize(nullptr) != 0)
        throw recognitionFailed("the engine could not read the picture");

    const double minimumHeight = options.minimumTextHeightFraction * height;
    const auto normalized = [&](const PixelBox& box) {
        // Bottom-left origin, as recognizers report boxes; lineFromObservation turns it upright.
        return model::Rect { { static_cast<double>(box.left) / width, 1 - static_cast<double>(box.bottom) / height },
            { static_cast<double>(box.right - box.left) / width, static_cast<double>(box.bottom - box.top) / height } };
    };

    std::vector<RecognizedTextLine> lines;
    std::unique_ptr<tesseract::ResultIterator> iterator(engine.GetIterator());
    if (!iterator)
        return lines;
    struct Word {
        std::size_t byteBegin, byteEnd;
        PixelBox box;
    };
    std::string reading;
    std::vector<Word> words;
    PixelBox lineBox;
    double confidence = 0;
    bool open = false;
    const auto finishLine = [&] {
        if (open && lineBox.bottom - lineBox.top >= minimumHeight) {
            EngineObservation observation { reading, confidence, normalized(lineBox),
                [&](std::size_t begin, std::size_t end) -> std::optional<model::Rect> {
                    std::optional<PixelBox> box;
                    for (const Word& word : words) {
                        if (word.byteEnd <= begin || word.byteBegin >= end)
                            continue;
                        if (!box)
                            box = word.box;
                        else
                            box = PixelBox { std::min(box->left, word.box.left), std::min(box->top, word.box.top),
                                std::max(box->right, word.box.right), std::max(box->bottom, word.box.bottom) };
                    }
                    if (!box)
                        return std::nullopt;
                    return normalized(*box);
                } };
            if (auto line = lineFromObservation(observation, options.wordBoxes))
                lines.push_back(std::move(*line));
        }
        reading.clear();
        words.clear();
        open = false;
    };
    do {
        if (iterator->Empty(tesseract::RIL_WORD))
            continue;
        if (iterator->IsAtBeginningOf(tesseract::RIL_TEXTLINE) || !open) {
            finishLine();
            open = true;
            iterator->BoundingBox(
                tesseract::RIL_TEXTLINE, &lineBox.left, &lineBox.top, &lineBox.right, &lineBox.bottom);
            confidence = std::clamp(static_cast<double>(iterator->Confidence(tesseract::RIL_TEXTLINE)) / 100, 0.0, 1.0);
        }
        std::unique_ptr<char[]> text(iterator->GetUTF8Text(tesseract::RIL_WORD));
        if (!text || text[0] == '\0')
            continue;
        if (!reading.empty())
            reading += ' ';
        Word word { reading.size(), 0, {} };
        reading += text.get();
        word.byteEnd = reading.size();
        iterator->BoundingBox(tesseract::RIL_WORD, &word.box.left, &word.box.top, &word.box.right, &word.box.bottom);
        words.push_back(word);
    } while (iterator->Next(tesseract::RIL_WORD));
    finishLine();
    return lines;
}

} // namespace pexil::vision
