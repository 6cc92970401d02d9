#include "PexilCore/Identifier.h"

#include "PexilPlatform/Crypto.h"

#include <cstdint>

namespace pexil::core {

std::string Identifier::make(std::string_view prefix, std::size_t length)
{
    // 248 is the largest multiple of 62 that fits in a byte: taking a byte modulo 62 is uniform only below it.
    constexpr std::uint8_t unbiasedLimit = 248;
    static_assert(alphabet.size() == 62 && unbiasedLimit % 62 == 0);

    std::string identifier(prefix);
    identifier.reserve(prefix.size() + length);
    std::size_t remaining = length;
    while (remaining > 0) {
        // About 3% of bytes are rejected; a little extra keeps a second draw rare.
        const platform::Bytes bytes = platform::randomBytes(remaining + remaining / 16 + 4);
        for (const std::uint8_t byte : bytes) {
            if (byte >= unbiasedLimit)
                continue;
            identifier.push_back(alphabet[byte % alphabet.size()]);
            if (--remaining == 0)
                break;
        }
    }
    return identifier;
}

} // namespace pexil::core
