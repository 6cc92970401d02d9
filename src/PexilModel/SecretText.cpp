#include "PexilModel/SecretText.h"

#include "PexilPlatform/Text.h"

#include <ostream>
#include <string.h>

namespace pexil::model {

namespace {

void zero(void* data, std::size_t size)
{
    // explicit_bzero, unlike memset, is not removed by the optimizer when the memory is freed right after.
    if (size > 0)
        explicit_bzero(data, size);
}

std::vector<char> storedBytes(std::string_view text)
{
    if (platform::isValidUTF8(text))
        return std::vector<char>(text.begin(), text.end());
    // Rare: only text that did not come from a well-formed string takes this path. The repaired temporary
    // is cleared before it is freed.
    std::string repaired = platform::repairUTF8(text);
    std::vector<char> bytes(repaired.begin(), repaired.end());
    zero(repaired.data(), repaired.size());
    return bytes;
}

} // namespace

SecretText::SecretText(std::string_view text)
    : bytes_(storedBytes(text))
{
}

SecretText::~SecretText()
{
    // Nothing else can reach the object any more, so no lock is needed.
    zero(bytes_.data(), bytes_.size());
}

void SecretText::wipe()
{
    std::lock_guard lock(mutex_);
    zero(bytes_.data(), bytes_.size());
    std::vector<char>().swap(bytes_);
}

SecretText::WipedCopy::WipedCopy(const std::vector<char>& bytes)
{
    // One exact allocation, so no reallocation leaves a stray copy of the secret behind.
    text.reserve(bytes.size());
    text.append(bytes.data(), bytes.size());
}

SecretText::WipedCopy::~WipedCopy()
{
    zero(text.data(), text.size());
}

std::ostream& operator<<(std::ostream& stream, const SecretText&)
{
    return stream << "SecretText";
}

} // namespace pexil::model
