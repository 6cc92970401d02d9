#include "PexilDriverKit/Conformance.h"

#include <charconv>
#include <cmath>
#include <system_error>
#include <utility>

namespace pexil::driverkit {

namespace {

// A number of seconds as Swift writes a Double: the shortest text that reads back to the same value, with
// ".0" on whole numbers, and exponent form below 0.0001 or above 2^54 ("1e-05", "2e+17").
std::string secondsText(double seconds)
{
    char buffer[64];
    const double magnitude = std::fabs(seconds);
    if (magnitude != 0 && (magnitude < 1e-4 || magnitude > 0x1p54)) {
        const auto result = std::to_chars(buffer, buffer + sizeof buffer, seconds, std::chars_format::scientific);
        return std::string(buffer, result.ptr);
    }
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, seconds, std::chars_format::fixed);
    std::string text(buffer, result.ptr);
    if (text.find('.') == std::string::npos)
        text += ".0";
    return text;
}

} // namespace

ConformanceSkip::ConformanceSkip(std::string reason)
    : reason_(std::move(reason))
{
}

ConformanceTimeout::ConformanceTimeout(std::chrono::nanoseconds limit)
    : limit_(limit)
{
}

std::string ConformanceTimeout::description() const
{
    return "no answer within " + secondsText(std::chrono::duration<double>(limit_).count()) + " seconds";
}

ConformanceFailure::ConformanceFailure(std::string description)
    : description_(std::move(description))
{
}

} // namespace pexil::driverkit
