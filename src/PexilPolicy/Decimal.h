#pragma once
// Base-10 amounts of money, exact to 18 decimal places, so that cents add up without binary rounding.

#include "PexilPlatform/JSON.h"

#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pexil::policy {

class Decimal {
public:
    constexpr Decimal() = default;
    constexpr Decimal(std::int64_t whole)
        : units_(static_cast<Units>(whole) * scale)
    {
    }

    /// "12", "-0.5", "4.50", "1e-2": plain or scientific decimal text. Nullopt for anything else, and for digits
    /// beyond 18 decimal places or a value beyond about 10^20.
    static std::optional<Decimal> parse(std::string_view text);

    /// Plain digits with a point before any fraction: no grouping, no exponent, no trailing zeros ("5", "4.5").
    std::string text() const;
    /// The nearest binary floating-point number, for JSON.
    double approximateDouble() const;

    Decimal operator+(const Decimal& other) const { return fromUnits(units_ + other.units_); }
    Decimal operator-(const Decimal& other) const { return fromUnits(units_ - other.units_); }
    Decimal& operator+=(const Decimal& other)
    {
        units_ += other.units_;
        return *this;
    }
    bool isNegative() const { return units_ < 0; }

    auto operator<=>(const Decimal&) const = default;

    std::size_t hashValue() const;

private:
    __extension__ typedef __int128 Units;
    static constexpr Units scale = 1'000'000'000'000'000'000;

    static Decimal fromUnits(Units units)
    {
        Decimal value;
        value.units_ = units;
        return value;
    }

    Units units_ = 0;
};

/// A JSON number: an integer when the amount is whole.
void to_json(platform::JSON& json, const Decimal& value);
/// A JSON number, read through its shortest decimal text so that 0.01 is exactly one cent.
void from_json(const platform::JSON& json, Decimal& value);

} // namespace pexil::policy

template <> struct std::hash<pexil::policy::Decimal> {
    std::size_t operator()(const pexil::policy::Decimal& value) const noexcept { return value.hashValue(); }
};
