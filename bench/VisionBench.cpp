// Screen signatures and text recognition on a phone-sized screenshot, the recognizer against bare Tesseract.

#include "PexilDriverKit/Screenshot.h"
#include "PexilVision/ScreenDiff.h"
#include "PexilVision/ScreenSignature.h"
#include "PexilVision/TextRecognition.h"
#include "PexilVision/VisionImage.h"

#include <benchmark/benchmark.h>
#include <omp.h>
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include <fstream>
#include <iterator>
#include <memory>

namespace {

using namespace pexil;

constexpr std::size_t screenWidth = 1170;
constexpr std::size_t screenHeight = 2532;

/// A 1170 x 2532 screenshot: the settings-list fixture drawn at three pixels a point, repeated down the screen.
const vision::VisionImage& screenshot()
{
    static const vision::VisionImage image = [] {
        std::ifstream file(std::string(PEXIL_VISION_FIXTURES) + "/settings.png", std::ios::binary);
        const platform::Bytes bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        const auto small = vision::VisionImage::decode(bytes, {}, std::nullopt);
        auto big = std::make_shared<vision::Bitmap>();
        big->width = screenWidth;
        big->height = screenHeight;
        big->pixels.resize(screenWidth * screenHeight * 4);
        for (std::size_t y = 0; y < screenHeight; ++y)
            for (std::size_t x = 0; x < screenWidth; ++x) {
                const auto* source = small.cgImage->pixel(x / 3 % small.pixelWidth(), y / 3 % small.pixelHeight());
                std::copy(source, source + 4, big->pixels.data() + (y * screenWidth + x) * 4);
            }
        return vision::VisionImage { std::move(big), {}, std::nullopt };
    }();
    return image;
}

driverkit::Frame bgraFrame(std::uint8_t shift)
{
    auto buffer = std::make_shared<driverkit::PixelBuffer>();
    buffer->width = screenWidth;
    buffer->height = screenHeight;
    buffer->bytesPerRow = screenWidth * 4;
    buffer->data.resize(buffer->bytesPerRow * screenHeight);
    const auto& rgb = screenshot().cgImage->pixels;
    for (std::size_t i = 0; i < screenWidth * screenHeight; ++i) {
        buffer->data[i * 4] = rgb[i * 4 + 2];
        buffer->data[i * 4 + 1] = static_cast<std::uint8_t>(rgb[i * 4 + 1] + (i / screenWidth > 1200 ? shift : 0));
        buffer->data[i * 4 + 2] = rgb[i * 4];
        buffer->data[i * 4 + 3] = 255;
    }
    return driverkit::Frame { 1, {}, {}, buffer };
}

void BM_ScreenSignatureOfBGRAFrame(benchmark::State& state)
{
    const auto frame = bgraFrame(0);
    for (auto _ : state)
        benchmark::DoNotOptimize(vision::ScreenSignature::fromFrame(frame));
}
BENCHMARK(BM_ScreenSignatureOfBGRAFrame)->Unit(benchmark::kMillisecond);

void BM_ScreenDifference(benchmark::State& state)
{
    const auto a = vision::ScreenSignature::fromFrame(bgraFrame(0));
    const auto b = vision::ScreenSignature::fromFrame(bgraFrame(60));
    const vision::ScreenDiff diff { vision::ScreenDiff::Options {
        10, { vision::ScreenDiff::Options::statusBar(model::Platform::ios, 844) }, true, 0.0004 } };
    for (auto _ : state)
        benchmark::DoNotOptimize(diff.compare(a, b));
}
BENCHMARK(BM_ScreenDifference)->Unit(benchmark::kMillisecond);

void BM_Recognizer(benchmark::State& state)
{
    vision::TesseractTextRecognizer recognizer;
    vision::TextRecognitionOptions options;
    options.level = state.range(0) == 0 ? vision::TextRecognitionLevel::accurate : vision::TextRecognitionLevel::fast;
    options.wordBoxes = true;
    recognizer.recognize(screenshot(), options); // starts the engine once, as the engine's long life does
    std::size_t lines = 0;
    for (auto _ : state)
        lines = recognizer.recognize(screenshot(), options).size();
    state.counters["lines"] = static_cast<double>(lines);
}
BENCHMARK(BM_Recognizer)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

/// The same work straight on Tesseract: same engine mode, page segmentation, thread policy and word reading.
void BM_BareTesseract(benchmark::State& state)
{
    tesseract::TessBaseAPI api;
    std::vector<std::string> names { "debug_file" }, values { "/dev/null" };
    api.Init(nullptr, "eng", tesseract::OEM_LSTM_ONLY, nullptr, 0, &names, &values, false);
    api.SetPageSegMode(tesseract::PSM_SPARSE_TEXT);
    const auto& bitmap = *screenshot().cgImage;
    std::size_t lines = 0;
    for (auto _ : state) {
        api.SetVariable("tessedit_do_invert", state.range(0) == 0 ? "1" : "0");
        api.SetImage(bitmap.pixels.data(), static_cast<int>(bitmap.width), static_cast<int>(bitmap.height), 4,
            static_cast<int>(bitmap.bytesPerRow()));
        api.SetSourceResolution(300);
        omp_set_dynamic(1);
        api.Recognize(nullptr);
        lines = 0;
        std::unique_ptr<tesseract::ResultIterator> it(api.GetIterator());
        if (it) {
            do {
                if (it->Empty(tesseract::RIL_WORD))
                    continue;
                lines += it->IsAtBeginningOf(tesseract::RIL_TEXTLINE);
                std::unique_ptr<char[]> text(it->GetUTF8Text(tesseract::RIL_WORD));
                int l, t, r, b;
                it->BoundingBox(tesseract::RIL_WORD, &l, &t, &r, &b);
                benchmark::DoNotOptimize(text.get());
            } while (it->Next(tesseract::RIL_WORD));
        }
        api.Clear();
    }
    state.counters["lines"] = static_cast<double>(lines);
}
BENCHMARK(BM_BareTesseract)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
