#include "PexilModel/Health.h"
#include "support/JSONTesting.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace pexil::model {
namespace {

using testsupport::expectDecodingFailure;
using testsupport::encode;

using platform::decodeJSON;
using platform::DecodingError;
using platform::JSON;
using Kind = DecodingError::Kind;

/// A check with only the two required fields.
HealthCheck bareCheck(std::string id, HealthCheck::Status status)
{
    HealthCheck check;
    check.id = std::move(id);
    check.status = status;
    return check;
}

/// A health with only `checks` and `batteryLevel` set.
DeviceHealth healthWith(std::vector<HealthCheck> checks, std::optional<double> batteryLevel = std::nullopt)
{
    DeviceHealth health;
    health.checks = std::move(checks);
    health.batteryLevel = batteryLevel;
    return health;
}

HealthCheck fullCheck()
{
    return HealthCheck { "ios.capture.permission", HealthCheck::Status::failing, "Screen capture is not allowed.",
        FixIt { "ios.capture.permission", "Allow screen recording in System Settings." }, "tccutil: denied" };
}

TEST(HealthCheck, WritesOnlyTheKeysItHas)
{
    EXPECT_EQ(encode(bareCheck("android.adb.server", HealthCheck::Status::ok)),
        R"({"id":"android.adb.server","status":"ok"})");
    EXPECT_EQ(encode(fullCheck()),
        R"({"id":"ios.capture.permission","status":"failing","detail":"Screen capture is not allowed.",)"
        R"("fixIt":{"checkID":"ios.capture.permission","summary":"Allow screen recording in System Settings."},)"
        R"("output":"tccutil: denied"})");
    EXPECT_EQ(decodeJSON<HealthCheck>(encode(fullCheck())), fullCheck());
}

TEST(HealthCheck, StatusReadsOnlyItsExactRawValues)
{
    const struct {
        const char* raw;
        HealthCheck::Status status;
    } cases[] = {
        { "ok", HealthCheck::Status::ok },
        { "warning", HealthCheck::Status::warning },
        { "failing", HealthCheck::Status::failing },
        { "unknown", HealthCheck::Status::unknown },
    };
    for (const auto& entry : cases) {
        const auto check = decodeJSON<HealthCheck>(std::string(R"({"id":"x.y","status":")") + entry.raw + "\"}");
        EXPECT_EQ(check.status, entry.status) << entry.raw;
    }
    for (const char* raw : { "OK", "error", "Failing", "" })
        expectDecodingFailure<HealthCheck>(
            std::string(R"({"id":"x.y","status":")") + raw + "\"}", Kind::dataCorrupted, "status");
}

TEST(HealthCheck, DecodingRequiresIdAndStatusOnly)
{
    expectDecodingFailure<HealthCheck>(R"({"status":"ok"})", Kind::keyNotFound, "id");
    expectDecodingFailure<HealthCheck>(R"({"id":"x.y"})", Kind::keyNotFound, "status");
    expectDecodingFailure<HealthCheck>(
        R"({"id":"x.y","status":"ok","fixIt":{"checkID":"x.y"}})", Kind::keyNotFound, "fixIt.summary");
    // Null optionals read as absent; unknown keys are ignored.
    EXPECT_EQ(decodeJSON<HealthCheck>(R"({"id":"x.y","status":"ok","detail":null,"fixIt":null,"extra":1})"),
        bareCheck("x.y", HealthCheck::Status::ok));
}

TEST(HealthCheck, EqualityAndHashingCoverEveryField)
{
    const HealthCheck base = fullCheck();
    const std::function<void(HealthCheck&)> changes[] = {
        [](HealthCheck& c) { c.id = "ios.capture.other"; },
        [](HealthCheck& c) { c.status = HealthCheck::Status::warning; },
        [](HealthCheck& c) { c.detail.reset(); },
        [](HealthCheck& c) { c.fixIt->summary = "Something else."; },
        [](HealthCheck& c) { c.output = ""; },
    };
    for (const auto& change : changes) {
        HealthCheck changed = base;
        change(changed);
        EXPECT_NE(changed, base);
    }
    const HealthCheck copy = base;
    EXPECT_EQ(std::hash<HealthCheck> {}(copy), std::hash<HealthCheck> {}(base));
}

TEST(DeviceHealth, RoundTripsEveryField)
{
    const DeviceHealth health { 0.5, true, false,
        { bareCheck("ios.runner.signed", HealthCheck::Status::ok), fullCheck() }, "Building the runner.",
        platform::Date::fromTimeIntervalSinceReferenceDate(730000000.25) };
    const std::string text = encode(health);
    EXPECT_EQ(text,
        R"({"batteryLevel":0.5,"charging":true,"locked":false,"checks":[{"id":"ios.runner.signed","status":"ok"},)"
            + encode(fullCheck()) + R"(],"preparing":"Building the runner.","controlEndsAt":730000000.25})");
    const auto decoded = decodeJSON<DeviceHealth>(text);
    EXPECT_EQ(decoded, health);
    EXPECT_EQ(std::hash<DeviceHealth> {}(decoded), std::hash<DeviceHealth> {}(health));
}

TEST(DeviceHealth, OnlyChecksIsRequired)
{
    EXPECT_EQ(encode(DeviceHealth {}), R"({"checks":[]})");
    EXPECT_EQ(decodeJSON<DeviceHealth>(R"({"checks":[]})"), DeviceHealth {});
    expectDecodingFailure<DeviceHealth>(R"({"batteryLevel":1,"locked":true})", Kind::keyNotFound, "checks");
    expectDecodingFailure<DeviceHealth>(R"({"checks":[{"id":"a.b","status":"ok"},{"id":"c.d","status":"bad"}]})",
        Kind::dataCorrupted, "checks[1].status");
    expectDecodingFailure<DeviceHealth>(R"({"checks":[],"locked":"yes"})", Kind::typeMismatch, "locked");
}

TEST(DeviceHealth, ChecksCompareInOrder)
{
    const HealthCheck first = bareCheck("a.b", HealthCheck::Status::ok);
    const HealthCheck second = bareCheck("c.d", HealthCheck::Status::failing);
    EXPECT_NE(healthWith({ first, second }), healthWith({ second, first }));
    // Negative zero is the same battery level as zero, and hashes alike.
    const DeviceHealth empty = healthWith({}, 0.0);
    const DeviceHealth negativeZero = healthWith({}, -0.0);
    EXPECT_EQ(empty, negativeZero);
    EXPECT_EQ(std::hash<DeviceHealth> {}(empty), std::hash<DeviceHealth> {}(negativeZero));
}

TEST(InstalledApp, VersionIsTheOnlyOptionalKey)
{
    const InstalledApp app { "com.example.notes", "Notes", "2.1", true };
    EXPECT_EQ(encode(app), R"({"appID":"com.example.notes","name":"Notes","version":"2.1","isSystem":true})");
    EXPECT_EQ(decodeJSON<InstalledApp>(encode(app)), app);
    EXPECT_EQ(encode(InstalledApp { "org.example", "Example", std::nullopt, false }),
        R"({"appID":"org.example","name":"Example","isSystem":false})");
    EXPECT_EQ(decodeJSON<InstalledApp>(R"({"appID":"org.example","name":"Example","isSystem":false})"),
        (InstalledApp { "org.example", "Example", std::nullopt, false }));
    expectDecodingFailure<InstalledApp>(R"({"appID":"org.example","name":"Example"})", Kind::keyNotFound, "isSystem");
    expectDecodingFailure<InstalledApp>(R"({"name":"Example","isSystem":true})", Kind::keyNotFound, "appID");
}

} // namespace
} // namespace pexil::model
