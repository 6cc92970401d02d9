#include "PexilPlatform/Date.h"

#include "PexilPlatform/JSON.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <stdexcept>

namespace pexil::platform {

namespace {

using namespace std::chrono;

constexpr std::int64_t referenceDateUnixSeconds = 978'307'200;
constexpr std::int64_t secondsPerDay = 86'400;
constexpr std::int64_t millisecondsPerDay = secondsPerDay * 1000;

std::int64_t floorDivide(std::int64_t dividend, std::int64_t divisor)
{
    const std::int64_t quotient = dividend / divisor;
    return (dividend % divisor != 0 && (dividend < 0) != (divisor < 0)) ? quotient - 1 : quotient;
}

/// Reads the fixed-width fields of an ISO 8601 date-time from left to right.
class Scanner {
public:
    explicit Scanner(std::string_view text)
        : text_(text)
    {
    }

    bool atEnd() const { return position_ == text_.size(); }
    bool peek(char character) const { return !atEnd() && text_[position_] == character; }
    bool literal(char character)
    {
        if (!peek(character))
            return false;
        ++position_;
        return true;
    }
    bool digit() const { return !atEnd() && text_[position_] >= '0' && text_[position_] <= '9'; }
    std::optional<int> number(int digits)
    {
        int value = 0;
        for (int index = 0; index < digits; ++index) {
            if (!digit())
                return std::nullopt;
            value = value * 10 + (text_[position_++] - '0');
        }
        return value;
    }
    /// The digits after a decimal point, at least one, as a fraction of a second.
    std::optional<double> fraction()
    {
        if (!digit())
            return std::nullopt;
        // A double holds less than nanoseconds for today's dates: digits past the ninth are read and dropped.
        std::int64_t numerator = 0;
        std::int64_t denominator = 1;
        for (; digit(); ++position_) {
            if (denominator < 1'000'000'000) {
                numerator = numerator * 10 + (text_[position_] - '0');
                denominator *= 10;
            }
        }
        return static_cast<double>(numerator) / static_cast<double>(denominator);
    }

private:
    std::string_view text_;
    std::size_t position_ = 0;
};

} // namespace

Date Date::fromSystemClock(system_clock::time_point time)
{
    // Subtract in integer ticks first, so the double only has to hold the (smaller) distance to 2001.
    const auto sinceReference = time.time_since_epoch() - seconds(referenceDateUnixSeconds);
    return Date(duration<double>(sinceReference).count());
}

Date Date::now()
{
    return fromSystemClock(system_clock::now());
}

system_clock::time_point Date::toSystemClock() const
{
    // The clock counts nanoseconds in 64 bits: about 292 years either side of 1970.
    if (!std::isfinite(seconds_) || std::abs(seconds_) > 8.0e9)
        throw std::out_of_range(
            "Date " + std::to_string(seconds_) + " seconds from 2001 is beyond the range of the system clock");
    return system_clock::time_point(seconds(referenceDateUnixSeconds))
        + round<system_clock::duration>(duration<double>(seconds_));
}

std::string formatISO8601(const Date& date, bool fractional)
{
    const double interval = date.timeIntervalSinceReferenceDate();
    // 4e11 seconds is past year 9999 either way; the check keeps the integer arithmetic below in range.
    if (!std::isfinite(interval) || std::abs(interval) > 4.0e11)
        throw std::out_of_range("Date " + std::to_string(interval) + " seconds from 2001 has no ISO 8601 form");
    // Round to milliseconds before splitting, so 0.789 held as 0.78899999... still reads .789.
    const std::int64_t unixMilliseconds = std::llround(interval * 1000.0) + referenceDateUnixSeconds * 1000;
    const std::int64_t dayNumber = floorDivide(unixMilliseconds, millisecondsPerDay);
    const std::int64_t millisecondOfDay = unixMilliseconds - dayNumber * millisecondsPerDay;
    const year_month_day day { sys_days { days { dayNumber } } };
    const int year = static_cast<int>(day.year());
    if (year < 0 || year > 9999)
        throw std::out_of_range("Date " + std::to_string(interval) + " seconds from 2001 has no ISO 8601 form");

    const std::int64_t secondOfDay = millisecondOfDay / 1000;
    char text[32];
    int length = std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d", year,
        static_cast<unsigned>(day.month()), static_cast<unsigned>(day.day()), static_cast<int>(secondOfDay / 3600),
        static_cast<int>(secondOfDay / 60 % 60), static_cast<int>(secondOfDay % 60));
    if (fractional)
        length
            += std::snprintf(text + length, sizeof text - length, ".%03d", static_cast<int>(millisecondOfDay % 1000));
    return std::string(text, length) + 'Z';
}

