#include "PexilPlatform/Date.h"

#include "PexilPlatform/JSON.h"

#include <gtest/gtest.h>

namespace pexil::platform {
namespace {

using namespace std::chrono_literals;

constexpr double unixEpoch = -978307200.0; // 1970-01-01T00:00:00Z, in seconds from 2001

Date at(double secondsSinceReferenceDate)
{
    return Date::fromTimeIntervalSinceReferenceDate(secondsSinceReferenceDate);
}

TEST(Date, ConvertsBetweenReferenceDateUnixTimeAndTheSystemClock)
{
    EXPECT_EQ(Date(), Date::fromTimeIntervalSince1970(978307200));
    EXPECT_EQ(Date::fromTimeIntervalSince1970(0).timeIntervalSinceReferenceDate(), unixEpoch);
    EXPECT_EQ(at(1.5).timeIntervalSince1970(), 978307201.5);

    const std::chrono::system_clock::time_point time { 1'700'000'000'123'456'789ns };
    const Date date = Date::fromSystemClock(time);
    EXPECT_NEAR(date.timeIntervalSince1970(), 1'700'000'000.123456789, 1e-6);
    EXPECT_LE(std::chrono::abs(date.toSystemClock() - time), 1us);
    EXPECT_EQ(Date::fromSystemClock(std::chrono::system_clock::time_point {}), Date::fromTimeIntervalSince1970(0));
}

TEST(Date, NowIsTheSystemClock)
{
    const auto before = std::chrono::system_clock::now();
    const Date now = Date::now();
    const auto after = std::chrono::system_clock::now();
    EXPECT_GE(now, Date::fromSystemClock(before));
    EXPECT_LE(now, Date::fromSystemClock(after));
}

TEST(Date, ComparesAndMeasuresIntervals)
{
    const Date early = at(10);
    const Date late = early.addingTimeInterval(0.25);
    EXPECT_LT(early, late);
    EXPECT_GT(late, early);
    EXPECT_NE(early, late);
    EXPECT_EQ(late.timeIntervalSince(early), 0.25);
    EXPECT_EQ(early.timeIntervalSince(late), -0.25);
}

TEST(Date, SystemClockRefusesDatesItCannotHold)
{
    EXPECT_THROW((void)at(1e12).toSystemClock(), std::out_of_range);
    EXPECT_THROW((void)at(std::numeric_limits<double>::quiet_NaN()).toSystemClock(), std::out_of_range);
}

TEST(Date, FormatsISO8601InUTC)
{
    struct Case {
        double seconds;
        std::string_view whole;
        std::string_view fractional;
    };
    const Case cases[] = {
        { 0, "2001-01-01T00:00:00Z", "2001-01-01T00:00:00.000Z" },
        { unixEpoch, "1970-01-01T00:00:00Z", "1970-01-01T00:00:00.000Z" },
        { unixEpoch - 0.25, "1969-12-31T23:59:59Z", "1969-12-31T23:59:59.750Z" },
        { 730'944'000.789, "2024-03-01T00:00:00Z", "2024-03-01T00:00:00.789Z" },
        { 730'944'000 - 86'400 + 45'296.5, "2024-02-29T12:34:56Z", "2024-02-29T12:34:56.500Z" },
        { 59.9996, "2001-01-01T00:01:00Z", "2001-01-01T00:01:00.000Z" }, // rounds to the millisecond
        { unixEpoch - 62'167'219'200, "0000-01-01T00:00:00Z", "0000-01-01T00:00:00.000Z" },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(formatISO8601(at(c.seconds), false), c.whole);
        EXPECT_EQ(formatISO8601(at(c.seconds), true), c.fractional);
    }
}

TEST(Date, FormattingRefusesYearsOutsideFourDigits)
{
    EXPECT_THROW((void)formatISO8601(at(unixEpoch - 62'167'219'201), false), std::out_of_range);
    EXPECT_THROW((void)formatISO8601(at(1e13), false), std::out_of_range);
    EXPECT_THROW((void)formatISO8601(at(std::numeric_limits<double>::infinity()), true), std::out_of_range);
}

TEST(Date, ParsesISO8601WithOffsetsAndFractions)
{
    struct Case {
        std::string_view text;
        double seconds;
    };
    const Case cases[] = {
        { "2001-01-01T00:00:00Z", 0 },
        { "2001-01-01T01:30:00+01:30", 0 },
        { "2000-12-31T23:00:00-01:00", 0 },
        { "2001-01-01T00:00:00-00:00", 0 },
        { "1970-01-01T00:00:00Z", unixEpoch },
        { "2024-02-29T12:34:56Z", 730'944'000 - 86'400 + 45'296 },
        { "2001-01-01T00:00:00.5Z", 0.5 },
        { "2001-01-01T00:00:01.250+00:00", 1.25 },
        { "2001-01-01T00:00:00.123456789123Z", 0.123456789 },
        { "1969-12-31T23:59:59.750Z", unixEpoch - 0.25 },
    };
    for (const auto& c : cases) {
        const auto date = parseISO8601(c.text);
        ASSERT_TRUE(date.has_value()) << c.text;
        EXPECT_NEAR(date->timeIntervalSinceReferenceDate(), c.seconds, 1e-9) << c.text;
    }
}

TEST(Date, ISO8601ParsingRefusesMalformedText)
{
    const std::string_view rejected[] = {
        "",
        "2001-01-01",
        "2001-01-01T00:00:00", // no zone
        "2001-01-01T00:00Z",
        "2001-01-01 00:00:00Z",
        "2001-01-01t00:00:00Z",
        "2001-01-01T00:00:00z",
        "2001-1-01T00:00:00Z",
        "01-01-01T00:00:00Z",
        "+2001-01-01T00:00:00Z",
        "2001-02-29T00:00:00Z", // not a leap year
        "2001-04-31T00:00:00Z",
        "2001-13-01T00:00:00Z",
        "2001-00-01T00:00:00Z",
        "2001-01-00T00:00:00Z",
        "2001-01-01T24:00:00Z",
        "2001-01-01T00:60:00Z",
        "2001-01-01T00:00:60Z",
        "2001-01-01T00:00:00.Z",
        "2001-01-01T00:00:00,5Z",
        "2001-01-01T00:00:00Z ",
        "2001-01-01T00:00:00+0100",
        "2001-01-01T00:00:00+01",
        "2001-01-01T00:00:00+24:00",
        "2001-01-01T00:00:00+01:60",
        "2001-01-01T00:00:00 +01:00",
    };
    for (const auto text : rejected)
        EXPECT_EQ(parseISO8601(text), std::nullopt) << text;
}

TEST(Date, FractionalISO8601RoundTripsToTheMillisecond)
{
    for (const double seconds : { 0.001, 123'456'789.987, unixEpoch - 1.001, 730'944'000.5 }) {
        const auto parsed = parseISO8601(formatISO8601(at(seconds), true));
        ASSERT_TRUE(parsed.has_value());
        EXPECT_NEAR(parsed->timeIntervalSinceReferenceDate(), seconds, 1e-6);
    }
}

TEST(Date, CodesAsSecondsSinceTheReferenceDateByDefault)
{
    EXPECT_EQ(JSON(at(1.5)).dump(), "1.5");
    EXPECT_EQ(decodeJSON<Date>("-978307200"), Date::fromTimeIntervalSince1970(0));
    EXPECT_EQ(decodeJSON<Date>("12.25"), at(12.25));
    try {
        decodeJSON<Date>("\"2001-01-01T00:00:00Z\"");
        FAIL() << "decoded";
    } catch (const DecodingError& error) {
        EXPECT_EQ(error.kind(), DecodingError::Kind::typeMismatch);
        EXPECT_EQ(error.debugDescription(), "Expected to decode Double but found a string instead.");
    }
}

TEST(Date, OtherJSONForms)
{
    const Date date = at(0.5);
    EXPECT_EQ(encodeDateISO8601(date), "2001-01-01T00:00:00Z");
    EXPECT_EQ(encodeDateISO8601Fractional(date), "2001-01-01T00:00:00.500Z");
    EXPECT_EQ(encodeDateSecondsSince1970(date), 978307200.5);

    const JSON text = "2001-01-01T00:00:00.500Z";
    EXPECT_EQ(decodeDateISO8601(JSONReader(text)), date);
    const JSON number = 978307200.5;
    EXPECT_EQ(decodeDateSecondsSince1970(JSONReader(number)), date);

    const JSON object = { { "when", "yesterday" } };
    try {
        JSONReader(object).required("when", decodeDateISO8601);
        FAIL() << "decoded";
    } catch (const DecodingError& error) {
        EXPECT_EQ(error.kind(), DecodingError::Kind::dataCorrupted);
        EXPECT_EQ(error.pathString(), "when");
        EXPECT_EQ(error.debugDescription(), "Expected date string to be ISO8601-formatted.");
    }
}

} // namespace
} // namespace pexil::platform
