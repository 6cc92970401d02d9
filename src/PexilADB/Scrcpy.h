#pragma once

#include "PexilPlatform/Bytes.h"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace pexil::adb {

class ByteStream;

/// The scrcpy server as this system starts it.
namespace Scrcpy {
inline constexpr std::string_view protocolVersion = "3.1";
inline constexpr std::string_view serverDevicePath = "/data/local/tmp/pexil-scrcpy-server.jar";
} // namespace Scrcpy

/// How the scrcpy server is started.
struct ScrcpyServerOptions {
    /// Keeps only the low 31 bits of `scid`.
    ScrcpyServerOptions(std::uint32_t scid, std::string version, bool video, std::string videoCodec,
        std::int64_t maxSize, std::optional<std::int64_t> maxFPS, std::int64_t videoBitRate, bool control, bool audio,
        bool stayAwake, bool clipboardAutosync, std::string logLevel);

    std::uint32_t scid;
    std::string version;
    bool video;
    std::string videoCodec;
    std::int64_t maxSize;
    std::optional<std::int64_t> maxFPS;
    std::int64_t videoBitRate;
    bool control;
    bool audio;
    bool stayAwake;
    bool clipboardAutosync;
    std::string logLevel;

    /// "scrcpy_%08x" of the scid: the device's abstract socket.
    std::string socketName() const;
    std::vector<std::string> arguments() const;
    std::string shellCommand(std::string_view serverPath) const;

    bool operator==(const ScrcpyServerOptions&) const = default;
};

enum class ScrcpyCodec : std::uint32_t { h264 = 0x68323634, h265 = 0x68323635, av1 = 0x61763031 };
std::optional<ScrcpyCodec> ScrcpyCodec_fromRaw(std::uint32_t raw);

/// The 12-byte codec header of the video connection.
struct ScrcpyVideoHeader {
    static constexpr std::size_t length = 12;

    ScrcpyCodec codec;
    std::int64_t width;
    std::int64_t height;

    /// ADBError::protocolViolation for another length or an unknown codec.
    static ScrcpyVideoHeader parse(const platform::Bytes& data);

    bool operator==(const ScrcpyVideoHeader&) const = default;
};

/// One video packet: a 12-byte header (flags and time, length) and the payload.
struct ScrcpyPacket {
    static constexpr std::size_t headerLength = 12;
    static constexpr std::uint32_t maxPayload = 0x3FFFFFF;

    bool isConfig = false;
    bool isKeyFrame = false;
    std::optional<std::uint64_t> ptsMicroseconds;
    platform::Bytes payload;

    struct Header {
        bool isConfig;
        bool isKeyFrame;
        std::optional<std::uint64_t> pts;
        std::size_t size;
    };
    /// ADBError::protocolViolation for another length or a payload of 0 or more than 0x3FFFFFF bytes.
    static Header parseHeader(const platform::Bytes& data);
    platform::Bytes encoded() const;

    bool operator==(const ScrcpyPacket&) const = default;
};

namespace ScrcpyDeviceMeta {
inline constexpr std::size_t length = 64;
/// The bytes before the first zero, as UTF-8.
std::string name(const platform::Bytes& data);
} // namespace ScrcpyDeviceMeta

enum class ScrcpyKeyAction : std::uint8_t { down = 0, up = 1 };
enum class ScrcpyTouchAction : std::uint8_t { down = 0, up = 1, move = 2 };
enum class ScrcpyCopyKey : std::uint8_t { none = 0, copy = 1, cut = 2 };

/// A message from the engine to the scrcpy server's control connection.
struct ScrcpyControlMessage {
    struct InjectKeycode {
        ScrcpyKeyAction action;
        std::uint32_t keycode;
        std::uint32_t repeatCount;
        std::uint32_t metaState;
        bool operator==(const InjectKeycode&) const = default;
    };
    struct InjectText {
        std::string text;
        bool operator==(const InjectText&) const = default;
    };
    struct InjectTouch {
        ScrcpyTouchAction action;
        std::uint64_t pointerID;
        std::uint32_t x;
        std::uint32_t y;
        std::uint16_t screenWidth;
        std::uint16_t screenHeight;
        float pressure;
        std::uint32_t actionButton;
        std::uint32_t buttons;
        bool operator==(const InjectTouch&) const = default;
    };
    struct InjectScroll {
        std::uint32_t x;
        std::uint32_t y;
        std::uint16_t screenWidth;
        std::uint16_t screenHeight;
        float horizontal;
        float vertical;
        std::uint32_t buttons;
        bool operator==(const InjectScroll&) const = default;
    };
    struct BackOrScreenOn {
        ScrcpyKeyAction action;
        bool operator==(const BackOrScreenOn&) const = default;
    };
    struct GetClipboard {
        ScrcpyCopyKey copyKey;
        bool operator==(const GetClipboard&) const = default;
    };
    struct SetClipboard {
        std::uint64_t sequence;
        std::string text;
        bool paste;
        bool operator==(const SetClipboard&) const = default;
    };
    struct SetDisplayPower {
        bool on;
        bool operator==(const SetDisplayPower&) const = default;
    };
    struct StartApp {
        std::string name;
        bool operator==(const StartApp&) const = default;
    };
    /// A message without payload, by its type code.
    struct Plain {
        std::uint8_t type;
        bool operator==(const Plain&) const = default;
    };

    std::variant<InjectKeycode, InjectText, InjectTouch, InjectScroll, BackOrScreenOn, GetClipboard, SetClipboard,
        SetDisplayPower, StartApp, Plain>
        value;

    static constexpr std::size_t maxInjectTextLength = 300;
    static constexpr std::size_t maxClipboardLength = 262130;
    static constexpr std::uint64_t mousePointerID = 0xFFFFFFFFFFFFFFFFULL;
    static constexpr std::uint64_t genericFingerPointerID = 0xFFFFFFFFFFFFFFFEULL;

    static ScrcpyControlMessage expandNotificationPanel() { return { Plain { 5 } }; }
    static ScrcpyControlMessage expandSettingsPanel() { return { Plain { 6 } }; }
    static ScrcpyControlMessage collapsePanels() { return { Plain { 7 } }; }
    static ScrcpyControlMessage rotateDevice() { return { Plain { 11 } }; }
    static ScrcpyControlMessage openHardKeyboardSettings() { return { Plain { 15 } }; }
    static ScrcpyControlMessage resetVideo() { return { Plain { 17 } }; }

    std::uint8_t type() const;
    /// ADBError::protocolViolation when a text is longer than the server accepts.
    platform::Bytes encoded() const;

    static std::uint16_t unsignedFixedPoint16(float value);
    static std::int16_t signedFixedPoint16(float value);

    bool operator==(const ScrcpyControlMessage&) const = default;
};

/// A message from the scrcpy server's control connection.
struct ScrcpyDeviceMessage {
    struct Clipboard {
        std::string text;
        bool operator==(const Clipboard&) const = default;
    };
    struct AckClipboard {
        std::uint64_t sequence;
        bool operator==(const AckClipboard&) const = default;
    };
    struct UHIDOutput {
        std::uint16_t id;
        platform::Bytes data;
        bool operator==(const UHIDOutput&) const = default;
    };
    std::variant<Clipboard, AckClipboard, UHIDOutput> value;

    /// The next message; nothing at the end of the stream.
    static std::optional<ScrcpyDeviceMessage> read(ByteStream& stream);

    bool operator==(const ScrcpyDeviceMessage&) const = default;
};

} // namespace pexil::adb
