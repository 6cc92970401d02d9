#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pexil::platform {

/// Raw bytes: file contents, digests, keys, image data.
using Bytes = std::vector<std::uint8_t>;

/// Base64 with padding (RFC 4648 section 4).
std::string base64Encode(std::span<const std::uint8_t> bytes);
/// Strict base64: padded to a multiple of four, no whitespace or other characters, and zero bits after the last
/// byte (RFC 4648 section 3.5); nullopt otherwise.
std::optional<Bytes> base64Decode(std::string_view text);

/// Base64url without padding (RFC 4648 section 5).
std::string base64urlEncode(std::span<const std::uint8_t> bytes);
/// Base64url, padded or not; otherwise as strict as base64Decode.
std::optional<Bytes> base64urlDecode(std::string_view text);

/// Lower-case hexadecimal, two digits a byte.
std::string hexEncode(std::span<const std::uint8_t> bytes);
/// Hexadecimal digits of either case, two a byte; nullopt for an odd length or another character.
std::optional<Bytes> hexDecode(std::string_view text);
/// The value of one hexadecimal digit of either case, or -1 for any other character.
int hexDigitValue(char character);

/// The bytes of `text` as they are (UTF-8 for our strings).
Bytes bytesFromString(std::string_view text);
/// The bytes as a string, copied as they are: no check that they are UTF-8.
std::string stringFromBytes(std::span<const std::uint8_t> bytes);

} // namespace pexil::platform
