#pragma once

#include "PexilADB/RawByteStream.h"
#include "PexilPlatform/Bytes.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace pexil::adb {

struct ShellPacket;
struct ShellResult;
struct FileStat;
struct AgentMessage;

/// A buffered stream over one connection, on which every protocol of the Android link is built.
///
/// Reads and writes may overlap (one reader and any number of writers); at most one read runs at a time, which the
/// callers keep to. No lock is held while waiting on the connection. Destroying the stream does not close the
/// connection: whoever opened it calls close().
class ByteStream {
public:
    static constexpr std::size_t chunkSize = 65536;

    explicit ByteStream(std::shared_ptr<RawByteStream> raw);
    ByteStream(const ByteStream&) = delete;
    ByteStream& operator=(const ByteStream&) = delete;

    /// The whole value in one send of the connection.
    void write(const platform::Bytes& data);
    void write(std::string_view text);

    /// Exactly `count` bytes; ADBError::closed "expected N bytes, the stream ended after M" when it ends first.
    platform::Bytes read(std::size_t count);
    /// Between 1 and `max` bytes as soon as any are there; empty once the stream has ended and nothing is left.
    platform::Bytes readSome(std::size_t max);
    /// Everything until the peer ends the stream.
    platform::Bytes readToEnd();
    /// The bytes up to and including the first `delimiter`; at the end the unterminated rest, then nothing.
    std::optional<platform::Bytes> readThrough(const platform::Bytes& delimiter);

    /// Closes the connection at once, also while another thread waits on it.
    void close() noexcept;

    // adb host protocol status check: returns on "OKAY", throws ADBError::failed with the server's text on "FAIL".
    void expectOkay(std::string_view request);

    // Shell v2 service.
    std::optional<ShellPacket> readShellPacket();
    ShellResult collectShellResult();

    // File sync service ("sync:"). None of these closes the stream.
    FileStat syncStat(std::string_view path);
    void syncSend(const platform::Bytes& data, std::string_view path, std::uint32_t mode, std::uint32_t modifiedAt);
    platform::Bytes syncReceive(std::string_view path);

    // Companion channel. Nothing at a clean end of the stream between frames.
    std::optional<platform::Bytes> readAgentFrame();
    std::optional<AgentMessage> readAgentMessage();

private:
    bool fill();
    platform::Bytes take(std::size_t count);

    const std::shared_ptr<RawByteStream> raw_;
    // Keeps the bytes of two writes from interleaving; held only for one send.
    std::mutex writeMutex_;
    std::mutex mutex_;
    platform::Bytes buffer_;
    std::size_t bufferStart_ = 0;
    bool ended_ = false;
};

/// The four bytes at `offset` as an unsigned integer, least significant first. `data` holds at least offset + 4.
std::uint32_t littleEndianUInt32(const platform::Bytes& data, std::size_t offset);
/// The same, most significant first.
std::uint32_t bigEndianUInt32(const platform::Bytes& data, std::size_t offset);
void appendLittleEndian(platform::Bytes& data, std::uint32_t value);
void appendBigEndian(platform::Bytes& data, std::uint32_t value);

} // namespace pexil::adb
