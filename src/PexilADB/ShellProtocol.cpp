#include "PexilADB/ShellProtocol.h"

#include "PexilADB/ADBError.h"
#include "PexilADB/ADBWire.h"
#include "PexilADB/ByteStream.h"
#include "PexilPlatform/Text.h"

#include <algorithm>
#include <optional>

namespace pexil::adb {

platform::Bytes ShellPacket::encoded() const
{
    platform::Bytes payload = std::visit(
        [](const auto& packet) -> platform::Bytes {
            using P = std::decay_t<decltype(packet)>;
            if constexpr (std::is_same_v<P, Stdin> || std::is_same_v<P, Stdout> || std::is_same_v<P, Stderr>)
                return packet.data;
            else if constexpr (std::is_same_v<P, Exit>)
                return { packet.code };
            else if constexpr (std::is_same_v<P, WindowSizeChange>)
                return platform::bytesFromString(packet.text);
            else
                return {};
        },
        value);
    platform::Bytes wire { id() };
    appendLittleEndian(wire, static_cast<std::uint32_t>(payload.size()));
    wire.insert(wire.end(), payload.begin(), payload.end());
    return wire;
}

ShellPacket ShellPacket::decode(std::uint8_t id, platform::Bytes payload)
{
    switch (id) {
    case 0:
        return stdin(std::move(payload));
    case 1:
        return stdout(std::move(payload));
    case 2:
        return stderr(std::move(payload));
    case 3:
        if (payload.empty())
            throw ADBError::protocolViolation("shell exit packet without a code");
        return exit(payload.front());
    case 4:
        return closeStdin();
    case 5:
        return windowSizeChange(decodeUTF8Lossy(payload));
    default:
        throw ADBError::protocolViolation("unknown shell packet id " + std::to_string(id));
    }
}

std::optional<ShellPacket> ByteStream::readShellPacket()
{
    const platform::Bytes id = readSome(1);
    if (id.empty())
        return std::nullopt;
    const std::uint32_t length = littleEndianUInt32(read(4), 0);
    if (length > ShellPacket::maxPayload)
        throw ADBError::protocolViolation("shell packet of " + std::to_string(length) + " bytes");
    return ShellPacket::decode(id.front(), read(length));
}

ShellResult ByteStream::collectShellResult()
{
    ShellResult result;
    for (;;) {
        std::optional<ShellPacket> packet = readShellPacket();
        if (!packet) {
            result.exitCode = 255;
            return result;
        }
        if (auto* out = std::get_if<ShellPacket::Stdout>(&packet->value))
            result.stdout.insert(result.stdout.end(), out->data.begin(), out->data.end());
        else if (auto* err = std::get_if<ShellPacket::Stderr>(&packet->value))
            result.stderr.insert(result.stderr.end(), err->data.begin(), err->data.end());
        else if (auto* exit = std::get_if<ShellPacket::Exit>(&packet->value)) {
            result.exitCode = exit->code;
            return result;
        }
    }
}

std::string ShellResult::output() const
{
    return decodeUTF8Lossy(stdout);
}

std::string ShellResult::errorOutput() const
{
    return decodeUTF8Lossy(stderr);
}

std::string ShellResult::requireSuccess(std::string_view what) const
{
    if (exitCode == 0)
        return output();
    std::vector<std::string> kept;
    for (const std::string& text : { errorOutput(), output() }) {
        std::string trimmed = platform::trimmingWhitespaceAndNewlines(text);
        if (!trimmed.empty())
            kept.push_back(std::move(trimmed));
    }
    std::string message = std::string(what) + " exited with " + std::to_string(exitCode);
    for (std::size_t i = 0; i < kept.size(); ++i)
        message += (i == 0 ? ": " : " | ") + kept[i];
    throw ADBError::command(message);
}

namespace Shell {

std::string quote(std::string_view argument)
{
    auto safe = [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')
            || std::string_view("-_./=:,@%+").find(c) != std::string_view::npos;
    };
    if (!argument.empty() && std::all_of(argument.begin(), argument.end(), safe))
        return std::string(argument);
    std::string quoted = "'";
    for (const char c : argument) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    quoted += '\'';
    return quoted;
}

std::string command(const std::vector<std::string>& arguments)
{
    std::string line;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (i > 0)
            line += ' ';
        line += quote(arguments[i]);
    }
    return line;
}

} // namespace Shell

} // namespace pexil::adb
