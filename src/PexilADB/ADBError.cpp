#include "PexilADB/ADBError.h"

namespace pexil::adb {

std::string_view descriptionPrefix(ADBError::Kind kind)
{
    switch (kind) {
    case ADBError::Kind::connectionRefused:
        return "connection refused: ";
    case ADBError::Kind::closed:
        return "stream closed: ";
    case ADBError::Kind::failed:
        return "adb: ";
    case ADBError::Kind::protocolViolation:
        return "protocol violation: ";
    case ADBError::Kind::command:
        return "device command failed: ";
    case ADBError::Kind::timedOut:
        return "timed out: ";
    }
    return "";
}

ADBError::ADBError(Kind kind, std::string message)
    : kind_(kind)
    , message_(std::move(message))
    , description_(std::string(descriptionPrefix(kind)) + message_)
{
}

} // namespace pexil::adb

std::size_t std::hash<pexil::adb::ADBError>::operator()(const pexil::adb::ADBError& error) const noexcept
{
    const std::size_t kind = static_cast<std::size_t>(error.kind());
    const std::size_t text = std::hash<std::string>()(error.message());
    return kind * 0x9e3779b97f4a7c15ULL ^ (text + 0x9e3779b9 + (kind << 6) + (kind >> 2));
}
