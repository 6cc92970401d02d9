#include "PexilADB/ADBClient.h"
#include "PexilADB/TCPConnector.h"
#include "PexilH264/EncodedVideoFrame.h"
#include "PexilH264/H264Decoder.h"
#include "PexilPlatform/Process.h"
#include "support/FakePhone.h"

#include <benchmark/benchmark.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <cstring>
#include <thread>

namespace pexil::bench {
namespace {

/// One fake phone attached to one private adb server for the whole run.
struct AttachedPhone {
    AttachedPhone()
        : client(std::make_shared<adb::TCPConnector>("127.0.0.1", server.port(), std::chrono::seconds(5)))
    {
        phone.respond("echo hi", { "hi\n", "", 0 });
        server.attach(phone);
        for (int attempt = 0; attempt < 500; ++attempt) {
            for (const adb::ADBDevice& device : client.devices())
                if (device.serial == phone.serial() && device.state == adb::ADBDevice::State("device"))
                    return;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    testsupport::FakePhone phone;
    testsupport::AdbServer server;
    adb::ADBClient client;
};

AttachedPhone& attached()
{
    static AttachedPhone instance;
    return instance;
}

void BM_ShellRoundTripOurClient(benchmark::State& state)
{
    if (!testsupport::AdbServer::available()) {
        state.SkipWithError("adb is not installed");
        return;
    }
    AttachedPhone& setup = attached();
    for (auto _ : state) {
        const adb::ShellResult result = setup.client.shell(setup.phone.serial(), "echo hi");
        benchmark::DoNotOptimize(result);
        if (result.output() != "hi\n")
            state.SkipWithError("wrong output");
    }
}
BENCHMARK(BM_ShellRoundTripOurClient)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_ShellRoundTripAdbProgram(benchmark::State& state)
{
    if (!testsupport::AdbServer::available()) {
        state.SkipWithError("adb is not installed");
        return;
    }
    AttachedPhone& setup = attached();
    for (auto _ : state) {
        const std::string output = setup.server.run({ "-s", setup.phone.serial(), "shell", "echo hi" });
        if (output != "hi\n")
            state.SkipWithError("wrong output");
    }
}
BENCHMARK(BM_ShellRoundTripAdbProgram)->Unit(benchmark::kMicrosecond)->UseRealTime();

constexpr int videoWidth = 1170;
constexpr int videoHeight = 2532;
constexpr int videoFrames = 30;

/// A phone-sized stream of a moving bar, encoded once with libx264 (one access unit per entry).
const std::vector<platform::Bytes>& phoneStream()
{
    static const std::vector<platform::Bytes> stream = [] {
        std::vector<platform::Bytes> pictures;
        const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
        if (codec == nullptr)
            return pictures;
        AVCodecContext* context = avcodec_alloc_context3(codec);
        context->width = videoWidth;
        context->height = videoHeight;
        context->pix_fmt = AV_PIX_FMT_YUV420P;
        context->time_base = { 1, 60 };
        context->gop_size = 60;
        context->max_b_frames = 0;
        av_opt_set(context->priv_data, "preset", "veryfast", 0);
        av_opt_set(context->priv_data, "tune", "zerolatency", 0);
        av_opt_set(context->priv_data, "x264-params", "log-level=none", 0);
        context->bit_rate = 8000000;
        avcodec_open2(context, codec, nullptr);
        AVFrame* frame = av_frame_alloc();
        frame->format = AV_PIX_FMT_YUV420P;
        frame->width = videoWidth;
        frame->height = videoHeight;
        av_frame_get_buffer(frame, 0);
        AVPacket* packet = av_packet_alloc();
        auto drain = [&] {
            while (avcodec_receive_packet(context, packet) == 0) {
                pictures.emplace_back(packet->data, packet->data + packet->size);
                av_packet_unref(packet);
            }
        };
        for (int i = 0; i < videoFrames; ++i) {
            av_frame_make_writable(frame);
            for (int y = 0; y < videoHeight; ++y)
                for (int x = 0; x < videoWidth; ++x)
                    frame->data[0][y * frame->linesize[0] + x]
                        = static_cast<std::uint8_t>((y / 40 + i) % 8 == 0 ? 230 : (x * 3 + y) & 0x7f);
            for (int plane = 1; plane < 3; ++plane)
                for (int y = 0; y < videoHeight / 2; ++y)
                    for (int x = 0; x < videoWidth / 2; ++x)
                        frame->data[plane][y * frame->linesize[plane] + x]
                            = static_cast<std::uint8_t>(96 + plane * 20 + (x + i) % 16);
            frame->pts = i;
            avcodec_send_frame(context, frame);
            drain();
        }
        avcodec_send_frame(context, nullptr);
        drain();
        av_packet_free(&packet);
        av_frame_free(&frame);
        avcodec_free_context(&context);
        return pictures;
    }();
    return stream;
}

void BM_H264DecodeOurDecoder(benchmark::State& state)
{
    const auto& stream = phoneStream();
    if (stream.empty()) {
        state.SkipWithError("libavcodec has no libx264 encoder");
        return;
    }
    for (auto _ : state) {
        h264::H264Decoder decoder;
        std::size_t pictures = 0;
        for (const platform::Bytes& unit : stream)
            pictures += decoder.decode(unit).size();
        if (pictures != stream.size())
            state.SkipWithError("lost pictures");
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(stream.size()));
}
BENCHMARK(BM_H264DecodeOurDecoder)->Unit(benchmark::kMillisecond)->UseRealTime();

/// libavcodec alone: the same packets, same threading, optionally with the same conversion to BGRA.
void bareDecode(benchmark::State& state, bool convert)
{
    const auto& stream = phoneStream();
    if (stream.empty()) {
        state.SkipWithError("libavcodec has no libx264 encoder");
        return;
    }
    std::vector<std::uint8_t> bgra(static_cast<std::size_t>(videoWidth) * videoHeight * 4);
    for (auto _ : state) {
        const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
        AVCodecContext* context = avcodec_alloc_context3(codec);
        context->flags |= AV_CODEC_FLAG_LOW_DELAY;
        context->thread_type = FF_THREAD_SLICE;
        context->thread_count = 0;
        avcodec_open2(context, codec, nullptr);
        AVPacket* packet = av_packet_alloc();
        AVFrame* frame = av_frame_alloc();
        SwsContext* scaler = nullptr;
        std::size_t pictures = 0;
        for (const platform::Bytes& unit : stream) {
            av_new_packet(packet, static_cast<int>(unit.size()));
            std::memcpy(packet->data, unit.data(), unit.size());
            avcodec_send_packet(context, packet);
            av_packet_unref(packet);
            while (avcodec_receive_frame(context, frame) == 0) {
                if (convert) {
                    scaler = sws_getCachedContext(scaler, frame->width, frame->height,
                        static_cast<AVPixelFormat>(frame->format), frame->width, frame->height, AV_PIX_FMT_BGRA,
                        SWS_POINT, nullptr, nullptr, nullptr);
                    std::uint8_t* planes[4] = { bgra.data(), nullptr, nullptr, nullptr };
                    int strides[4] = { videoWidth * 4, 0, 0, 0 };
                    sws_scale(scaler, frame->data, frame->linesize, 0, frame->height, planes, strides);
                }
                ++pictures;
                av_frame_unref(frame);
            }
        }
        sws_freeContext(scaler);
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&context);
        if (pictures != stream.size())
            state.SkipWithError("lost pictures");
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(stream.size()));
}

void BM_H264DecodeBareLibavcodec(benchmark::State& state)
{
    bareDecode(state, false);
}
BENCHMARK(BM_H264DecodeBareLibavcodec)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_H264DecodeBareLibavcodecToBGRA(benchmark::State& state)
{
    bareDecode(state, true);
}
BENCHMARK(BM_H264DecodeBareLibavcodecToBGRA)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
} // namespace pexil::bench
