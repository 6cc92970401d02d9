#include "PexilPolicy/Decimal.h"

#include <charconv>
#include <cmath>
#include <functional>
#include <limits>

namespace pexil::policy {

std::optional<Decimal> Decimal::parse(std::string_view text)
{
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+'))
        negative = text[i++] == '-';
    std::string digits;
    int fractionDigits = 0;
    bool point = false;
    bool anyDigit = false;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c >= '0' && c <= '9') {
            anyDigit = true;
            digits += c;
            if (point)
                ++fractionDigits;
        } else if (c == '.' && !point) {
            point = true;
        } else {
            break;
        }
    }
    if (!anyDigit)
        return std::nullopt;
    int exponent = 0;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        const char* begin = text.data() + i;
        if (i < text.size() && text[i] == '+')
            ++begin;
        const auto [end, error] = std::from_chars(begin, text.data() + text.size(), exponent);
        if (error != std::errc() || end == begin)
            return std::nullopt;
        i = static_cast<std::size_t>(end - text.data());
    }
    if (i != text.size())
        return std::nullopt;
    // value = digits * 10^(exponent - fractionDigits); units = value * 10^18.
    const int shift = exponent - fractionDigits + 18;
    int trailing = shift;
    std::string significant = digits;
    while (trailing < 0) {
        if (significant.empty() || significant.back() != '0')
            return std::nullopt; // more precision than 18 decimal places
        significant.pop_back();
        ++trailing;
    }
    if (significant.empty())
        significant = "0";
    const auto first = significant.find_first_not_of('0');
    significant = first == std::string::npos ? "0" : significant.substr(first);
    if (significant.size() + static_cast<std::size_t>(trailing) > 38)
        return std::nullopt;
    Units units = 0;
    for (const char c : significant)
        units = units * 10 + (c - '0');
    for (int k = 0; k < trailing; ++k)
        units *= 10;
    return fromUnits(negative ? -units : units);
}

std::string Decimal::text() const
{
    Units magnitude = units_ < 0 ? -units_ : units_;
    Units whole = magnitude / scale;
    Units fraction = magnitude % scale;
    std::string wholeText;
    do {
        wholeText.insert(wholeText.begin(), static_cast<char>('0' + static_cast<int>(whole % 10)));
        whole /= 10;
    } while (whole != 0);
    std::string result = (units_ < 0 ? "-" : "") + wholeText;
    if (fraction != 0) {
        std::string fractionText(18, '0');
        for (int k = 17; k >= 0; --k) {
            fractionText[static_cast<std::size_t>(k)] = static_cast<char>('0' + static_cast<int>(fraction % 10));
            fraction /= 10;
        }
        fractionText.erase(fractionText.find_last_not_of('0') + 1);
        result += "." + fractionText;
    }
    return result;
}

double Decimal::approximateDouble() const
{
    double value = 0;
    const std::string plain = text();
    std::from_chars(plain.data(), plain.data() + plain.size(), value);
    return value;
}

std::size_t Decimal::hashValue() const
{
    const auto low = static_cast<std::uint64_t>(units_);
    const auto high = static_cast<std::uint64_t>(units_ >> 64);
    return std::hash<std::uint64_t> {}(low) ^ (std::hash<std::uint64_t> {}(high) << 1);
}

void to_json(platform::JSON& json, const Decimal& value)
{
    const std::string text = value.text();
    if (text.find('.') == std::string::npos) {
        std::int64_t whole = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), whole);
        if (error == std::errc() && end == text.data() + text.size()) {
            json = whole;
            return;
        }
    }
    json = value.approximateDouble();
}

void from_json(const platform::JSON& json, Decimal& value)
{
    const platform::JSONReader reader(json);
    if (!json.is_number())
        reader.failTypeMismatch("Decimal");
    std::optional<Decimal> parsed;
    if (json.is_number_integer()) {
        parsed = Decimal::parse(json.dump());
    } else {
        const double number = json.get<double>();
        char buffer[64];
        const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, number);
        if (error == std::errc() && std::isfinite(number))
            parsed = Decimal::parse(std::string_view(buffer, static_cast<std::size_t>(end - buffer)));
    }
    if (!parsed)
        reader.failDataCorrupted("Parsed JSON number <" + json.dump() + "> does not fit in Decimal.");
    value = *parsed;
}

} // namespace pexil::policy
