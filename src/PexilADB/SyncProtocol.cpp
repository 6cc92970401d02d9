#include "PexilADB/SyncProtocol.h"

#include "PexilADB/ADBError.h"
#include "PexilADB/ADBWire.h"
#include "PexilADB/ByteStream.h"

#include <algorithm>

namespace pexil::adb {

namespace SyncProtocol {

platform::Bytes message(std::string_view id, std::uint32_t length)
{
    platform::Bytes bytes(id.begin(), id.end());
    appendLittleEndian(bytes, length);
    return bytes;
}

platform::Bytes message(std::string_view id, const platform::Bytes& payload)
{
    platform::Bytes bytes = message(id, static_cast<std::uint32_t>(payload.size()));
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    return bytes;
}

platform::Bytes sendRequest(
    std::string_view path, std::uint32_t mode, const platform::Bytes& data, std::uint32_t modifiedAt)
{
    const std::string target = std::string(path) + "," + std::to_string(mode);
    platform::Bytes bytes = message("SEND", platform::Bytes(target.begin(), target.end()));
    bytes.reserve(bytes.size() + data.size() + (data.size() / maxChunk + 2) * 8);
    for (std::size_t offset = 0; offset < data.size(); offset += maxChunk) {
        const std::size_t count = std::min(maxChunk, data.size() - offset);
        const platform::Bytes header = message("DATA", static_cast<std::uint32_t>(count));
        bytes.insert(bytes.end(), header.begin(), header.end());
        const auto begin = data.begin() + static_cast<std::ptrdiff_t>(offset);
        bytes.insert(bytes.end(), begin, begin + static_cast<std::ptrdiff_t>(count));
    }
    const platform::Bytes done = message("DONE", modifiedAt);
    bytes.insert(bytes.end(), done.begin(), done.end());
    return bytes;
}

} // namespace SyncProtocol

namespace {

bool hasID(const platform::Bytes& header, std::string_view id)
{
    return std::equal(id.begin(), id.end(), header.begin());
}

platform::Bytes firstFour(const platform::Bytes& header)
{
    return platform::Bytes(header.begin(), header.begin() + 4);
}

std::uint32_t boundedLength(const platform::Bytes& header, std::string_view what)
{
    const std::uint32_t length = littleEndianUInt32(header, 4);
    if (length > SyncProtocol::maxReplyPayload)
        throw ADBError::protocolViolation(std::string(what) + ": reply of " + std::to_string(length) + " bytes");
    return length;
}

} // namespace

FileStat ByteStream::syncStat(std::string_view path)
{
    write(SyncProtocol::message("STAT", platform::bytesFromString(path)));
    const platform::Bytes reply = read(16);
    if (!hasID(reply, "STAT"))
        throw ADBError::protocolViolation("sync STAT: expected STAT, got " + ADBWire::printable(firstFour(reply)));
    return { littleEndianUInt32(reply, 4), littleEndianUInt32(reply, 8), littleEndianUInt32(reply, 12) };
}

void ByteStream::syncSend(
    const platform::Bytes& data, std::string_view path, std::uint32_t mode, std::uint32_t modifiedAt)
{
    write(SyncProtocol::sendRequest(path, mode, data, modifiedAt));
    const platform::Bytes header = read(8);
    if (hasID(header, "OKAY"))
        return;
    if (hasID(header, "FAIL")) {
        const std::uint32_t length = boundedLength(header, "sync SEND");
        throw ADBError::failed("push " + std::string(path) + ": " + decodeUTF8Lossy(read(length)));
    }
    throw ADBError::protocolViolation("sync SEND: expected OKAY or FAIL, got " + ADBWire::printable(firstFour(header)));
}

platform::Bytes ByteStream::syncReceive(std::string_view path)
{
    write(SyncProtocol::message("RECV", platform::bytesFromString(path)));
    platform::Bytes content;
    for (;;) {
        const platform::Bytes header = read(8);
        if (hasID(header, "DATA")) {
            const platform::Bytes piece = read(boundedLength(header, "sync RECV"));
            content.insert(content.end(), piece.begin(), piece.end());
        } else if (hasID(header, "DONE")) {
            return content;
        } else if (hasID(header, "FAIL")) {
            const std::uint32_t length = boundedLength(header, "sync RECV");
            throw ADBError::failed("pull " + std::string(path) + ": " + decodeUTF8Lossy(read(length)));
        } else {
            throw ADBError::protocolViolation("sync RECV: unexpected " + ADBWire::printable(firstFour(header)));
        }
    }
}

} // namespace pexil::adb
