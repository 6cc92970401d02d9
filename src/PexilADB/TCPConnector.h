#pragma once

#include "PexilADB/RawByteStream.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace pexil::adb {

/// A flag that exactly one of several racing claimants wins.
class Once {
public:
    /// True for the first caller only.
    bool claim()
    {
        std::lock_guard lock(lock_);
        if (done_)
            return false;
        done_ = true;
        return true;
    }

private:
    std::mutex lock_;
    bool done_ = false;
};

/// Opens one TCP connection to host:port, giving up after `timeout`.
struct TCPConnector : StreamConnector {
    TCPConnector(std::string host, std::uint16_t port, std::chrono::nanoseconds timeout)
        : host(std::move(host))
        , port(port)
        , timeout(timeout)
    {
    }

    std::string host;
    std::uint16_t port;
    std::chrono::nanoseconds timeout;

    std::shared_ptr<RawByteStream> connect() const override;
};

/// A connected TCP socket. Exists only for a connection that was made.
class TCPByteStream final : public RawByteStream {
public:
    /// A ready stream, or ADBError: connectionRefused ("bad port N"; "host:port: <error>"; "host:port: cancelled"
    /// when the calling task is cancelled) or timedOut ("connecting to host:port").
    static std::shared_ptr<TCPByteStream> connect(
        const std::string& host, std::uint16_t port, std::chrono::nanoseconds timeout);

    ~TCPByteStream() override;
    TCPByteStream(const TCPByteStream&) = delete;
    TCPByteStream& operator=(const TCPByteStream&) = delete;

    /// Cancelling the calling task while it sends or receives shuts the whole connection down.
    void send(const platform::Bytes& bytes) override;
    /// A reset by the peer, a local close and a cancelled task all read as the end of the stream.
    platform::Bytes receive(std::size_t max) override;
    void close() noexcept override;

private:
    explicit TCPByteStream(int fd);

    const int fd_;
};

} // namespace pexil::adb
