#pragma once

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace pexil::platform {

/// A 128-bit identifier, as Foundation's UUID. Its text is upper case, `E621E1F8-C36C-495A-93FC-0C247A3E6E5F`.
class UUID {
public:
    /// The nil UUID, all zeros. Note that Foundation's UUID() is a fresh random one: that is UUID::random().
    constexpr UUID() = default;
    constexpr explicit UUID(const std::array<std::uint8_t, 16>& bytes)
        : bytes_(bytes)
    {
    }

    /// A version 4 UUID from the kernel's secure random source; throws std::system_error if it fails.
    static UUID random();
    /// The 8-4-4-4-12 hexadecimal form, digits of either case; nullopt for anything else.
    static std::optional<UUID> fromString(std::string_view text);

    constexpr const std::array<std::uint8_t, 16>& bytes() const { return bytes_; }
    /// Upper-case 8-4-4-4-12 text.
    std::string uuidString() const;

    constexpr auto operator<=>(const UUID&) const = default;

private:
    std::array<std::uint8_t, 16> bytes_ {};
};

/// A UUID is coded as its text.
void to_json(nlohmann::ordered_json& json, const UUID& uuid);
/// dataCorrupted "Attempted to decode UUID from invalid UUID string." for text that is not one.
void from_json(const nlohmann::ordered_json& json, UUID& uuid);

} // namespace pexil::platform

template <> struct std::hash<pexil::platform::UUID> {
    std::size_t operator()(const pexil::platform::UUID& uuid) const noexcept;
};
