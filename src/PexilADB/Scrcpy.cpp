#include "PexilADB/Scrcpy.h"

#include "PexilADB/ADBError.h"
#include "PexilADB/ADBWire.h"
#include "PexilADB/ByteStream.h"
#include "PexilADB/ShellProtocol.h"

#include <fmt/format.h>

#include <cmath>

namespace pexil::adb {

namespace {

void put16(platform::Bytes& out, std::uint16_t value)
{
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value));
}

void put64(platform::Bytes& out, std::uint64_t value)
{
    appendBigEndian(out, static_cast<std::uint32_t>(value >> 32));
    appendBigEndian(out, static_cast<std::uint32_t>(value));
}

std::uint64_t get64(const platform::Bytes& data, std::size_t offset)
{
    return static_cast<std::uint64_t>(bigEndianUInt32(data, offset)) << 32 | bigEndianUInt32(data, offset + 4);
}

const char* boolText(bool value)
{
    return value ? "true" : "false";
}

} // namespace

ScrcpyServerOptions::ScrcpyServerOptions(std::uint32_t scid, std::string version, bool video, std::string videoCodec,
    std::int64_t maxSize, std::optional<std::int64_t> maxFPS, std::int64_t videoBitRate, bool control, bool audio,
    bool stayAwake, bool clipboardAutosync, std::string logLevel)
    : scid(scid & 0x7FFFFFFF)
    , version(std::move(version))
    , video(video)
    , videoCodec(std::move(videoCodec))
    , maxSize(maxSize)
    , maxFPS(maxFPS)
    , videoBitRate(videoBitRate)
    , control(control)
    , audio(audio)
    , stayAwake(stayAwake)
    , clipboardAutosync(clipboardAutosync)
    , logLevel(std::move(logLevel))
{
}

std::string ScrcpyServerOptions::socketName() const
{
    return fmt::format("scrcpy_{:08x}", scid);
}

std::vector<std::string> ScrcpyServerOptions::arguments() const
{
    std::vector<std::string> arguments {
        version,
        fmt::format("scid={:08x}", scid),
        "log_level=" + logLevel,
        "tunnel_forward=true",
        std::string("video=") + boolText(video),
        std::string("audio=") + boolText(audio),
        std::string("control=") + boolText(control),
        "video_codec=" + videoCodec,
        "video_bit_rate=" + std::to_string(videoBitRate),
        "max_size=" + std::to_string(maxSize),
        std::string("stay_awake=") + boolText(stayAwake),
        std::string("clipboard_autosync=") + boolText(clipboardAutosync),
        "power_off_on_close=false",
        "cleanup=true",
        "send_device_meta=true",
        "send_frame_meta=true",
        "send_dummy_byte=true",
        "send_codec_meta=true",
    };
    if (maxFPS)
        arguments.push_back("max_fps=" + std::to_string(*maxFPS));
    return arguments;
}

std::string ScrcpyServerOptions::shellCommand(std::string_view serverPath) const
{
    return "CLASSPATH=" + Shell::quote(serverPath) + " app_process / com.genymobile.scrcpy.Server "
        + Shell::command(arguments());
}

std::optional<ScrcpyCodec> ScrcpyCodec_fromRaw(std::uint32_t raw)
{
    for (const ScrcpyCodec codec : { ScrcpyCodec::h264, ScrcpyCodec::h265, ScrcpyCodec::av1 })
        if (static_cast<std::uint32_t>(codec) == raw)
            return codec;
    return std::nullopt;
}

ScrcpyVideoHeader ScrcpyVideoHeader::parse(const platform::Bytes& data)
{
    if (data.size() != length)
        throw ADBError::protocolViolation(
            "scrcpy codec header is " + std::to_string(data.size()) + " bytes, expected 12");
    const std::uint32_t id = bigEndianUInt32(data, 0);
    const std::optional<ScrcpyCodec> codec = ScrcpyCodec_fromRaw(id);
    if (!codec)
        throw ADBError::protocolViolation(fmt::format("scrcpy sent unknown codec id 0x{:08x}", id));
    return { *codec, bigEndianUInt32(data, 4), bigEndianUInt32(data, 8) };
}

ScrcpyPacket::Header ScrcpyPacket::parseHeader(const platform::Bytes& data)
{
    if (data.size() != headerLength)
        throw ADBError::protocolViolation("scrcpy packet header is " + std::to_string(data.size()) + " bytes");
    const std::uint64_t flags = get64(data, 0);
    const std::uint32_t size = bigEndianUInt32(data, 8);
    if (size - 1 > maxPayload - 1)
        throw ADBError::protocolViolation("scrcpy packet of " + std::to_string(size) + " bytes");
    const bool isConfig = (flags >> 63) != 0;
    const bool isKeyFrame = ((flags >> 62) & 1) != 0;
    std::optional<std::uint64_t> pts;
    if (!isConfig)
        pts = flags & 0x3FFFFFFFFFFFFFFFULL;
    return { isConfig, isKeyFrame, pts, size };
}

