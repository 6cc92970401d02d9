#pragma once

#include "PexilPlatform/Bytes.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace pexil::adb {

/// The facts of a device path as the sync service reports them.
struct FileStat {
    std::uint32_t mode = 0;
    std::uint32_t size = 0;
    /// Seconds since 1970.
    std::uint32_t modifiedAt = 0;

    /// The device answers a missing path with all three zero.
    bool exists() const { return mode != 0 || size != 0 || modifiedAt != 0; }
    bool isDirectory() const { return (mode & 0xF000) == 0x4000; }
    bool isRegularFile() const { return (mode & 0xF000) == 0x8000; }

    bool operator==(const FileStat&) const = default;
};

/// Messages of the device's "sync:" service: a four-letter id, a 32-bit little-endian value, maybe a payload.
namespace SyncProtocol {

inline constexpr std::size_t maxChunk = 65536;
/// The largest DATA piece or FAIL message accepted from a device; devices send at most 64 KiB at once.
inline constexpr std::uint32_t maxReplyPayload = 16 * 1024 * 1024;

platform::Bytes message(std::string_view id, std::uint32_t length);
platform::Bytes message(std::string_view id, const platform::Bytes& payload);
/// SEND path,mode; the content as DATA pieces of at most 64 KiB; DONE with the modification time.
platform::Bytes sendRequest(
    std::string_view path, std::uint32_t mode, const platform::Bytes& data, std::uint32_t modifiedAt);

} // namespace SyncProtocol

} // namespace pexil::adb
