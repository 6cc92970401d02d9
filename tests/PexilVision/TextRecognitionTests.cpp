#include "PexilVision/TextRecognition.h"

#include "Pictures.h"

#include "PexilModel/PexilError.h"
#include "PexilPlatform/Text.h"

#include "support/TestData.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <thread>

namespace pexil::vision {
namespace {

using model::Rect;

VisionImage fixture(const std::string& name)
{
    std::ifstream file((testsupport::testsDirectory() / "PexilVision" / "fixtures" / name).string(), std::ios::binary);
    platform::Bytes bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    return VisionImage::decode(bytes, {}, std::nullopt);
}

std::string allText(const std::vector<RecognizedTextLine>& lines)
{
    std::string text;
    for (const auto& line : lines)
        text += line.text + "\n";
    return text;
}

const RecognizedTextLine* lineContaining(const std::vector<RecognizedTextLine>& lines, const std::string& text)
{
    for (const auto& line : lines)
        if (line.text.find(text) != std::string::npos)
            return &line;
    return nullptr;
}

TEST(WordRangesTest, SplitsAtWhiteSpaceCountingCharacters)
{
    EXPECT_EQ(wordRanges("  Wifi on  "), (std::vector<WordRange> { { 2, 6, 2, 6 }, { 7, 9, 7, 9 } }));
    EXPECT_TRUE(wordRanges(" \t\n ").empty());
    EXPECT_TRUE(wordRanges("").empty());
    // "cafe" with a combining accent is four characters in five code points and six bytes.
    EXPECT_EQ(wordRanges("cafe\u0301 au\nlait"),
        (std::vector<WordRange> { { 0, 6, 0, 4 }, { 7, 9, 5, 7 }, { 10, 14, 8, 12 } }));
}

TEST(TextRecognitionTest, BoxesFlipBetweenBottomLeftAndTopLeft)
{
    const Rect roi { { 0.1, 0.2 }, { 0.5, 0.3 } };
    const Rect flipped = flippedVertically(roi);
    EXPECT_DOUBLE_EQ(flipped.origin.x, 0.1);
    EXPECT_DOUBLE_EQ(flipped.origin.y, 0.5);
    EXPECT_EQ(flipped.size, roi.size);
    const Rect box = flippedVertically(Rect { { 0.25, 0.6 }, { 0.5, 0.1 } });
    EXPECT_DOUBLE_EQ(box.origin.y, 0.3);
}

TEST(TextRecognitionTest, ObservationsBecomeTrimmedLinesWithWordOffsets)
{
    std::vector<std::pair<std::size_t, std::size_t>> asked;
    EngineObservation observation { "  Wifi on  ", 0.75f, Rect { { 0.25, 0.6 }, { 0.5, 0.1 } },
        [&](std::size_t begin, std::size_t end) -> std::optional<Rect> {
            asked.emplace_back(begin, end);
            return Rect { { 0.25 + begin * 0.01, 0.6 }, { 0.05, 0.1 } };
        } };
    const auto line = lineFromObservation(observation, true);
    ASSERT_TRUE(line);
    EXPECT_EQ(line->text, "Wifi on");
    EXPECT_DOUBLE_EQ(line->confidence, 0.75);
    EXPECT_DOUBLE_EQ(line->frame.origin.y, 0.3);
    ASSERT_EQ(line->words.size(), 2u);
    EXPECT_EQ(line->words[0].text, "Wifi");
    EXPECT_EQ(line->words[0].start, 0);
    EXPECT_EQ(line->words[0].end, 4);
    EXPECT_EQ(line->words[1].text, "on");
    EXPECT_EQ(line->words[1].start, 5);
    EXPECT_EQ(line->words[1].end, 7);
    EXPECT_DOUBLE_EQ(line->words[1].frame.origin.y, 0.3);

    EXPECT_TRUE(lineFromObservation(observation, false)->words.empty());

    // A word without a box is left out; the others keep their offsets.
    observation.reading = "cafe\u0301 au lait";
    observation.boxOfRange = [](std::size_t begin, std::size_t) -> std::optional<Rect> {
        if (begin == 7)
            return std::nullopt;
        return Rect {};
    };
    const auto accented = lineFromObservation(observation, true);
    ASSERT_EQ(accented->words.size(), 2u);
    EXPECT_EQ(accented->words[0].end, 4);
    EXPECT_EQ(accented->words[1].text, "lait");
    EXPECT_EQ(accented->words[1].start, 8);

    observation.reading = "   ";
    EXPECT_FALSE(lineFromObservation(observation, true));
}

TEST(TextRecognitionTest, OptionsCodeAsJSON)
{
    TextRecognitionOptions options;
    options.level = TextRecognitionLevel::fast;
    options.languages = { "en-US" };
    options.minimumTextHeightFraction = 0.01;
    platform::JSON json = options;
    EXPECT_FALSE(json.contains("regionOfInterest"));
    EXPECT_EQ(json.get<TextRecognitionOptions>(), options);
    options.regionOfInterest = Rect::unit;
    EXPECT_EQ(platform::JSON(options).get<TextRecognitionOptions>(), options);

    auto missing = json;
    missing.erase("wordBoxes");
    EXPECT_THROW(missing.get<TextRecognitionOptions>(), platform::DecodingError);
    auto badLevel = json;
    badLevel["level"] = "thorough";
    EXPECT_THROW(badLevel.get<TextRecognitionOptions>(), platform::DecodingError);
}

class TesseractTest : public ::testing::Test {
protected:
    TesseractTextRecognizer recognizer;
    TextRecognitionOptions options;
};

TEST_F(TesseractTest, ReadsASettingsList)
{
    const auto lines = recognizer.recognize(fixture("settings.png"), options);
    const std::string text = allText(lines);
    for (const char* label : { "Bluetooth", "Notifications", "General" })
        EXPECT_NE(text.find(label), std::string::npos) << label << " in:\n" << text;
    const auto* bluetooth = lineContaining(lines, "Bluetooth");
    const auto* general = lineContaining(lines, "General");
    ASSERT_TRUE(bluetooth && general);
    // Top-left origin: the lower row has the larger y; boxes are fractions of the picture.
    EXPECT_LT(bluetooth->frame.origin.y, general->frame.origin.y);
    EXPECT_NEAR(bluetooth->frame.origin.y, 88.0 / 300, 0.04);
    EXPECT_NEAR(bluetooth->frame.origin.x, 20.0 / 390, 0.03);
    EXPECT_GT(bluetooth->confidence, 0.5);
    EXPECT_LE(bluetooth->confidence, 1);
    EXPECT_TRUE(bluetooth->words.empty());
}

TEST_F(TesseractTest, ReadsDialogButtonsWithWordBoxesAndRegions)
{
    options.wordBoxes = true;
    const auto lines = recognizer.recognize(fixture("dialog.png"), options);
    const auto* question = lineContaining(lines, "photo");
    ASSERT_TRUE(question) << allText(lines);
    ASSERT_GE(question->words.size(), 3u);
    for (const auto& word : question->words) {
        EXPECT_EQ(platform::graphemeSlice(question->text, static_cast<std::size_t>(word.start),
                      static_cast<std::size_t>(word.end - word.start)),
            word.text);
        EXPECT_GE(word.frame.origin.x, question->frame.origin.x - 1e-9);
    }
    const auto* cancel = lineContaining(lines, "Cancel");
    const auto* remove = lineContaining(lines, "Delete");
    ASSERT_TRUE(cancel && remove) << allText(lines);

    // Only the right half: the left button is not read.
    options.regionOfInterest = Rect { { 0.5, 0.5 }, { 0.5, 0.5 } };
    const auto right = recognizer.recognize(fixture("dialog.png"), options);
    EXPECT_FALSE(lineContaining(right, "Cancel")) << allText(right);
    const auto* rightDelete = lineContaining(right, "Delete");
    ASSERT_TRUE(rightDelete) << allText(right);
    EXPECT_GT(rightDelete->frame.origin.x, 0.5); // boxes stay in whole-picture fractions
}

TEST_F(TesseractTest, ReadsKeyboardKeysAndNothingOnABlankPicture)
{
    options.level = TextRecognitionLevel::fast;
    const std::string text = allText(recognizer.recognize(fixture("keyboard.png"), options));
    int found = 0;
    for (const char key : std::string("QWERTYUIOPASDFGHJKLZXCVBNM"))
        found += text.find(key) != std::string::npos;
    EXPECT_GE(found, 20) << text;

    EXPECT_TRUE(
        recognizer.recognize(testing::imageOf(testing::filledBitmap(200, 100, { 255, 255, 255 })), options).empty());
    // Very tall minimum text: nothing is read.
    options.minimumTextHeightFraction = 0.9;
    EXPECT_TRUE(recognizer.recognize(fixture("keyboard.png"), options).empty());
}

TEST_F(TesseractTest, RecognitionsRunSideBySideOnSharedEngines)
{
    const auto image = fixture("dialog.png");
    const auto expected = allText(recognizer.recognize(image, options));
    std::vector<std::string> results(3);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < results.size(); ++i)
        threads.emplace_back([&, i] { results[i] = allText(TesseractTextRecognizer().recognize(image, options)); });
    for (auto& thread : threads)
        thread.join();
    for (const auto& result : results)
        EXPECT_EQ(result, expected);
}

TEST_F(TesseractTest, UnknownLanguagesFailAsRetryableInternalErrors)
{
    options.languages = { "../../etc/passwd" };
    try {
        recognizer.recognize(fixture("settings.png"), options);
        FAIL();
    } catch (const model::PexilError& error) {
        EXPECT_EQ(error.code, model::PexilErrorCode::internalError);
        EXPECT_TRUE(error.retryable);
        EXPECT_EQ(error.message.rfind("text recognition failed: ", 0), 0u) << error.message;
    }
    options.languages = { "xx" };
    EXPECT_THROW(recognizer.recognize(fixture("settings.png"), options), model::PexilError);
}

} // namespace
} // namespace pexil::vision