std::optional<Date> parseISO8601(std::string_view text)
{
    Scanner scanner(text);
    const auto yearNumber = scanner.number(4);
    if (!yearNumber || !scanner.literal('-'))
        return std::nullopt;
    const auto monthNumber = scanner.number(2);
    if (!monthNumber || !scanner.literal('-'))
        return std::nullopt;
    const auto dayNumber = scanner.number(2);
    if (!dayNumber || !scanner.literal('T'))
        return std::nullopt;
    const auto hour = scanner.number(2);
    if (!hour || !scanner.literal(':'))
        return std::nullopt;
    const auto minute = scanner.number(2);
    if (!minute || !scanner.literal(':'))
        return std::nullopt;
    const auto second = scanner.number(2);
    if (!second)
        return std::nullopt;
    double fraction = 0;
    if (scanner.literal('.')) {
        const auto digits = scanner.fraction();
        if (!digits)
            return std::nullopt;
        fraction = *digits;
    }

    std::int64_t offsetSeconds = 0;
    if (!scanner.literal('Z')) {
        int sign = 0;
        if (scanner.literal('+'))
            sign = 1;
        else if (scanner.literal('-'))
            sign = -1;
        else
            return std::nullopt;
        const auto offsetHours = scanner.number(2);
        if (!offsetHours || !scanner.literal(':'))
            return std::nullopt;
        const auto offsetMinutes = scanner.number(2);
        if (!offsetMinutes || *offsetHours > 23 || *offsetMinutes > 59)
            return std::nullopt;
        offsetSeconds = sign * (*offsetHours * 3600 + *offsetMinutes * 60);
    }
    if (!scanner.atEnd())
        return std::nullopt;

    const year_month_day day { year { *yearNumber }, month { static_cast<unsigned>(*monthNumber) },
        std::chrono::day { static_cast<unsigned>(*dayNumber) } };
    if (!day.ok() || *hour > 23 || *minute > 59 || *second > 59)
        return std::nullopt;
    const std::int64_t unixSeconds = sys_days { day }.time_since_epoch().count() * secondsPerDay + *hour * 3600
        + *minute * 60 + *second - offsetSeconds;
    return Date::fromTimeIntervalSinceReferenceDate(
        static_cast<double>(unixSeconds - referenceDateUnixSeconds) + fraction);
}

namespace {

/// `seconds` as a JSON number; EncodingError when it is NaN or infinite, which JSON cannot hold.
JSON finiteSeconds(double seconds)
{
    if (!std::isfinite(seconds))
        detail::throwNonFinite(seconds, "Double");
    return seconds;
}

/// The ISO 8601 text of `date`; a date without one cannot be written (EncodingError).
JSON iso8601Text(const Date& date, bool fractional)
{
    try {
        return formatISO8601(date, fractional);
    } catch (const std::out_of_range& error) {
        throw EncodingError({}, error.what());
    }
}

} // namespace

void to_json(JSON& json, const Date& date)
{
    json = finiteSeconds(date.timeIntervalSinceReferenceDate());
}

void from_json(const JSON& json, Date& date)
{
    date = Date::fromTimeIntervalSinceReferenceDate(JSONReader(json).as<double>());
}

JSON encodeDateISO8601(const Date& date)
{
    return iso8601Text(date, false);
}

JSON encodeDateISO8601Fractional(const Date& date)
{
    return iso8601Text(date, true);
}

Date decodeDateISO8601(const JSONReader& reader)
{
    const auto date = parseISO8601(reader.as<std::string>());
    if (!date)
        reader.failDataCorrupted("Expected date string to be ISO8601-formatted.");
    return *date;
}

JSON encodeDateSecondsSince1970(const Date& date)
{
    return finiteSeconds(date.timeIntervalSince1970());
}

Date decodeDateSecondsSince1970(const JSONReader& reader)
{
    return Date::fromTimeIntervalSince1970(reader.as<double>());
}

} // namespace pexil::platform
