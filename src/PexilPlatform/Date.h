#pragma once

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <compare>
#include <optional>
#include <string>
#include <string_view>

namespace pexil::platform {

class JSONReader;

/// A point in time, as Foundation's Date: seconds since 2001-01-01T00:00:00Z in a double, so sub-second
/// precision is kept (about a tenth of a microsecond for dates of this century).
class Date {
public:
    /// Seconds from 1970-01-01T00:00:00Z to the reference date 2001-01-01T00:00:00Z.
    static constexpr double timeIntervalBetween1970AndReferenceDate = 978307200.0;

    /// The reference date itself. Note that Foundation's Date() is the current time: that is Date::now().
    constexpr Date() = default;

    static constexpr Date fromTimeIntervalSinceReferenceDate(double seconds) { return Date(seconds); }
    static constexpr Date fromTimeIntervalSince1970(double seconds)
    {
        return Date(seconds - timeIntervalBetween1970AndReferenceDate);
    }
    static Date fromSystemClock(std::chrono::system_clock::time_point time);
    /// The system's wall clock. Logic that tests must control takes its time from the injected clock instead.
    static Date now();

    constexpr double timeIntervalSinceReferenceDate() const { return seconds_; }
    constexpr double timeIntervalSince1970() const { return seconds_ + timeIntervalBetween1970AndReferenceDate; }
    /// Rounded to the clock's tick; throws std::out_of_range for a date the clock cannot hold.
    std::chrono::system_clock::time_point toSystemClock() const;

    /// Seconds from `other` to this date (negative when `other` is later).
    constexpr double timeIntervalSince(const Date& other) const { return seconds_ - other.seconds_; }
    constexpr Date addingTimeInterval(double seconds) const { return Date(seconds_ + seconds); }

    constexpr auto operator<=>(const Date&) const = default;

private:
    constexpr explicit Date(double seconds)
        : seconds_(seconds)
    {
    }

    double seconds_ = 0;
};

/// `2024-03-05T12:34:56Z`, or with milliseconds `2024-03-05T12:34:56.789Z`; always UTC. Throws
/// std::out_of_range for a date outside the years 0000-9999.
std::string formatISO8601(const Date& date, bool fractional);

/// `YYYY-MM-DDThh:mm:ss`, an optional fraction of any length after a `.`, then `Z` or an offset `+hh:mm` /
/// `-hh:mm`; nullopt for anything else, including impossible dates and times.
std::optional<Date> parseISO8601(std::string_view text);

/// Foundation's default JSON form: the number of seconds since the reference date. A date whose number is NaN or
/// infinite cannot be written in any form (EncodingError).
void to_json(nlohmann::ordered_json& json, const Date& date);
void from_json(const nlohmann::ordered_json& json, Date& date);

/// The other forms dates take in JSON, for JSONReader::required(key, decode), writeOptional and field():
/// ISO 8601 text without and with fractional seconds (decoding accepts both), and seconds since 1970.
nlohmann::ordered_json encodeDateISO8601(const Date& date);
nlohmann::ordered_json encodeDateISO8601Fractional(const Date& date);
/// dataCorrupted "Expected date string to be ISO8601-formatted." for text that is not.
Date decodeDateISO8601(const JSONReader& reader);
nlohmann::ordered_json encodeDateSecondsSince1970(const Date& date);
Date decodeDateSecondsSince1970(const JSONReader& reader);

} // namespace pexil::platform
