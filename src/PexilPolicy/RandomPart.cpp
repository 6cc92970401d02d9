#include "PexilPolicy/RandomPart.h"

#include "PexilPlatform/Crypto.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace pexil::policy {

namespace {

std::uint32_t nextRandom()
{
    constexpr std::size_t batch = 256;
    thread_local std::array<std::uint32_t, batch> numbers {};
    thread_local std::size_t used = batch;
    if (used == batch) {
        const platform::Bytes bytes = platform::randomBytes(batch * sizeof(std::uint32_t));
        std::memcpy(numbers.data(), bytes.data(), bytes.size());
        used = 0;
    }
    return numbers[used++];
}

} // namespace

std::string randomBase36()
{
    static constexpr char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::uint32_t value = nextRandom();
    char text[8];
    std::size_t start = sizeof text;
    do {
        text[--start] = digits[value % 36];
        value /= 36;
    } while (value != 0);
    return std::string(text + start, sizeof text - start);
}

} // namespace pexil::policy
