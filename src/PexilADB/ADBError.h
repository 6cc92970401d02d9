#pragma once

#include <cstddef>
#include <exception>
#include <functional>
#include <string>
#include <string_view>

namespace pexil::adb {

/// The one error of the Android link: connection, byte and protocol failures, each with the words of the wire.
class ADBError : public std::exception {
public:
    /// In declaration order; the position feeds the hash.
    enum class Kind { connectionRefused, closed, failed, protocolViolation, command, timedOut };

    ADBError(Kind kind, std::string message);

    static ADBError connectionRefused(std::string message) { return { Kind::connectionRefused, std::move(message) }; }
    static ADBError closed(std::string message) { return { Kind::closed, std::move(message) }; }
    static ADBError failed(std::string message) { return { Kind::failed, std::move(message) }; }
    static ADBError protocolViolation(std::string message) { return { Kind::protocolViolation, std::move(message) }; }
    static ADBError command(std::string message) { return { Kind::command, std::move(message) }; }
    static ADBError timedOut(std::string message) { return { Kind::timedOut, std::move(message) }; }

    Kind kind() const { return kind_; }
    const std::string& message() const { return message_; }
    /// The case's prefix followed by the message, e.g. "adb: device offline".
    const std::string& description() const { return description_; }
    const char* what() const noexcept override { return description_.c_str(); }

    bool operator==(const ADBError& other) const { return kind_ == other.kind_ && message_ == other.message_; }

private:
    Kind kind_;
    std::string message_;
    std::string description_;
};

std::string_view descriptionPrefix(ADBError::Kind kind);

} // namespace pexil::adb

template <> struct std::hash<pexil::adb::ADBError> {
    std::size_t operator()(const pexil::adb::ADBError& error) const noexcept;
};
