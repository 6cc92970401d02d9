#include "PexilADB/AgentWire.h"

#include "PexilADB/ADBError.h"
#include "PexilADB/ByteStream.h"
#include "PexilPlatform/Crypto.h"

#include <stdexcept>

namespace pexil::adb {

namespace {

// Shared with the companion apps; names the protocol and its version.
constexpr std::string_view proofLabel = "pexil-agent-v1:";
static_assert(proofLabel.size() == 15);

} // namespace

AgentFailure::AgentFailure(std::string code, std::string message)
    : code_(std::move(code))
    , message_(std::move(message))
    , text_(code_ + ": " + message_)
{
}

namespace AgentWire {

platform::Bytes frame(const platform::Bytes& payload)
{
    platform::Bytes bytes;
    bytes.reserve(payload.size() + 4);
    appendBigEndian(bytes, static_cast<std::uint32_t>(payload.size()));
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    return bytes;
}

platform::Bytes encode(const AgentMessage& message)
{
    if (!message.attachment)
        return frame(message.json.encoded());
    const JSONValue base = message.json.objectValue() ? message.json : JSONValue(JSONValue::Object {});
    const JSONValue json = base.setting("attachment", static_cast<std::int64_t>(message.attachment->size()));
    platform::Bytes bytes = frame(json.encoded());
    const platform::Bytes second = frame(*message.attachment);
    bytes.insert(bytes.end(), second.begin(), second.end());
    return bytes;
}

std::string proof(const platform::Bytes& token, const std::string& nonce)
{
    std::string message(proofLabel);
    message += nonce;
    const auto mac = platform::hmacSHA256(token, platform::bytesFromString(message));
    return platform::hexEncode(mac);
}

bool sameProof(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    unsigned char gathered = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        gathered |= static_cast<unsigned char>(a[i] ^ b[i]);
    return gathered == 0;
}

std::string randomHex(std::size_t bytes)
{
    return platform::hexEncode(platform::randomBytes(bytes));
}

} // namespace AgentWire

std::optional<platform::Bytes> ByteStream::readAgentFrame()
{
    platform::Bytes header = readSome(4);
    if (header.empty())
        return std::nullopt;
    if (header.size() < 4) {
        const platform::Bytes rest = read(4 - header.size());
        header.insert(header.end(), rest.begin(), rest.end());
    }
    const std::uint32_t length = bigEndianUInt32(header, 0);
    if (length > AgentWire::maxFrame)
        throw ADBError::protocolViolation("agent frame of " + std::to_string(length) + " bytes");
    return read(length);
}

std::optional<AgentMessage> ByteStream::readAgentMessage()
{
    const std::optional<platform::Bytes> payload = readAgentFrame();
    if (!payload)
        return std::nullopt;
    AgentMessage message;
    try {
        message.json = JSONValue::decode(*payload);
    } catch (const std::invalid_argument&) {
        throw ADBError::protocolViolation("agent sent a frame that is not JSON");
    }
    const std::optional<JSONValue> announced = message.json["attachment"];
    const std::optional<std::int64_t> length = announced ? announced->intValue() : std::nullopt;
    if (!length)
        return message;
    std::optional<platform::Bytes> attachment = readAgentFrame();
    if (!attachment || static_cast<std::int64_t>(attachment->size()) != *length)
        throw ADBError::protocolViolation("agent attachment is missing or has the wrong length");
    message.attachment = std::move(attachment);
    return message;
}

} // namespace pexil::adb
