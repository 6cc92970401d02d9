#pragma once

#include "PexilADB/AgentWire.h"
#include "PexilADB/JSONValue.h"
#include "PexilADB/ThrowingStream.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace pexil::adb {

class ADBClient;
class ByteStream;

/// The engine's end of a proven conversation with one companion app: calls one at a time, or one subscription.
class AgentChannel {
public:
    /// Opens "localabstract:" + socket on the device and runs the hello handshake; a failed handshake closes the
    /// connection. The channel sets no time limit of its own; `timeout` is for the caller's bound.
    static std::shared_ptr<AgentChannel> open(const ADBClient& adb, const std::string& serial,
        const std::string& socket, const platform::Bytes& token, std::chrono::nanoseconds timeout);

    /// The reply with "ok" true; AgentFailure for a refusal, ADBError::closed when the socket ends first.
    AgentMessage call(const std::string& cmd, const JSONValue::Object& args);
    /// The reply, then every message but keepalive events, until the connection ends.
    ThrowingStream<AgentMessage> subscribe(const std::string& cmd, const JSONValue::Object& args);
    void close() noexcept;

    const std::string& service() const { return service_; }
    const JSONValue& hello() const { return hello_; }

    /// Runs the handshake on an open stream; the caller closes the stream when it throws.
    static std::shared_ptr<AgentChannel> handshake(std::shared_ptr<ByteStream> stream, const platform::Bytes& token);

private:
    AgentChannel(std::shared_ptr<ByteStream> stream, std::string service, JSONValue hello);

    std::int64_t acquire();
    void release();

    const std::shared_ptr<ByteStream> stream_;
    const std::string service_;
    const JSONValue hello_;

    std::mutex mutex_;
    std::condition_variable turn_;
    std::int64_t nextID_ = 1;
    bool busy_ = false;
    // Callers waiting for the channel, first come first served; `woken_` is the one last handed a turn.
    std::deque<std::uint64_t> waiting_;
    std::uint64_t nextTicket_ = 0;
    std::optional<std::uint64_t> woken_;
};

} // namespace pexil::adb
