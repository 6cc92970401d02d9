#include "PexilADB/ScrcpySession.h"

#include "PexilADB/ADBClient.h"
#include "PexilADB/ADBError.h"
#include "PexilADB/ByteStream.h"
#include "PexilPlatform/Clock.h"
#include "PexilPlatform/Date.h"
#include "PexilPlatform/Task.h"

namespace pexil::adb {

namespace {

std::shared_ptr<ByteStream> connectWithRetry(const ADBClient& adb, const std::string& serial,
    const std::string& socketName, std::chrono::steady_clock::time_point deadline)
{
    for (;;) {
        try {
            return adb.openService(serial, "localabstract:" + socketName);
        } catch (const ADBError& error) {
            if (std::chrono::steady_clock::now() >= deadline)
                throw ADBError::timedOut("the scrcpy server did not open " + socketName + ": " + error.description());
        }
        platform::sleepFor(std::chrono::milliseconds(100));
    }
}

auto makeMessages()
{
    return platform::AsyncStream<ScrcpyDeviceMessage>::makeStream(
        platform::AsyncStreamBufferingPolicy::bufferingNewest(64));
}

} // namespace

ScrcpySession::ScrcpySession(std::string serial, std::string deviceName, std::optional<ScrcpyVideoHeader> videoHeader,
    std::shared_ptr<ByteStream> server, std::shared_ptr<ByteStream> video, std::shared_ptr<ByteStream> control,
    MessageStream messages)
    : serial_(std::move(serial))
    , deviceName_(std::move(deviceName))
    , videoHeader_(std::move(videoHeader))
    , server_(std::move(server))
    , video_(std::move(video))
    , control_(std::move(control))
    , messages_(std::move(messages.first))
    , messageSink_(std::move(messages.second))
{
}

ScrcpySession::~ScrcpySession() = default;

std::shared_ptr<ScrcpySession> ScrcpySession::start(const ADBClient& adb, const std::string& serial,
    const platform::Bytes& serverJar, const ScrcpyServerOptions& options, std::chrono::nanoseconds timeout)
{
    const std::uint32_t now = syncSeconds(platform::Date::now()).value_or(0);
    {
        const std::shared_ptr<ByteStream> sync = adb.openService(serial, "sync:");
        try {
            sync->syncSend(serverJar, Scrcpy::serverDevicePath, 0644, now);
        } catch (...) {
            sync->close();
            throw;
        }
        sync->close();
    }
    const std::shared_ptr<ByteStream> server
        = adb.openService(serial, "shell,v2,raw:" + options.shellCommand(Scrcpy::serverDevicePath));
    std::shared_ptr<ByteStream> video;
    std::shared_ptr<ByteStream> control;
    try {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        if (options.video)
            video = connectWithRetry(adb, serial, options.socketName(), deadline);
        if (options.control)
            control = connectWithRetry(adb, serial, options.socketName(), deadline);
        if (!video && !control)
            throw ADBError::protocolViolation("a scrcpy session needs video or control");
        ByteStream& first = video ? *video : *control;
        first.read(1);
        const std::string deviceName = ScrcpyDeviceMeta::name(first.read(ScrcpyDeviceMeta::length));
        std::optional<ScrcpyVideoHeader> header;
        if (video)
            header = ScrcpyVideoHeader::parse(video->read(ScrcpyVideoHeader::length));
        return std::shared_ptr<ScrcpySession>(
            new ScrcpySession(serial, deviceName, header, server, video, control, makeMessages()));
    } catch (...) {
        server->close();
        // Connections made before the failure would otherwise stay open on the adb server.
        if (video)
            video->close();
        if (control)
            control->close();
        throw;
    }
}

ThrowingStream<ScrcpyPacket> ScrcpySession::videoPackets()
{
    if (!video_)
        throw ADBError::protocolViolation("this scrcpy session has no video");
    {
        std::lock_guard lock(mutex_);
        if (videoTaken_)
            throw ADBError::protocolViolation("the video stream already has a reader");
        videoTaken_ = true;
    }
    auto [stream, sink] = ThrowingStream<ScrcpyPacket>::makeStream();
    const auto continuation = sink;
    platform::Task<void> task([video = video_, continuation]() {
        for (;;) {
            if (platform::TaskBase::isCancelled()) {
                continuation.finish();
                return;
            }
            try {
                const ScrcpyPacket::Header header = ScrcpyPacket::parseHeader(video->read(ScrcpyPacket::headerLength));
                continuation.yield(
                    ScrcpyPacket { header.isConfig, header.isKeyFrame, header.pts, video->read(header.size) });
            } catch (const ADBError& error) {
                if (error.kind() == ADBError::Kind::closed)
                    continuation.finish();
                else
                    continuation.finish(std::current_exception());
                return;
            } catch (...) {
                continuation.finish(std::current_exception());
                return;
            }
        }
    });
    continuation.onTermination([token = task.token()](platform::AsyncStreamTermination) { token.cancel(); });
    task.detach();
    return std::move(stream);
}

void ScrcpySession::startReadingMessages()
{
    // Called with mutex_ held.
    if (messageTask_ || !control_)
        return;
    platform::Task<void> task([control = control_, sink = messageSink_]() {
        while (!platform::TaskBase::isCancelled()) {
            std::optional<ScrcpyDeviceMessage> message;
            try {
                message = ScrcpyDeviceMessage::read(*control);
            } catch (...) {
            }
            if (!message)
                break;
            sink.yield(std::move(*message));
        }
        sink.finish();
    });
    messageTask_ = task.token();
    task.detach();
}

void ScrcpySession::send(const ScrcpyControlMessage& message)
{
    {
        std::lock_guard lock(mutex_);
        if (closed_ || !control_)
            throw ADBError::closed("the scrcpy control socket is closed");
        startReadingMessages();
    }
    control_->write(message.encoded());
}

void ScrcpySession::close() noexcept
{
    std::optional<platform::CancellationToken> task;
    {
        std::lock_guard lock(mutex_);
        if (closed_)
            return;
        closed_ = true;
        task = messageTask_;
    }
    if (task)
        task->cancel();
    if (video_)
        video_->close();
    if (control_)
        control_->close();
    server_->close();
    messageSink_.finish();
}

} // namespace pexil::adb
