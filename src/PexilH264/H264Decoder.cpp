#include "PexilH264/H264Decoder.h"

#include "PexilH264/EncodedVideoFrame.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <cstring>

namespace pexil::h264 {

struct H264Decoder::Session {
    AVCodecContext* context = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    SwsContext* scaler = nullptr;

    ~Session()
    {
        sws_freeContext(scaler);
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&context);
    }
};

namespace {

void appendStartCode(platform::Bytes& out, const platform::Bytes& unit)
{
    out.insert(out.end(), { 0, 0, 0, 1 });
    out.insert(out.end(), unit.begin(), unit.end());
}

} // namespace

H264Decoder::H264Decoder() = default;

H264Decoder::~H264Decoder() = default;

int H264Decoder::sessionsCreated() const
{
    std::lock_guard lock(lock_);
    return sessionsCreated_;
}

void H264Decoder::invalidate()
{
    std::lock_guard lock(lock_);
    session_.reset();
}

std::vector<std::shared_ptr<const driverkit::PixelBuffer>> H264Decoder::decode(const platform::Bytes& annexB)
{
    std::lock_guard lock(lock_);
    std::vector<std::shared_ptr<const driverkit::PixelBuffer>> pictures;
    for (const auto& accessUnit : AnnexB::accessUnits(AnnexB::units(annexB))) {
        std::vector<platform::Bytes> slices;
        for (const platform::Bytes& unit : accessUnit) {
            const int type = nalType(unit);
            if (type == 1 || type == 5) {
                slices.push_back(unit);
            } else if (type == 7 || type == 8) {
                std::optional<platform::Bytes>& remembered = type == 7 ? sps_ : pps_;
                if (remembered != unit) {
                    remembered = unit;
                    session_.reset();
                }
            }
        }
        if (slices.empty() || !prepare())
            continue;
        if (auto picture = decodeSlices(slices))
            pictures.push_back(std::move(picture));
    }
    return pictures;
}

bool H264Decoder::prepare()
{
    if (session_)
        return true;
    if (!sps_ || !pps_)
        return false;
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    if (codec == nullptr)
        return false;
    auto session = std::make_unique<Session>();
    session->context = avcodec_alloc_context3(codec);
    session->packet = av_packet_alloc();
    session->frame = av_frame_alloc();
    if (session->context == nullptr || session->packet == nullptr || session->frame == nullptr)
        return false;
    platform::Bytes parameterSets;
    appendStartCode(parameterSets, *sps_);
    appendStartCode(parameterSets, *pps_);
    session->context->extradata
        = static_cast<std::uint8_t*>(av_mallocz(parameterSets.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    if (session->context->extradata == nullptr)
        return false;
    std::memcpy(session->context->extradata, parameterSets.data(), parameterSets.size());
    session->context->extradata_size = static_cast<int>(parameterSets.size());
    // Every picture comes out of the call that brought it: no frame reordering delay, no frame threads.
    session->context->flags |= AV_CODEC_FLAG_LOW_DELAY;
    session->context->thread_type = FF_THREAD_SLICE;
    session->context->thread_count = 0;
    if (avcodec_open2(session->context, codec, nullptr) != 0)
        return false;
    session_ = std::move(session);
    ++sessionsCreated_;
    return true;
}

std::shared_ptr<const driverkit::PixelBuffer> H264Decoder::decodeSlices(const std::vector<platform::Bytes>& slices)
{
    Session& session = *session_;
    platform::Bytes access;
    for (const platform::Bytes& slice : slices)
        appendStartCode(access, slice);
    if (av_new_packet(session.packet, static_cast<int>(access.size())) != 0)
        return nullptr;
    std::memcpy(session.packet->data, access.data(), access.size());
    const int sent = avcodec_send_packet(session.context, session.packet);
    av_packet_unref(session.packet);
    if (sent != 0)
        return nullptr;

    std::shared_ptr<driverkit::PixelBuffer> picture;
    while (avcodec_receive_frame(session.context, session.frame) == 0) {
        const AVFrame& frame = *session.frame;
        if (frame.width <= 0 || frame.height <= 0) {
            av_frame_unref(session.frame);
            continue;
        }
        session.scaler
            = sws_getCachedContext(session.scaler, frame.width, frame.height, static_cast<AVPixelFormat>(frame.format),
                frame.width, frame.height, AV_PIX_FMT_BGRA, SWS_POINT, nullptr, nullptr, nullptr);
        if (session.scaler == nullptr) {
            av_frame_unref(session.frame);
            continue;
        }
        auto converted = std::make_shared<driverkit::PixelBuffer>();
        converted->width = static_cast<std::size_t>(frame.width);
        converted->height = static_cast<std::size_t>(frame.height);
        converted->bytesPerRow = converted->width * driverkit::PixelBuffer::bytesPerPixel;
        converted->data.resize(converted->bytesPerRow * converted->height);
        std::uint8_t* planes[4] = { converted->data.data(), nullptr, nullptr, nullptr };
        int strides[4] = { static_cast<int>(converted->bytesPerRow), 0, 0, 0 };
        sws_scale(session.scaler, frame.data, frame.linesize, 0, frame.height, planes, strides);
        picture = std::move(converted);
        av_frame_unref(session.frame);
    }
    return picture;
}

} // namespace pexil::h264