platform::Bytes ScrcpyPacket::encoded() const
{
    std::uint64_t flags = ptsMicroseconds ? *ptsMicroseconds & 0x3FFFFFFFFFFFFFFFULL : 0;
    if (isConfig)
        flags |= 1ULL << 63;
    if (isKeyFrame)
        flags |= 1ULL << 62;
    platform::Bytes out;
    out.reserve(headerLength + payload.size());
    put64(out, flags);
    appendBigEndian(out, static_cast<std::uint32_t>(payload.size()));
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

std::string ScrcpyDeviceMeta::name(const platform::Bytes& data)
{
    const auto end = std::find(data.begin(), data.end(), 0);
    return decodeUTF8Lossy(platform::Bytes(data.begin(), end));
}

std::uint16_t ScrcpyControlMessage::unsignedFixedPoint16(float value)
{
    if (!(value >= 0))
        return 0;
    if (value > 1)
        value = 1;
    const double scaled = std::trunc(static_cast<double>(value) * 65536.0);
    return scaled >= 65535 ? 0xFFFF : static_cast<std::uint16_t>(scaled);
}

std::int16_t ScrcpyControlMessage::signedFixedPoint16(float value)
{
    if (!(value >= -1))
        return -32768;
    if (value > 1)
        value = 1;
    const double scaled = std::trunc(static_cast<double>(value) * 32768.0);
    return static_cast<std::int16_t>(std::clamp(scaled, -32768.0, 32767.0));
}

std::uint8_t ScrcpyControlMessage::type() const
{
    constexpr std::uint8_t codes[] = { 0, 1, 2, 3, 4, 8, 9, 10, 16 };
    if (const auto* plain = std::get_if<Plain>(&value))
        return plain->type;
    return codes[value.index()];
}

platform::Bytes ScrcpyControlMessage::encoded() const
{
    platform::Bytes out { type() };
    std::visit(
        [&](const auto& message) {
            using M = std::decay_t<decltype(message)>;
            if constexpr (std::is_same_v<M, InjectKeycode>) {
                out.push_back(static_cast<std::uint8_t>(message.action));
                appendBigEndian(out, message.keycode);
                appendBigEndian(out, message.repeatCount);
                appendBigEndian(out, message.metaState);
            } else if constexpr (std::is_same_v<M, InjectText>) {
                if (message.text.size() > maxInjectTextLength)
                    throw ADBError::protocolViolation(
                        "scrcpy injects at most " + std::to_string(maxInjectTextLength) + " bytes of text at once");
                appendBigEndian(out, static_cast<std::uint32_t>(message.text.size()));
                out.insert(out.end(), message.text.begin(), message.text.end());
            } else if constexpr (std::is_same_v<M, InjectTouch>) {
                out.push_back(static_cast<std::uint8_t>(message.action));
                put64(out, message.pointerID);
                appendBigEndian(out, message.x);
                appendBigEndian(out, message.y);
                put16(out, message.screenWidth);
                put16(out, message.screenHeight);
                put16(out, unsignedFixedPoint16(message.pressure));
                appendBigEndian(out, message.actionButton);
                appendBigEndian(out, message.buttons);
            } else if constexpr (std::is_same_v<M, InjectScroll>) {
                appendBigEndian(out, message.x);
                appendBigEndian(out, message.y);
                put16(out, message.screenWidth);
                put16(out, message.screenHeight);
                put16(out, static_cast<std::uint16_t>(signedFixedPoint16(message.horizontal * 0.0625f)));
                put16(out, static_cast<std::uint16_t>(signedFixedPoint16(message.vertical * 0.0625f)));
                appendBigEndian(out, message.buttons);
            } else if constexpr (std::is_same_v<M, BackOrScreenOn>) {
                out.push_back(static_cast<std::uint8_t>(message.action));
            } else if constexpr (std::is_same_v<M, GetClipboard>) {
                out.push_back(static_cast<std::uint8_t>(message.copyKey));
            } else if constexpr (std::is_same_v<M, SetClipboard>) {
                if (message.text.size() > maxClipboardLength)
                    throw ADBError::protocolViolation("clipboard text of " + std::to_string(message.text.size())
                        + " bytes is longer than scrcpy allows");
                put64(out, message.sequence);
                out.push_back(message.paste ? 1 : 0);
                appendBigEndian(out, static_cast<std::uint32_t>(message.text.size()));
                out.insert(out.end(), message.text.begin(), message.text.end());
            } else if constexpr (std::is_same_v<M, SetDisplayPower>) {
                out.push_back(message.on ? 1 : 0);
            } else if constexpr (std::is_same_v<M, StartApp>) {
                if (message.name.size() > 255)
                    throw ADBError::protocolViolation("app name longer than 255 bytes");
                out.push_back(static_cast<std::uint8_t>(message.name.size()));
                out.insert(out.end(), message.name.begin(), message.name.end());
            }
        },
        value);
    return out;
}

std::optional<ScrcpyDeviceMessage> ScrcpyDeviceMessage::read(ByteStream& stream)
{
    const platform::Bytes type = stream.readSome(1);
    if (type.empty())
        return std::nullopt;
    switch (type.front()) {
    case 0: {
        const std::uint32_t length = bigEndianUInt32(stream.read(4), 0);
        if (length > ScrcpyControlMessage::maxClipboardLength)
            throw ADBError::protocolViolation("clipboard message of " + std::to_string(length) + " bytes");
        return ScrcpyDeviceMessage { Clipboard { decodeUTF8Lossy(stream.read(length)) } };
    }
    case 1:
        return ScrcpyDeviceMessage { AckClipboard { get64(stream.read(8), 0) } };
    case 2: {
        const platform::Bytes header = stream.read(4);
        const auto id = static_cast<std::uint16_t>(header[0] << 8 | header[1]);
        const auto size = static_cast<std::size_t>(header[2] << 8 | header[3]);
        return ScrcpyDeviceMessage { UHIDOutput { id, stream.read(size) } };
    }
    default:
        throw ADBError::protocolViolation("unknown scrcpy device message type " + std::to_string(type.front()));
    }
}

} // namespace pexil::adb
