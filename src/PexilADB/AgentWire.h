#pragma once

#include "PexilADB/JSONValue.h"
#include "PexilPlatform/Bytes.h"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>

namespace pexil::adb {

/// One message of the companion channel: a JSON frame and, when announced, a frame of raw bytes.
struct AgentMessage {
    JSONValue json;
    std::optional<platform::Bytes> attachment;

    bool operator==(const AgentMessage&) const = default;
};

/// A request the companion app refused.
class AgentFailure : public std::exception {
public:
    AgentFailure(std::string code, std::string message);

    const std::string& code() const { return code_; }
    const std::string& message() const { return message_; }
    /// "code: message".
    const char* what() const noexcept override { return text_.c_str(); }

    bool operator==(const AgentFailure& other) const { return code_ == other.code_ && message_ == other.message_; }

private:
    std::string code_;
    std::string message_;
    std::string text_;
};

/// Framing and proofs of the companion channel: frames are a 32-bit big-endian length and the payload.
namespace AgentWire {

inline constexpr int version = 1;
inline constexpr std::uint32_t maxFrame = 64 * 1024 * 1024;

platform::Bytes frame(const platform::Bytes& payload);
/// The JSON frame, then the attachment's frame when there is one (announced under "attachment").
platform::Bytes encode(const AgentMessage& message);
/// HMAC-SHA-256 of the protocol label and the nonce, keyed with the session token, as 64 lowercase hex digits.
std::string proof(const platform::Bytes& token, const std::string& nonce);
/// Compares every byte whatever came before; only the lengths may answer early.
bool sameProof(const std::string& a, const std::string& b);
std::string randomHex(std::size_t bytes);

} // namespace AgentWire

} // namespace pexil::adb
