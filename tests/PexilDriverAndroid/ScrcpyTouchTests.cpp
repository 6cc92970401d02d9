#include "PexilADB/ADBClient.h"
#include "PexilADB/ScrcpySession.h"
#include "PexilADB/TCPConnector.h"
#include "PexilDriverAndroid/ScrcpyTouch.h"
#include "support/FakePhone.h"
#include "support/FakeScrcpyServer.h"
#include "support/Polling.h"

#include <gtest/gtest.h>

namespace pexil::driverandroid {
namespace {

using adb::ScrcpyTouchAction;

TEST(TouchTimeline, SamplesEveryEightMillisecondsBetweenDownAndUp)
{
    const auto events = TouchTimeline::events(AndroidStrokes::tap({ 10, 20 }, 2));
    std::vector<std::pair<std::int64_t, ScrcpyTouchAction>> timeline;
    for (const TouchEvent& event : events)
        timeline.emplace_back(event.t, event.action);
    std::vector<std::pair<std::int64_t, ScrcpyTouchAction>> expected { { 0, ScrcpyTouchAction::down } };
    for (std::int64_t t = 8; t < 50; t += 8)
        expected.emplace_back(t, ScrcpyTouchAction::move);
    expected.emplace_back(50, ScrcpyTouchAction::up);
    expected.emplace_back(140, ScrcpyTouchAction::down);
    for (std::int64_t t = 148; t < 190; t += 8)
        expected.emplace_back(t, ScrcpyTouchAction::move);
    expected.emplace_back(190, ScrcpyTouchAction::up);
    EXPECT_EQ(timeline, expected);
    EXPECT_EQ(events.back().pointer, 1u);

    const auto swipe = TouchTimeline::events({ TouchStroke { { { 0, 0, 0 }, { 100, 0, 16 } } } });
    ASSERT_EQ(swipe.size(), 3u);
    EXPECT_EQ(swipe[1].x, 50);
}

TEST(ScrcpyTouch, MapsDisplayPixelsToTheVideo)
{
    const auto message
        = ScrcpyTouch::message({ 0, 3, ScrcpyTouchAction::down, 540, 1200 }, { 1080, 2400 }, { 540, 1200 });
    const auto& touch = std::get<adb::ScrcpyControlMessage::InjectTouch>(message.value);
    EXPECT_EQ(touch.x, 270u);
    EXPECT_EQ(touch.y, 600u);
    EXPECT_EQ(touch.screenWidth, 540);
    EXPECT_EQ(touch.pointerID, 3u);
    EXPECT_EQ(touch.pressure, 1.0f);
    const auto up = ScrcpyTouch::message({ 0, 0, ScrcpyTouchAction::up, 1079, 2399 }, { 1080, 2400 }, { 540, 1200 });
    EXPECT_EQ(std::get<adb::ScrcpyControlMessage::InjectTouch>(up.value).x, 539u);
    EXPECT_EQ(std::get<adb::ScrcpyControlMessage::InjectTouch>(up.value).pressure, 0.0f);
}

TEST(ScrcpyTouch, ATapReachesThePhoneAsScrcpyTouchMessages)
{
    if (!testsupport::AdbServer::available())
        GTEST_SKIP() << "adb is not installed";
    testsupport::FakePhone phone;
    phone.respondToPrefix("CLASSPATH=", { "", "", 0 });
    testsupport::AdbServer server;
    const adb::ADBClient client(
        std::make_shared<adb::TCPConnector>("127.0.0.1", server.port(), std::chrono::seconds(5)));
    server.attach(phone);
    testsupport::waitFor([&] {
        for (const adb::ADBDevice& device : client.devices())
            if (device.serial == phone.serial() && device.state == adb::ADBDevice::State("device"))
                return true;
        return false;
    });
    const adb::ScrcpyServerOptions options(7, "3.1", false, "h264", 0, 60, 8000000, true, false, false, false, "info");
    testsupport::FakeScrcpyServer fake(phone, options.socketName(), false);
    auto session = adb::ScrcpySession::start(
        client, phone.serial(), platform::bytesFromString("jar"), options, std::chrono::seconds(5));

    TouchTracker tracker;
    const model::Size display { 1080, 2400 };
    const auto strokes = AndroidStrokes::tap({ 540, 1200 }, 1);
    ScrcpyTouch::play(strokes, *session, display, display, tracker);
    EXPECT_TRUE(tracker.down().empty());
    platform::Bytes expected;
    for (const TouchEvent& event : TouchTimeline::events(strokes)) {
        const platform::Bytes bytes = ScrcpyTouch::message(event, display, display).encoded();
        expected.insert(expected.end(), bytes.begin(), bytes.end());
    }
    testsupport::waitFor([&] { return fake.control().size() >= expected.size(); });
    EXPECT_EQ(platform::bytesFromString(fake.control()), expected);
    const std::string control = fake.control();
    EXPECT_EQ(control.substr(0, 2), std::string("\x02\x00", 2)) << "a down touch first";
    EXPECT_EQ(control.substr(control.size() - 32, 2), std::string("\x02\x01", 2)) << "an up touch last";

    ScrcpyTouch::release({ 4 }, *session, display);
    testsupport::waitFor([&] { return fake.control().size() == expected.size() + 32; });
    session->close();
    ScrcpyTouch::release({ 5 }, *session, display);
}

} // namespace
} // namespace pexil::driverandroid
