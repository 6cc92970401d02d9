#include "PexilADB/ADBError.h"
#include "PexilADB/ByteStream.h"
#include "PexilADB/MemoryByteStream.h"
#include "PexilADB/TCPConnector.h"
#include "PexilPlatform/Task.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace pexil::adb {
namespace {

platform::Bytes bytes(std::string_view text)
{
    return platform::bytesFromString(text);
}

/// A raw stream that hands out scripted chunks and counts the receives asked of it.
class ScriptedRaw : public RawByteStream {
public:
    explicit ScriptedRaw(std::vector<platform::Bytes> chunks)
        : chunks_(std::move(chunks))
    {
    }
    void send(const platform::Bytes& data) override { sent.push_back(data); }
    platform::Bytes receive(std::size_t max) override
    {
        ++receives;
        maxes.push_back(max);
        if (next_ == chunks_.size())
            return {};
        return chunks_[next_++];
    }
    void close() noexcept override { closed = true; }

    std::vector<platform::Bytes> sent;
    int receives = 0;
    std::vector<std::size_t> maxes;
    bool closed = false;

private:
    std::vector<platform::Bytes> chunks_;
    std::size_t next_ = 0;
};

TEST(ByteStream, ExactReadsComeFromTheBufferFirstAndFailAtTheEnd)
{
    auto raw = std::make_shared<ScriptedRaw>(std::vector<platform::Bytes> { bytes("0123456789") });
    ByteStream stream(raw);
    EXPECT_EQ(stream.read(0), platform::Bytes {});
    EXPECT_EQ(raw->receives, 0);
    EXPECT_EQ(stream.read(4), bytes("0123"));
    EXPECT_EQ(stream.read(6), bytes("456789"));
    EXPECT_EQ(raw->receives, 1);

    auto shortRaw = std::make_shared<ScriptedRaw>(std::vector<platform::Bytes> { bytes("abc") });
    ByteStream cut(shortRaw);
    try {
        cut.read(5);
        ADD_FAILURE() << "read past the end";
    } catch (const ADBError& error) {
        EXPECT_EQ(error, ADBError::closed("expected 5 bytes, the stream ended after 3"));
    }
    EXPECT_EQ(cut.readToEnd(), bytes("abc"));
    const int receives = shortRaw->receives;
    EXPECT_EQ(cut.readToEnd(), platform::Bytes {});
    EXPECT_EQ(shortRaw->receives, receives);
    EXPECT_EQ(cut.read(0), platform::Bytes {});
}

TEST(ByteStream, LargeExactReadsGatherChunksOfAtMost64KiB)
{
    auto [near, far] = MemoryByteStream::pair();
    platform::Bytes big(100000);
    for (std::size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<std::uint8_t>(i % 251);
    far->send(big);
    ByteStream stream(near);
    EXPECT_EQ(stream.read(100000), big);

    auto raw = std::make_shared<ScriptedRaw>(std::vector<platform::Bytes> { platform::Bytes(70000) });
    ByteStream counted(raw);
    counted.read(10);
    EXPECT_EQ(raw->maxes, std::vector<std::size_t> { 65536 });
}

TEST(ByteStream, SomeBytesAreServedFromTheBufferOrOneChunk)
{
    auto raw = std::make_shared<ScriptedRaw>(std::vector<platform::Bytes> { bytes("0123456789"), bytes("abcdef") });
    ByteStream stream(raw);
    EXPECT_EQ(stream.read(0), platform::Bytes {});
    EXPECT_EQ(stream.readSome(4), bytes("0123"));
    EXPECT_EQ(stream.readSome(100), bytes("456789"));
    EXPECT_EQ(raw->receives, 1);
    EXPECT_EQ(stream.readSome(4), bytes("abcd"));
    EXPECT_EQ(stream.readSome(4), bytes("ef"));
    EXPECT_EQ(stream.readSome(4), platform::Bytes {});
    EXPECT_EQ(stream.readSome(4), platform::Bytes {});
    EXPECT_EQ(raw->receives, 3);
}

TEST(ByteStream, DelimitedReadsFindDelimitersAcrossChunks)
{
    const platform::Bytes lf { '\n' };
    {
        auto raw = std::make_shared<ScriptedRaw>(std::vector<platform::Bytes> { bytes("a\nb\n") });
        ByteStream stream(raw);
        EXPECT_EQ(stream.readThrough(lf), bytes("a\n"));
        EXPECT_EQ(stream.readThrough(lf), bytes("b\n"));
        EXPECT_EQ(stream.readThrough(lf), std::nullopt);
    }
    {
        auto raw = std::make_shared<ScriptedRaw>(std::vector<platform::Bytes> { bytes("ab") });
        ByteStream stream(raw);
        EXPECT_EQ(stream.readThrough(lf), bytes("ab"));
        EXPECT_EQ(stream.readThrough(lf), std::nullopt);
    }
    {
        auto raw = std::make_shared<ScriptedRaw>(std::vector<platform::Bytes> { bytes("OK\r"), bytes("\n") });
        ByteStream stream(raw);
        EXPECT_EQ(stream.readThrough(bytes("\r\n")), bytes("OK\r\n"));
    }
}

TEST(ByteStream, WritesGoOutWholeAndCloseIsForwarded)
{
    auto raw = std::make_shared<ScriptedRaw>(std::vector<platform::Bytes> {});
    ByteStream stream(raw);
    stream.write(std::string_view(""));
    stream.write(bytes("abc"));
    EXPECT_EQ(raw->sent, (std::vector<platform::Bytes> { {}, bytes("abc") }));
    stream.close();
    EXPECT_TRUE(raw->closed);
}

TEST(ByteOrder, ReadsAndWritesFixedWidthIntegers)
{
    const platform::Bytes one { 1, 0, 0, 0 };
    EXPECT_EQ(littleEndianUInt32(one, 0), 1u);
    EXPECT_EQ(bigEndianUInt32(one, 0), 1u << 24);
    const platform::Bytes offset { 9, 9, 0x12, 0x34, 0x56, 0x78 };
    EXPECT_EQ(bigEndianUInt32(offset, 2), 0x12345678u);
    EXPECT_EQ(littleEndianUInt32(offset, 2), 0x78563412u);
    platform::Bytes out;
    appendLittleEndian(out, 258);
    EXPECT_EQ(out, (platform::Bytes { 2, 1, 0, 0 }));
}

/// A loopback listener for TCP stream tests.
class Listener {
public:
    Listener()
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        ::listen(fd_, 4);
    }
    ~Listener() { ::close(fd_); }
    std::uint16_t port() const { return port_; }
    int accept() const { return ::accept(fd_, nullptr, nullptr); }

private:
    int fd_;
    std::uint16_t port_;
};

TEST(TCPByteStream, ReadsPiecesUntilThePeerCloses)
{
    Listener listener;
    auto stream = TCPByteStream::connect("127.0.0.1", listener.port(), std::chrono::seconds(5));
    const int peer = listener.accept();
    ASSERT_EQ(::send(peer, "0123456789", 10, 0), 10);
    ::close(peer);
    platform::Bytes all;
    for (;;) {
        const platform::Bytes piece = stream->receive(4);
        if (piece.empty())
            break;
        EXPECT_LE(piece.size(), 4u);
        all.insert(all.end(), piece.begin(), piece.end());
    }
    EXPECT_EQ(all, bytes("0123456789"));
    stream->close();
}

TEST(TCPByteStream, AResetByThePeerIsTheEndOfTheStream)
{
    Listener listener;
    auto stream = TCPByteStream::connect("127.0.0.1", listener.port(), std::chrono::seconds(5));
    const int peer = listener.accept();
    const linger abort { 1, 0 };
    ::setsockopt(peer, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    ::close(peer);
    EXPECT_EQ(stream->receive(16), platform::Bytes {});
}

TEST(TCPByteStream, AWriteGoesOutWhileAReadWaitsAndCloseEndsTheRead)
{
    Listener listener;
    auto raw = TCPByteStream::connect("127.0.0.1", listener.port(), std::chrono::seconds(5));
    const int peer = listener.accept();
    auto stream = std::make_shared<ByteStream>(raw);
    platform::Task<platform::Bytes> reader([stream] { return stream->readSome(4); });
    stream->write(bytes("ping"));
    char received[4];
    ASSERT_EQ(::recv(peer, received, 4, MSG_WAITALL), 4);
    stream->close();
    EXPECT_EQ(reader.value(), platform::Bytes {});
    ::close(peer);
}

TEST(TCPByteStream, CancellingAWaitingReceiveEndsTheConnection)
{
    Listener listener;
    auto raw = TCPByteStream::connect("127.0.0.1", listener.port(), std::chrono::seconds(5));
    const int peer = listener.accept();
    std::atomic<bool> started = false;
    platform::Task<platform::Bytes> reader([&] {
        started = true;
        return raw->receive(16);
    });
    while (!started)
        std::this_thread::yield();
    reader.cancel();
    EXPECT_EQ(reader.value(), platform::Bytes {});
    EXPECT_THROW(raw->send(bytes("x")), ADBError);
    ::close(peer);
}

TEST(TCPConnector, NobodyListeningIsRefusedPromptly)
{
    std::uint16_t port = 0;
    {
        Listener listener;
        port = listener.port();
    }
    const auto started = std::chrono::steady_clock::now();
    try {
        TCPConnector("127.0.0.1", port, std::chrono::seconds(5)).connect();
        ADD_FAILURE() << "connected to nobody";
    } catch (const ADBError& error) {
        EXPECT_EQ(error.kind(), ADBError::Kind::connectionRefused);
        EXPECT_EQ(error.message().rfind("127.0.0.1:" + std::to_string(port) + ": ", 0), 0u) << error.message();
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
    EXPECT_EQ(ADBError::connectionRefused("bad port 0"), [] {
        try {
            TCPConnector("127.0.0.1", 0, std::chrono::seconds(1)).connect();
        } catch (const ADBError& error) {
            return error;
        }
        return ADBError::closed("connected");
    }());
}

TEST(TCPConnector, AListenerThatNeverAcceptsTimesOut)
{
    // A listener whose accept queue is full drops further connection requests, so the attempt stays pending.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::listen(fd, 0);
    const std::uint16_t port = ntohs(address.sin_port);
    std::vector<std::shared_ptr<RawByteStream>> fillers;
    std::optional<ADBError> failure;
    for (int i = 0; i < 4 && !failure; ++i) {
        try {
            fillers.push_back(TCPConnector("127.0.0.1", port, std::chrono::milliseconds(300)).connect());
        } catch (const ADBError& error) {
            failure = error;
        }
    }
    ASSERT_TRUE(failure);
    EXPECT_EQ(*failure, ADBError::timedOut("connecting to 127.0.0.1:" + std::to_string(port)));
    for (const auto& filler : fillers)
        filler->close();
    ::close(fd);
}

TEST(TCPConnector, CancellingTheConnectingTaskRefusesWithCancelled)
{
    platform::Task<std::string> connecting([] {
        platform::CancellationToken::current().cancel();
        try {
            TCPConnector("192.0.2.1", 9, std::chrono::seconds(5)).connect();
        } catch (const ADBError& error) {
            return error.description();
        }
        return std::string("connected");
    });
    EXPECT_EQ(connecting.value(), "connection refused: 192.0.2.1:9: cancelled");
}

} // namespace
} // namespace pexil::adb
