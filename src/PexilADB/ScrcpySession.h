#pragma once

#include "PexilADB/Scrcpy.h"
#include "PexilADB/ThrowingStream.h"
#include "PexilPlatform/AsyncStream.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace pexil::adb {

class ADBClient;
class ByteStream;

/// One running scrcpy server on a device with the engine's video and control connections to it.
class ScrcpySession {
public:
    /// Pushes the jar, launches the server, connects (retrying every 100 ms until `timeout`) and reads the preamble.
    static std::shared_ptr<ScrcpySession> start(const ADBClient& adb, const std::string& serial,
        const platform::Bytes& serverJar, const ScrcpyServerOptions& options, std::chrono::nanoseconds timeout);

    ~ScrcpySession();
    ScrcpySession(const ScrcpySession&) = delete;
    ScrcpySession& operator=(const ScrcpySession&) = delete;

    const std::string& serial() const { return serial_; }
    const std::string& deviceName() const { return deviceName_; }
    const std::optional<ScrcpyVideoHeader>& videoHeader() const { return videoHeader_; }

    /// The packets of the video connection, for one reader only; the connection's end finishes the stream.
    ThrowingStream<ScrcpyPacket> videoPackets();
    /// The device's messages (newest 64 kept); read from the control connection once the first message was sent.
    platform::AsyncStream<ScrcpyDeviceMessage>& deviceMessages() { return messages_; }
    /// ADBError::closed "the scrcpy control socket is closed" after close() or without control.
    void send(const ScrcpyControlMessage& message);
    void close() noexcept;

private:
    using MessageStream = std::pair<platform::AsyncStream<ScrcpyDeviceMessage>,
        platform::AsyncStream<ScrcpyDeviceMessage>::Continuation>;
    ScrcpySession(std::string serial, std::string deviceName, std::optional<ScrcpyVideoHeader> videoHeader,
        std::shared_ptr<ByteStream> server, std::shared_ptr<ByteStream> video, std::shared_ptr<ByteStream> control,
        MessageStream messages);
    void startReadingMessages();

    const std::string serial_;
    const std::string deviceName_;
    const std::optional<ScrcpyVideoHeader> videoHeader_;
    const std::shared_ptr<ByteStream> server_;
    const std::shared_ptr<ByteStream> video_;
    const std::shared_ptr<ByteStream> control_;

    std::mutex mutex_;
    bool videoTaken_ = false;
    bool closed_ = false;
    std::optional<platform::CancellationToken> messageTask_;
    platform::AsyncStream<ScrcpyDeviceMessage> messages_;
    platform::AsyncStream<ScrcpyDeviceMessage>::Continuation messageSink_;
};

} // namespace pexil::adb
