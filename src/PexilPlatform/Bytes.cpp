#include "PexilPlatform/Bytes.h"

#include <array>

namespace pexil::platform {

namespace {

constexpr std::string_view base64Alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view base64urlAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
constexpr std::uint8_t invalid = 0xFF;

constexpr std::array<std::uint8_t, 256> reverse(std::string_view alphabet)
{
    std::array<std::uint8_t, 256> table {};
    table.fill(invalid);
    for (std::size_t index = 0; index < alphabet.size(); ++index)
        table[static_cast<unsigned char>(alphabet[index])] = static_cast<std::uint8_t>(index);
    return table;
}

constexpr auto base64Values = reverse(base64Alphabet);
constexpr auto base64urlValues = reverse(base64urlAlphabet);

std::string encode(std::span<const std::uint8_t> bytes, std::string_view alphabet, bool pad)
{
    std::string text;
    text.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t index = 0;
    for (; index + 3 <= bytes.size(); index += 3) {
        const std::uint32_t group = bytes[index] << 16 | bytes[index + 1] << 8 | bytes[index + 2];
        text += alphabet[group >> 18 & 0x3F];
        text += alphabet[group >> 12 & 0x3F];
        text += alphabet[group >> 6 & 0x3F];
        text += alphabet[group & 0x3F];
    }
    const std::size_t rest = bytes.size() - index;
    if (rest > 0) {
        const std::uint32_t group = bytes[index] << 16 | (rest == 2 ? bytes[index + 1] << 8 : 0);
        text += alphabet[group >> 18 & 0x3F];
        text += alphabet[group >> 12 & 0x3F];
        if (rest == 2)
            text += alphabet[group >> 6 & 0x3F];
        if (pad)
            text.append(3 - rest, '=');
    }
    return text;
}

std::optional<Bytes> decode(std::string_view text, const std::array<std::uint8_t, 256>& values, bool padRequired)
{
    std::size_t padding = 0;
    while (padding < text.size() && text[text.size() - 1 - padding] == '=')
        ++padding;
    if (padding > 2 || ((padding > 0 || padRequired) && text.size() % 4 != 0))
        return std::nullopt;
    // With the length a multiple of four, the padding already matches the characters before it.
    const std::string_view digits = text.substr(0, text.size() - padding);
    if (digits.size() % 4 == 1)
        return std::nullopt;

    Bytes bytes;
    bytes.reserve(digits.size() * 3 / 4);
    std::uint32_t bits = 0;
    int bitCount = 0;
    for (const char character : digits) {
        const std::uint8_t value = values[static_cast<unsigned char>(character)];
        if (value == invalid)
            return std::nullopt;
        bits = (bits << 6 | value) & 0xFFFFFF;
        bitCount += 6;
        if (bitCount >= 8) {
            bitCount -= 8;
            bytes.push_back(static_cast<std::uint8_t>(bits >> bitCount));
        }
    }
    // Only the canonical encoding is accepted: the bits left over after the last byte are zero.
    if ((bits & ((1u << bitCount) - 1)) != 0)
        return std::nullopt;
    return bytes;
}

} // namespace

std::string base64Encode(std::span<const std::uint8_t> bytes)
{
    return encode(bytes, base64Alphabet, true);
}

std::optional<Bytes> base64Decode(std::string_view text)
{
    return decode(text, base64Values, true);
}

std::string base64urlEncode(std::span<const std::uint8_t> bytes)
{
    return encode(bytes, base64urlAlphabet, false);
}

std::optional<Bytes> base64urlDecode(std::string_view text)
{
    return decode(text, base64urlValues, false);
}

std::string hexEncode(std::span<const std::uint8_t> bytes)
{
    constexpr std::string_view digits = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const std::uint8_t byte : bytes) {
        text += digits[byte >> 4];
        text += digits[byte & 0x0F];
    }
    return text;
}

std::optional<Bytes> hexDecode(std::string_view text)
{
    if (text.size() % 2 != 0)
        return std::nullopt;
    Bytes bytes;
    bytes.reserve(text.size() / 2);
    for (std::size_t index = 0; index < text.size(); index += 2) {
        const int high = hexDigitValue(text[index]);
        const int low = hexDigitValue(text[index + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        bytes.push_back(static_cast<std::uint8_t>(high << 4 | low));
    }
    return bytes;
}

Bytes bytesFromString(std::string_view text)
{
    return Bytes(text.begin(), text.end());
}

std::string stringFromBytes(std::span<const std::uint8_t> bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

int hexDigitValue(char character)
{
    if (character >= '0' && character <= '9')
        return character - '0';
    if (character >= 'a' && character <= 'f')
        return character - 'a' + 10;
    if (character >= 'A' && character <= 'F')
        return character - 'A' + 10;
    return -1;
}

} // namespace pexil::platform
