#include "PexilPlatform/UUID.h"

#include "PexilPlatform/Bytes.h"
#include "PexilPlatform/JSON.h"

#include <cerrno>
#include <cstring>
#include <system_error>

#include <sys/random.h>

namespace pexil::platform {

namespace {

/// Where the hyphens of the text form sit.
constexpr std::array<std::size_t, 4> hyphenPositions { 8, 13, 18, 23 };
constexpr std::size_t textLength = 36;

} // namespace

UUID UUID::random()
{
    std::array<std::uint8_t, 16> bytes {};
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        const ssize_t count = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (count < 0) {
            if (errno == EINTR)
                continue;
            throw std::system_error(errno, std::generic_category(), "getrandom");
        }
        filled += static_cast<std::size_t>(count);
    }
    // RFC 9562 section 5.4: version 4 in the high nibble of byte 6, variant 10 in the high bits of byte 8.
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
    return UUID(bytes);
}

std::optional<UUID> UUID::fromString(std::string_view text)
{
    if (text.size() != textLength)
        return std::nullopt;
    std::array<std::uint8_t, 16> bytes {};
    std::size_t byteIndex = 0;
    for (std::size_t position = 0; position < textLength;) {
        if (position == hyphenPositions[0] || position == hyphenPositions[1] || position == hyphenPositions[2]
            || position == hyphenPositions[3]) {
            if (text[position] != '-')
                return std::nullopt;
            ++position;
            continue;
        }
        const int high = hexDigitValue(text[position]);
        const int low = hexDigitValue(text[position + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        bytes[byteIndex++] = static_cast<std::uint8_t>(high << 4 | low);
        position += 2;
    }
    return UUID(bytes);
}

std::string UUID::uuidString() const
{
    constexpr std::string_view digits = "0123456789ABCDEF";
    std::string text;
    text.reserve(textLength);
    for (std::size_t index = 0; index < bytes_.size(); ++index) {
        if (index == 4 || index == 6 || index == 8 || index == 10)
            text += '-';
        text += digits[bytes_[index] >> 4];
        text += digits[bytes_[index] & 0x0F];
    }
    return text;
}

void to_json(JSON& json, const UUID& uuid)
{
    json = uuid.uuidString();
}

void from_json(const JSON& json, UUID& uuid)
{
    const JSONReader reader(json);
    const auto parsed = UUID::fromString(reader.as<std::string>());
    if (!parsed)
        reader.failDataCorrupted("Attempted to decode UUID from invalid UUID string.");
    uuid = *parsed;
}

} // namespace pexil::platform

std::size_t std::hash<pexil::platform::UUID>::operator()(const pexil::platform::UUID& uuid) const noexcept
{
    // Two 64-bit halves, mixed so that UUIDs differing in one half only still spread.
    std::uint64_t high = 0;
    std::uint64_t low = 0;
    std::memcpy(&high, uuid.bytes().data(), 8);
    std::memcpy(&low, uuid.bytes().data() + 8, 8);
    return static_cast<std::size_t>(high ^ (low + 0x9E3779B97F4A7C15ull + (high << 6) + (high >> 2)));
}
