#include "PexilADB/TCPConnector.h"

#include "PexilADB/ADBError.h"
#include "PexilPlatform/Cancellation.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sys/socket.h>
#include <unistd.h>
#include <variant>

namespace pexil::adb {

namespace asio = boost::asio;

std::shared_ptr<RawByteStream> TCPConnector::connect() const
{
    return TCPByteStream::connect(host, port, timeout);
}

std::shared_ptr<TCPByteStream> TCPByteStream::connect(
    const std::string& host, std::uint16_t port, std::chrono::nanoseconds timeout)
{
    // Port 0 names no listener; refusing it here keeps the attempt from reaching the network at all.
    if (port == 0)
        throw ADBError::connectionRefused("bad port 0");
    const std::string where = host + ":" + std::to_string(port);

    asio::io_context context;
    asio::ip::tcp::socket socket(context);
    Once once;
    std::optional<std::variant<std::monostate, ADBError>> outcome; // monostate: connected

    asio::ip::tcp::resolver::results_type endpoints;
    {
        boost::system::error_code error;
        asio::ip::tcp::resolver resolver(context);
        endpoints = resolver.resolve(host, std::to_string(port), asio::ip::tcp::resolver::numeric_service, error);
        if (error)
            throw ADBError::connectionRefused(where + ": " + error.message());
    }

    asio::async_connect(socket, endpoints, [&](const boost::system::error_code& error, const auto&) {
        if (!once.claim())
            return;
        if (error == asio::error::operation_aborted)
            outcome = ADBError::connectionRefused(where + ": cancelled");
        else if (error)
            outcome = ADBError::connectionRefused(where + ": " + error.message());
        else
            outcome = std::monostate {};
    });
    {
        const auto registration = platform::CancellationToken::current().onCancel([&] {
            asio::post(context, [&] {
                if (!once.claim())
                    return;
                outcome = ADBError::connectionRefused(where + ": cancelled");
                boost::system::error_code ignored;
                socket.close(ignored);
            });
        });
        context.run_for(timeout);
    }
    if (!outcome && once.claim())
        outcome = ADBError::timedOut("connecting to " + where);
    if (!outcome) {
        // The cancel handler won the race but had no turn on the loop.
        outcome = ADBError::connectionRefused(where + ": cancelled");
    }
    if (auto* error = std::get_if<ADBError>(&*outcome)) {
        boost::system::error_code ignored;
        socket.close(ignored);
        throw *error;
    }

    // From here on plain blocking calls on the descriptor: sends and receives may come from two threads at once.
    const int fd = socket.release();
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return std::shared_ptr<TCPByteStream>(new TCPByteStream(fd));
}

TCPByteStream::TCPByteStream(int fd)
    : fd_(fd)
{
}

TCPByteStream::~TCPByteStream()
{
    ::close(fd_);
}

void TCPByteStream::send(const platform::Bytes& bytes)
{
    const auto registration = platform::CancellationToken::current().onCancel([this] { close(); });
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw ADBError::closed(std::string("send failed: ") + std::strerror(errno));
        }
        sent += static_cast<std::size_t>(n);
    }
}

platform::Bytes TCPByteStream::receive(std::size_t max)
{
    if (max == 0)
        return {};
    const auto registration = platform::CancellationToken::current().onCancel([this] { close(); });
    if (platform::CancellationToken::current().isCancelled())
        return {};
    platform::Bytes chunk(max);
    for (;;) {
        const ssize_t n = ::recv(fd_, chunk.data(), max, 0);
        if (n > 0) {
            chunk.resize(static_cast<std::size_t>(n));
            return chunk;
        }
        if (n == 0)
            return {};
        if (errno == EINTR)
            continue;
        if (errno == ECONNRESET || errno == ECANCELED || errno == ENOTCONN)
            return {};
        throw ADBError::closed(std::string("receive failed: ") + std::strerror(errno));
    }
}

void TCPByteStream::close() noexcept
{
    ::shutdown(fd_, SHUT_RDWR);
}

} // namespace pexil::adb
