#pragma once

#include "PexilPlatform/Bytes.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace pexil::platform {

/// Bytes borrowed for reading: a byte container, or text taken as its bytes.
class ByteView {
public:
    ByteView(std::span<const std::uint8_t> bytes)
        : bytes_(bytes)
    {
    }
    ByteView(const Bytes& bytes)
        : bytes_(bytes)
    {
    }
    template <std::size_t N>
    ByteView(const std::array<std::uint8_t, N>& bytes)
        : bytes_(bytes)
    {
    }
    ByteView(std::string_view text)
        : bytes_(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())
    {
    }
    ByteView(const std::string& text)
        : ByteView(std::string_view(text))
    {
    }
    ByteView(const char* text)
        : ByteView(std::string_view(text))
    {
    }

    const std::uint8_t* data() const { return bytes_.data(); }
    std::size_t size() const { return bytes_.size(); }

private:
    std::span<const std::uint8_t> bytes_;
};

using SHA256Digest = std::array<std::uint8_t, 32>;

SHA256Digest sha256(ByteView data);

/// HMAC (RFC 2104) with SHA-256; keys of any length.
SHA256Digest hmacSHA256(ByteView key, ByteView data);

/// `count` bytes from the system's cryptographically secure generator. Throws std::runtime_error if it fails.
Bytes randomBytes(std::size_t count);

/// Whether `a` and `b` hold the same bytes, in a time that depends on their lengths only, not on where they
/// differ. Lengths are not secret: different lengths compare unequal at once.
bool equalConstantTime(ByteView a, ByteView b);

} // namespace pexil::platform
