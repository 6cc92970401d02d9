#pragma once

#include "PexilPlatform/Bytes.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace pexil::adb {

/// Framing of the adb host protocol: requests are UTF-8 text behind a four-hex-digit length.
namespace ADBWire {

inline constexpr std::size_t maxRequestLength = 65535;

/// The framed request; ADBError::protocolViolation when the text is longer than 65,535 bytes.
platform::Bytes request(std::string_view text);
/// The value of a four-hex-digit length header; ADBError::protocolViolation otherwise.
std::size_t length(const platform::Bytes& header);
/// At most the first 64 bytes, quoted, with every scalar outside printable ASCII written as \xNN.
std::string printable(const platform::Bytes& bytes);

} // namespace ADBWire

/// The bytes as UTF-8 text, every invalid sequence replaced by U+FFFD.
std::string decodeUTF8Lossy(const platform::Bytes& bytes);

} // namespace pexil::adb
