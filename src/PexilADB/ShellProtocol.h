#pragma once

#include "PexilPlatform/Bytes.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace pexil::adb {

/// One packet of the shell v2 service: a one-byte id, a 32-bit little-endian length, the payload.
struct ShellPacket {
    struct Stdin {
        platform::Bytes data;
        bool operator==(const Stdin&) const = default;
    };
    struct Stdout {
        platform::Bytes data;
        bool operator==(const Stdout&) const = default;
    };
    struct Stderr {
        platform::Bytes data;
        bool operator==(const Stderr&) const = default;
    };
    struct Exit {
        std::uint8_t code;
        bool operator==(const Exit&) const = default;
    };
    struct CloseStdin {
        bool operator==(const CloseStdin&) const = default;
    };
    struct WindowSizeChange {
        std::string text;
        bool operator==(const WindowSizeChange&) const = default;
    };

    // In wire-id order: stdin 0, stdout 1, stderr 2, exit 3, closeStdin 4, windowSizeChange 5.
    std::variant<Stdin, Stdout, Stderr, Exit, CloseStdin, WindowSizeChange> value;

    static constexpr std::size_t headerLength = 5;
    /// The largest payload accepted from a device. The length field allows 4 GiB; the service never sends more
    /// than a few kilobytes at once, and a wild length must not make us wait for, or buffer, gigabytes.
    static constexpr std::uint32_t maxPayload = 16 * 1024 * 1024;

    static ShellPacket stdin(platform::Bytes data) { return { Stdin { std::move(data) } }; }
    static ShellPacket stdout(platform::Bytes data) { return { Stdout { std::move(data) } }; }
    static ShellPacket stderr(platform::Bytes data) { return { Stderr { std::move(data) } }; }
    static ShellPacket exit(std::uint8_t code) { return { Exit { code } }; }
    static ShellPacket closeStdin() { return { CloseStdin {} }; }
    static ShellPacket windowSizeChange(std::string text) { return { WindowSizeChange { std::move(text) } }; }

    std::uint8_t id() const { return static_cast<std::uint8_t>(value.index()); }
    platform::Bytes encoded() const;
    /// ADBError::protocolViolation for an unknown id or an exit packet without its code.
    static ShellPacket decode(std::uint8_t id, platform::Bytes payload);

    bool operator==(const ShellPacket&) const = default;
};

/// What a shell command left: its two outputs and its exit code (255 when the stream ended without one).
struct ShellResult {
    platform::Bytes stdout;
    platform::Bytes stderr;
    int exitCode = 0;

    std::string output() const;
    std::string errorOutput() const;
    bool succeeded() const { return exitCode == 0; }
    /// `output` on exit code 0; else ADBError::command "<what> exited with N[: err | out]".
    std::string requireSuccess(std::string_view what) const;

    bool operator==(const ShellResult&) const = default;
};

/// Command lines for the device's shell.
namespace Shell {

/// The argument unchanged when it is made only of letters, digits and -_./=:,@%+; otherwise in single quotes.
std::string quote(std::string_view argument);
/// Every argument quoted, joined by single spaces.
std::string command(const std::vector<std::string>& arguments);

} // namespace Shell

} // namespace pexil::adb
