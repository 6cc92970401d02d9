#include "PexilADB/ADBWire.h"

#include "PexilADB/ADBError.h"
#include "PexilADB/ByteStream.h"
#include "PexilPlatform/Text.h"

#include <fmt/format.h>

namespace pexil::adb {

std::string decodeUTF8Lossy(const platform::Bytes& bytes)
{
    return platform::repairUTF8(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

namespace ADBWire {

platform::Bytes request(std::string_view text)
{
    if (text.size() > maxRequestLength)
        throw ADBError::protocolViolation(
            "request of " + std::to_string(text.size()) + " bytes is longer than " + std::to_string(maxRequestLength));
    const std::string header = fmt::format("{:04x}", text.size());
    platform::Bytes framed(header.begin(), header.end());
    framed.insert(framed.end(), text.begin(), text.end());
    return framed;
}

std::size_t length(const platform::Bytes& header)
{
    std::size_t value = 0;
    bool valid = header.size() == 4;
    for (std::size_t i = 0; valid && i < 4; ++i) {
        const int digit = platform::hexDigitValue(static_cast<char>(header[i]));
        if (header[i] >= 0x80 || digit < 0)
            valid = false;
        else
            value = value * 16 + static_cast<std::size_t>(digit);
    }
    if (!valid)
        throw ADBError::protocolViolation("expected a 4-digit hex length, got " + printable(header));
    return value;
}

std::string printable(const platform::Bytes& bytes)
{
    const platform::Bytes head(
        bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(bytes.size(), 64)));
    const std::string text = decodeUTF8Lossy(head);
    std::string rendered = "\"";
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        char32_t scalar = length == 1 ? lead : length == 2 ? lead & 0x1F : length == 3 ? lead & 0x0F : lead & 0x07;
        for (std::size_t k = 1; k < length && i + k < text.size(); ++k)
            scalar = scalar << 6 | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        if (scalar >= 32 && scalar <= 126)
            rendered += static_cast<char>(scalar);
        else
            rendered += fmt::format("\\x{:02x}", static_cast<std::uint32_t>(scalar));
        i += length;
    }
    rendered += '"';
    return rendered;
}

} // namespace ADBWire

void ByteStream::expectOkay(std::string_view request)
{
    const platform::Bytes status = read(4);
    static const platform::Bytes okay { 'O', 'K', 'A', 'Y' };
    static const platform::Bytes fail { 'F', 'A', 'I', 'L' };
    if (status == okay)
        return;
    if (status == fail) {
        const std::size_t count = ADBWire::length(read(4));
        throw ADBError::failed(decodeUTF8Lossy(read(count)));
    }
    throw ADBError::protocolViolation(
        std::string(request) + ": expected OKAY or FAIL, got " + ADBWire::printable(status));
}

} // namespace pexil::adb
