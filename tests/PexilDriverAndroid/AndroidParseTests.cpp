#include "PexilADB/ADBError.h"
#include "PexilADB/AgentWire.h"
#include "PexilDriverAndroid/AndroidError.h"
#include "PexilDriverAndroid/AndroidParse.h"
#include "PexilPlatform/Cancellation.h"

#include <gtest/gtest.h>

namespace pexil::driverandroid {
namespace {

namespace P = AndroidParse;

TEST(AndroidParse, ReadsGetpropIncludingValuesOverSeveralLines)
{
    EXPECT_EQ(P::properties("[ro.product.model]: [Pixel 7]\n")["ro.product.model"], "Pixel 7");
    const auto multi = P::properties("[a]: [one\ntwo\n\nthree]\n[b]: [x]");
    EXPECT_EQ(multi.at("a"), "one\ntwo\n\nthree");
    EXPECT_EQ(multi.at("b"), "x");
    EXPECT_EQ(P::properties("[a]: [open\n[b]: [x]").at("a"), "open");
    EXPECT_EQ(P::properties("[a]: [v]\r\n[b]: [w]\r\n").at("a"), "v]\r");
}

TEST(AndroidParse, ReadsDisplaySizeDensityAndRotation)
{
    EXPECT_EQ(P::wmSize("Physical size: 1080x2400\n"), (P::Size { 1080, 2400 }));
    EXPECT_EQ(P::wmSize("Override size: 720x1600\nPhysical size: 1080x2400\n"), (P::Size { 720, 1600 }));
    EXPECT_EQ(P::wmSize("Physical size: 1080 x 2400"), std::nullopt);
    EXPECT_EQ(P::wmSize("Physical size: 1080x2400x3"), std::nullopt);
    EXPECT_EQ(P::wmDensity("Physical density: 420\nOverride density: 480\n"), 480);
    EXPECT_EQ(P::rotation("    SurfaceOrientation: 1\n"), 1);
    EXPECT_EQ(P::rotation("SurfaceOrientation: n/a\nmRotation=2\n"), std::nullopt);
    EXPECT_EQ(P::rotation("  mCurrentRotation=ROTATION_90\n"), 1);
    EXPECT_EQ(P::rotation("mCurrentRotation=ROTATION_270"), 3);
    EXPECT_EQ(P::rotation("Viewport INTERNAL: displayId=0, orientation=3, logicalFrame=[0, 0, 1080, 2400]"), 3);
    EXPECT_EQ(P::rotation("Viewport INTERNAL: displayId=1, orientation=3,"), std::nullopt);
}

TEST(AndroidParse, ReadsPackagesBatteryAndResults)
{
    EXPECT_EQ(P::versionName("  versionCode=3\n    versionName=1.2.3\n"), "1.2.3");
    EXPECT_EQ(P::broadcastResult("Broadcast completed: result=0"), 0);
    EXPECT_EQ(P::broadcastResult("Broadcast completed: result=-1"), -1);
    EXPECT_EQ(P::broadcastResult("result=abc"), std::nullopt);
    EXPECT_EQ(P::appOpMode("MOCK_LOCATION: allow; time=+1m2s ago"), "allow");
    EXPECT_EQ(P::appOpMode("Uid mode: MOCK_LOCATION: ignore"), std::nullopt);
    EXPECT_EQ(P::battery("  level: 85\n  scale: 100\n  status: 5\n"), (P::Battery { 0.85, true }));
    EXPECT_EQ(P::battery("level: 85").level, 0.85);
    EXPECT_EQ(P::battery("level: 85\nscale: 0").level, std::nullopt);
    EXPECT_EQ(P::battery("status: 3").charging, false);
    EXPECT_EQ(P::resolvedComponent("priority=0 preferredOrder=0\ncom.app/.Main\n"), "com.app/.Main");
    EXPECT_EQ(P::resolvedComponent("No activity found"), std::nullopt);
    EXPECT_EQ(P::packages("package:com.b uid:1\n  package:com.skip\npackage:com.a\n"),
        (std::vector<std::string> { "com.b", "com.a" }));
    EXPECT_EQ(P::amFailure({ platform::bytesFromString("Starting: Intent { cmp=a/.B }"), {}, 0 }), std::nullopt);
    EXPECT_EQ(P::amFailure({ platform::bytesFromString(
                                 "Starting: Intent\nError: Activity not started, unable to resolve Intent\n"),
                  {}, 0 }),
        "Error: Activity not started, unable to resolve Intent");
    EXPECT_EQ(P::amFailure({ {}, {}, 1 }), "");
}

template <typename E> model::PexilError map(E error, std::string_view context)
{
    return androidError(std::make_exception_ptr(std::move(error)), context);
}

TEST(AndroidError, MapsEveryFailureToItsCodeMessageAndFixIt)
{
    using model::PexilErrorCode;
    const model::PexilError original(PexilErrorCode::deviceBusy, "busy", true, std::nullopt);
    EXPECT_EQ(map(original, "x").message, "busy");
    EXPECT_EQ(map(platform::CancellationError(), "screenshot").message, "screenshot was cancelled");

    const auto refused = map(adb::ADBError::connectionRefused("127.0.0.1:5037: Connection refused"), "adb server");
    EXPECT_EQ(refused.code, PexilErrorCode::deviceDisconnected);
    EXPECT_EQ(refused.message, "adb server: the adb server is not reachable (127.0.0.1:5037: Connection refused)");
    EXPECT_TRUE(refused.retryable);
    EXPECT_EQ(refused.fixIt->checkID, "android.adb.server");

    const auto unauthorized = map(adb::ADBError::failed("device unauthorized. offline"), "elements");
    EXPECT_EQ(unauthorized.code, PexilErrorCode::notTrusted);
    EXPECT_FALSE(unauthorized.retryable);
    EXPECT_EQ(unauthorized.fixIt->checkID, "android.usb-debugging.authorized");

    const auto missing = map(adb::ADBError::failed("device 'emulator-5554' not found"), "ctx");
    EXPECT_EQ(missing.code, PexilErrorCode::deviceDisconnected);
    EXPECT_EQ(missing.message, "ctx: device 'emulator-5554' not found");
    EXPECT_TRUE(missing.retryable);

    const std::pair<adb::ADBError, PexilErrorCode> kinds[] = {
        { adb::ADBError::closed("x"), PexilErrorCode::actionFailed },
        { adb::ADBError::failed("weird"), PexilErrorCode::actionFailed },
        { adb::ADBError::protocolViolation("x"), PexilErrorCode::internalError },
        { adb::ADBError::command("x"), PexilErrorCode::actionFailed },
        { adb::ADBError::timedOut("x"), PexilErrorCode::timeout },
    };
    for (const auto& [error, code] : kinds)
        EXPECT_EQ(map(error, "c").code, code) << error.description();

    EXPECT_EQ(map(adb::AgentFailure("not_pexil", "trust me"), "typing").message,
        "typing: the agent socket did not prove it is Pexil; another app may be imitating it");
    EXPECT_EQ(map(adb::AgentFailure("no_field", "x"), "typing").message, "typing: no text field has focus");
    EXPECT_TRUE(map(adb::AgentFailure("no_session", "later"), "t").retryable);
    EXPECT_EQ(map(adb::AgentFailure("no_key", "k"), "t").code, PexilErrorCode::capabilityUnsupported);
    EXPECT_EQ(map(std::runtime_error("disk"), "t").message, "t: disk");
    EXPECT_EQ(map(std::runtime_error("disk"), "t").code, PexilErrorCode::internalError);
}

} // namespace
} // namespace pexil::driverandroid
