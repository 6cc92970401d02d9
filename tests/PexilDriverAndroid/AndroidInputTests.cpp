#include "PexilADB/ADBClient.h"
#include "PexilADB/ADBError.h"
#include "PexilADB/TCPConnector.h"
#include "PexilDriverAndroid/AndroidInput.h"
#include "PexilModel/PexilError.h"
#include "support/FakePhone.h"
#include "support/Polling.h"

#include <gtest/gtest.h>

namespace pexil::driverandroid {
namespace {

std::vector<std::int64_t> times(const TouchStroke& stroke)
{
    std::vector<std::int64_t> result;
    for (const auto& sample : stroke.samples)
        result.push_back(sample.t);
    return result;
}

TEST(AndroidInput, TurnsNormalizedPathsIntoTimedStrokes)
{
    const auto three = AndroidInput::gesture({ { { { 0, 0 }, { 0.5, 0.5 }, { 1, 1 } }, 1000 } }, 1080, 2400);
    EXPECT_EQ(times(three.at(0)), (std::vector<std::int64_t> { 0, 500, 1000 }));
    EXPECT_EQ(three[0].samples[2].x, 1079);
    const auto four = AndroidInput::gesture({ { { { 0, 0 }, { 0, 0 }, { 0, 0 }, { 0, 0 } }, 1000 } }, 10, 10);
    EXPECT_EQ(times(four.at(0)), (std::vector<std::int64_t> { 0, 333, 666, 1000 }));
    const auto held = AndroidInput::gesture({ { { { -0.1, 0.5 } }, 0 } }, 1080, 2400);
    EXPECT_EQ(held.at(0).samples, (std::vector<TouchStroke::Sample> { { 0, 1200, 0 }, { 0, 1200, 1 } }));
    EXPECT_TRUE(AndroidInput::gesture({ { {}, 100 } }, 10, 10).at(0).samples.empty());

    const TouchStroke line { { { 0, 0, 0 }, { 100, 0, 100 } } };
    EXPECT_EQ(line.position(50).x, 50);
    EXPECT_EQ(line.position(-5).x, 0);
    EXPECT_EQ(line.position(200).x, 100);
    const TouchStroke sameTime { { { 0, 0, 0 }, { 5, 0, 10 }, { 9, 0, 10 } } };
    EXPECT_EQ(sameTime.position(10).x, 5);
}

TEST(AndroidInput, GivesKeyCodesAndMetaStates)
{
    EXPECT_EQ(AndroidInput::keyCode("Q"), (AndroidInput::KeyCode { 45, true }));
    EXPECT_EQ(AndroidInput::keyCode("q"), (AndroidInput::KeyCode { 45, false }));
    EXPECT_EQ(AndroidInput::keyCode("7"), (AndroidInput::KeyCode { 14, false }));
    EXPECT_EQ(AndroidInput::keyCode(" "), (AndroidInput::KeyCode { 62, false }));
    for (const char* none : { "!", "\xc3\xa9", "ab", "" })
        EXPECT_EQ(AndroidInput::keyCode(none), std::nullopt) << none;
    EXPECT_EQ(AndroidInput::metaState(
                  model::Modifiers(model::Modifiers::shift.rawValue | model::Modifiers::command.rawValue)),
        0x30041);
    EXPECT_EQ(AndroidInput::metaState(model::Modifiers()), 0);
}

TEST(AndroidStrokes, ShapeTapsSwipesDragsAndLongPresses)
{
    const auto taps = AndroidStrokes::tap({ 540, 1200 }, 3);
    ASSERT_EQ(taps.size(), 3u);
    EXPECT_EQ(times(taps[2]), (std::vector<std::int64_t> { 280, 330 }));
    EXPECT_EQ(AndroidStrokes::tap({ 1, 1 }, 0).size(), 1u);
    const auto swipe
        = AndroidStrokes::swipe({ 0.5, 0.3 }, model::SwipeDirection::up, 0.5, model::Speed::medium, 1080, 2400);
    EXPECT_EQ(times(swipe[0]), (std::vector<std::int64_t> { 0, 350, 370 }));
    EXPECT_EQ(swipe[0].samples[1].y, 0);
    const auto drag = AndroidStrokes::drag({ 10, 10 }, { 500, 900 }, 500, model::Speed::slow);
    EXPECT_EQ(times(drag[0]), (std::vector<std::int64_t> { 0, 500, 2300, 2400 }));
    EXPECT_EQ(times(AndroidStrokes::drag({ 0, 0 }, { 1, 1 }, -5, model::Speed::fast)[0]),
        (std::vector<std::int64_t> { 0, 0, 240, 340 }));
    EXPECT_EQ(times(AndroidStrokes::longPress({ 0, 0 }, 0)[0]), (std::vector<std::int64_t> { 0, 1 }));
}

TEST(ShellTouch, WritesTapsSwipesAndSleeps)
{
    EXPECT_EQ(ShellTouch::script(AndroidStrokes::tap({ 540.4, 1199.5 }, 3)),
        "input tap 540 1200; sleep 0.090; input tap 540 1200; sleep 0.090; input tap 540 1200");
    EXPECT_EQ(ShellTouch::script(AndroidStrokes::drag({ 10, 10 }, { 500, 900 }, 500, model::Speed::slow)),
        "input swipe 10 10 500 900 2400");
    EXPECT_EQ(ShellTouch::script(AndroidStrokes::longPress({ 300, 400 }, 2000)), "input swipe 300 400 300 400 2000");
    EXPECT_EQ(ShellTouch::script(
                  AndroidStrokes::swipe({ 0.5, 0.8 }, model::SwipeDirection::up, 0.5, model::Speed::fast, 1080, 2400)),
        "input swipe 540 1920 540 720 140");
    EXPECT_EQ(ShellTouch::script({}), "");
    const auto twoFingers = AndroidInput::gesture(
        { { { { 0.1, 0.1 }, { 0.2, 0.2 } }, 300 }, { { { 0.8, 0.8 }, { 0.7, 0.7 } }, 300 } }, 1080, 2400);
    try {
        ShellTouch::script(twoFingers);
        ADD_FAILURE() << "played two fingers through the shell";
    } catch (const model::PexilError& error) {
        EXPECT_EQ(error.code, model::PexilErrorCode::capabilityUnsupported);
        EXPECT_EQ(error.message, "multi-touch needs the Pexil automation service or scrcpy");
    }
}

TEST(ShellInput, EscapesTextAndBuildsKeyPresses)
{
    EXPECT_EQ(ShellInput::escapeText("50% off"), "50\\%%soff");
    EXPECT_EQ(ShellInput::escapeText("a%sb"), "a\\%sb");
    EXPECT_EQ(ShellInput::typing("hi there", true, true),
        (std::vector<std::vector<std::string>> {
            { "keycombination", "113", "29" }, { "keyevent", "67" }, { "text", "hi%sthere" }, { "keyevent", "66" } }));
    EXPECT_TRUE(ShellInput::typing("", false, false).empty());
    EXPECT_THROW(ShellInput::typing("caf\xc3\xa9", false, false), model::PexilError);
    EXPECT_THROW(ShellInput::typing("a\nb", false, false), model::PexilError);
    EXPECT_EQ(ShellInput::command(ShellInput::keyPress(26, 499)), "input keyevent 26");
    EXPECT_EQ(ShellInput::command(ShellInput::keyPress(26, 500)), "input keyevent --longpress 26");
    EXPECT_EQ(ShellInput::command({ "text", "it's 50\\%" }), "input text 'it'\\''s 50\\%'");
    EXPECT_EQ(ShellInput::name({ "keyevent", "66" }), "input keyevent");
    EXPECT_EQ(ShellInput::name({}), "input ");
}

TEST(AndroidKeys, MapsKeysAndButtonsAndPressesThemThroughTheShell)
{
    EXPECT_EQ(AndroidKeys::namedKeyCode(model::NamedKey::enter), 66);
    EXPECT_EQ(AndroidKeys::namedKeyCode(model::NamedKey::pageDown), 93);
    EXPECT_EQ(AndroidKeys::buttonKeyCode(model::HardwareButton::power), 26);
    EXPECT_EQ(AndroidKeys::buttonKeyCode(model::HardwareButton::recents), 187);
    try {
        AndroidKeys::buttonKeyCode(model::HardwareButton::lock);
        ADD_FAILURE() << "a lock button on Android";
    } catch (const model::PexilError& error) {
        EXPECT_EQ(error.message, "the lock button is not supported on Android");
    }
    const auto three = AndroidKeys::shellPresses(66, 0, 3, 0);
    ASSERT_EQ(three.size(), 3u);
    EXPECT_EQ(ShellInput::command(three[2]), "input keyevent 66");
    EXPECT_EQ(ShellInput::command(AndroidKeys::shellPresses(26, 0, 1, 500)[0]), "input keyevent --longpress 26");
    EXPECT_TRUE(AndroidKeys::shellPresses(26, 0, 0, 0).empty());
    EXPECT_THROW(AndroidKeys::shellPresses(66, 0x30000, 1, 0), model::PexilError);
}

TEST(ShellInput, TouchesTextAndKeysReachThePhoneAsTheseCommands)
{
    if (!testsupport::AdbServer::available())
        GTEST_SKIP() << "adb is not installed";
    testsupport::FakePhone phone;
    phone.respondToPrefix("input ", { "", "", 0 });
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
    auto run = [&](const std::string& line, const std::string& name) {
        client.shell(phone.serial(), line).requireSuccess(name);
    };
    const model::Point center = AndroidInput::pixel({ 0.5, 0.5 }, 1080, 2400);
    run(ShellTouch::script(AndroidStrokes::tap(center, 1)), "input");
    run(ShellTouch::script(
            AndroidStrokes::swipe({ 0.5, 0.8 }, model::SwipeDirection::up, 0.5, model::Speed::fast, 1080, 2400)),
        "input");
    for (const auto& step : ShellInput::typing("hello world 50%", false, true))
        run(ShellInput::command(step), ShellInput::name(step));
    run(ShellInput::command(ShellInput::keyPress(4, 0)), "input keyevent");
    EXPECT_EQ(phone.commands(),
        (std::vector<std::string> {
            "input tap 540 1200",
            "input swipe 540 1920 540 720 140",
            "input text 'hello%sworld%s50\\%'",
            "input keyevent 66",
            "input keyevent 4",
        }));
    phone.respondToPrefix("input keyevent 999", { "", "Error: unknown keycode\n", 1 });
    try {
        run(ShellInput::command(ShellInput::keyPress(999, 0)), "input keyevent");
        ADD_FAILURE() << "a failed key press passed";
    } catch (const adb::ADBError& error) {
        EXPECT_EQ(error.message(), "input keyevent exited with 1: Error: unknown keycode");
    }
}

} // namespace
} // namespace pexil::driverandroid
