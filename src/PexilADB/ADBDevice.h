#pragma once

#include "PexilPlatform/JSON.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace pexil::adb {

/// One device of the adb server's list.
struct ADBDevice {
    /// The state the server reports for a device.
    struct State {
        enum class Kind {
            device,
            offline,
            unauthorized,
            authorizing,
            connecting,
            recovery,
            sideload,
            bootloader,
            rescue,
            noPermissions,
            other
        };

        /// Maps one state word of the device list; never fails.
        explicit State(std::string_view text);
        /// `other` with the empty text, as the empty state word maps.
        State()
            : State(Kind::other, "")
        {
        }
        static State noPermissions(std::string text) { return State(Kind::noPermissions, std::move(text)); }
        static State other(std::string text) { return State(Kind::other, std::move(text)); }

        Kind kind() const { return kind_; }
        /// The kept text of noPermissions and other; empty for the plain cases.
        const std::string& text() const { return text_; }
        /// `unauthorized`, or `other("x")` for the text-carrying cases.
        std::string description() const;

        bool operator==(const State&) const = default;

    private:
        State(Kind kind, std::string text)
            : kind_(kind)
            , text_(std::move(text))
        {
        }
        friend void from_json(const platform::JSON& json, State& state);

        Kind kind_;
        std::string text_;
    };

    std::string serial;
    State state;
    std::optional<std::string> product;
    std::optional<std::string> model;
    std::optional<std::string> device;
    std::optional<std::string> usb;
    std::optional<std::int64_t> transportID;

    bool operator==(const ADBDevice&) const = default;

    /// Every device line of a device list, in line order.
    static std::vector<ADBDevice> parseList(std::string_view text);
    /// The device of one line, or nothing when the line holds none.
    static std::optional<ADBDevice> parseLine(std::string_view line);

    bool isEmulator() const { return emulatorConsolePort().has_value(); }
    std::optional<std::int64_t> emulatorConsolePort() const;
    bool isNetwork() const;
};

std::string_view caseName(ADBDevice::State::Kind kind);

void to_json(platform::JSON& json, const ADBDevice::State& state);
void from_json(const platform::JSON& json, ADBDevice::State& state);
void to_json(platform::JSON& json, const ADBDevice& device);
void from_json(const platform::JSON& json, ADBDevice& device);

/// Splits text at every line break (LF, CR, CR LF, VT, FF, NEL, LS, PS), keeping empty lines.
std::vector<std::string_view> splitLines(std::string_view text);

} // namespace pexil::adb

template <> struct std::hash<pexil::adb::ADBDevice> {
    std::size_t operator()(const pexil::adb::ADBDevice& device) const noexcept;
};
