#include "PexilADB/ADBClient.h"
#include "PexilADB/TCPConnector.h"
#include "PexilDriverAndroid/AndroidImages.h"
#include "PexilDriverAndroid/AndroidSession.h"
#include "PexilModel/PexilError.h"
#include "support/AdbServerTesting.h"
#include "support/FakePhone.h"
#include "support/FakeScrcpyServer.h"
#include "support/H264Encoding.h"
#include "support/ManualClock.h"
#include "support/Polling.h"
#include "support/TempDirectory.h"

#include <gtest/gtest.h>

#include <fstream>

namespace pexil::driverandroid {
namespace {

using driverkit::ResolvedAction;
using driverkit::ScreenWatcher;
using model::Action;
using model::PexilErrorCode;
using model::Target;

Target at(double x, double y)
{
    return Target::point({ x, y }, model::CoordinateSpace { model::CoordinateSpace::Normalized {} });
}

class AndroidSessionOnFakePhone : public testsupport::AttachedPhoneTest {
protected:
    void SetUp() override
    {
        testsupport::AttachedPhoneTest::SetUp();
        if (IsSkipped())
            return;
        phone_.respond("wm size", { "Physical size: 1080x2400\n", "", 0 });
        phone_.respond("wm density", { "Physical density: 420\n", "", 0 });
        phone_.respond("dumpsys input", { "  SurfaceOrientation: 0\n", "", 0 });
        phone_.respond("settings get secure enabled_input_methods",
            { "com.android.inputmethod.latin/.LatinIME:com.other.kb/.Service\n", "", 0 });
        phone_.respondToPrefix("input ", { "", "", 0 });
    }

    AndroidDeviceInfo info(const testsupport::FakePhone& phone) const
    {
        AndroidDeviceInfo info;
        info.serial = phone.serial();
        info.id = model::DeviceID { "android:FAKE123" };
        info.descriptor.id = info.id;
        info.descriptor.name = "Desk phone";
        info.sdk = 34;
        return info;
    }

    std::shared_ptr<AndroidSession> open(std::chrono::nanoseconds poll = std::chrono::hours(1))
    {
        const AndroidDriverConfiguration configuration(
            *client_, std::nullopt, std::nullopt, "/nonexistent", 10, false, nullptr, poll);
        return AndroidSession::open(info(phone_), configuration, clock_);
    }

    ResolvedAction resolved(Action action) const
    {
        return ResolvedAction(std::move(action), clock_->now().advanced(std::chrono::seconds(30)), ScreenWatcher::core);
    }

    /// The shell lines the phone received since `from`, without the set-up's reads.
    std::vector<std::string> commandsSince(std::size_t from) const
    {
        const auto all = phone_.commands();
        return { all.begin() + static_cast<std::ptrdiff_t>(from), all.end() };
    }

    template <typename F> model::PexilError refusal(F&& call)
    {
        try {
            call();
        } catch (const model::PexilError& error) {
            return error;
        }
        ADD_FAILURE() << "no refusal";
        return {};
    }

    /// A session whose set-up starts scrcpy on the fake phone, its video made of `video`.
    std::shared_ptr<AndroidSession> openWithScrcpy(std::vector<platform::Bytes> video = {})
    {
        const auto jar = folder_.path() / "scrcpy-server.jar";
        std::ofstream(jar) << "jar";
        // The server's socket name carries a random id that is only known once the session launches it.
        phone_.setShellScript(
            [this, video](const std::string& command, const auto&) -> testsupport::FakePhone::ShellReply {
                const auto at = command.find("scid=");
                if (command.rfind("CLASSPATH=", 0) != 0 || at == std::string::npos)
                    return { "", "not found\n", 127 };
                std::lock_guard lock(scrcpyMutex_);
                scrcpy_ = std::make_unique<testsupport::FakeScrcpyServer>(
                    phone_, "scrcpy_" + command.substr(at + 5, 8), true);
                if (!video.empty())
                    scrcpy_->packets_ = video;
                return { "", "", 0 };
            });
        const AndroidDriverConfiguration configuration(*client_, std::nullopt, ScrcpyServerPackage { jar, "3.1" },
            "/nonexistent", 10, false, nullptr, std::chrono::hours(1));
        auto session = AndroidSession::open(info(phone_), configuration, clock_);
        EXPECT_TRUE(session->setupNotes().empty()) << session->setupNotes().front();
        return session;
    }

    testsupport::FakeScrcpyServer* scrcpyServer()
    {
        std::lock_guard lock(scrcpyMutex_);
        return scrcpy_.get();
    }
    std::shared_ptr<testsupport::ManualClock> clock_ = std::make_shared<testsupport::ManualClock>();
    testsupport::TempDirectory folder_;
    std::mutex scrcpyMutex_;
    std::unique_ptr<testsupport::FakeScrcpyServer> scrcpy_;
};

TEST_F(AndroidSessionOnFakePhone, OpensAShellOnlySessionWithTheDisplayItRead)
{
    const auto session = open();
    const model::DisplayInfo display = session->display();
    EXPECT_EQ(display.pixelSize, (model::Size { 1080, 2400 }));
    EXPECT_DOUBLE_EQ(display.scale, 2.625);
    EXPECT_EQ(display.orientation, model::Orientation::portrait);

    const model::Capabilities caps = session->capabilities();
    for (auto kind : { model::ActionKind::tap, model::ActionKind::swipe, model::ActionKind::typeText })
        EXPECT_TRUE(caps.actions.contains(kind)) << model::rawValue(kind);
    EXPECT_FALSE(caps.actions.contains(model::ActionKind::multiTouch));
    EXPECT_EQ(caps.text.maxCharactersPerCall, 1000);
    EXPECT_TRUE(session->setupNotes().empty());
    EXPECT_EQ(session->descriptor().name, "Desk phone");

    const model::DeviceHealth health = session->health();
    ASSERT_GE(health.checks.size(), 4u);
    EXPECT_EQ(health.checks[0].id, "android.agent.running");
    EXPECT_EQ(
        health.checks[0].detail, "any-language typing, secure entry, clipboard and notifications need the Pexil agent");
    session->close();
}

TEST_F(AndroidSessionOnFakePhone, APhoneWithoutShellV2IsRefused)
{
    testsupport::FakePhone old(testsupport::FakePhone::Options { "p", "m", "d", "cmd" });
    attach(old);
    const AndroidDriverConfiguration configuration(*client_, std::nullopt, std::nullopt, "/nonexistent", 10, false);
    const auto refused = refusal([&] { AndroidSession::open(info(old), configuration, clock_); });
    EXPECT_EQ(refused.code, PexilErrorCode::setupIncomplete);
    EXPECT_EQ(refused.message, "Desk phone runs an Android version older than 7, which Pexil does not support");
    ASSERT_TRUE(refused.fixIt);
    EXPECT_EQ(refused.fixIt->checkID, "android.version.supported");
    EXPECT_TRUE(old.commands().empty());
}

TEST_F(AndroidSessionOnFakePhone, ActionsReachThePhoneAsInputCommands)
{
    const auto session = open();
    struct Case {
        Action action;
        std::vector<std::string> commands;
    };
    const std::vector<Case> cases {
        { Action::tap(at(0.5, 0.5), 1), { "input tap 540 1200" } },
        { Action::tap(at(1, 0), 2), { "input tap 1079 0; sleep 0.090; input tap 1079 0" } },
        { Action::swipe(at(0.5, 0.8), model::SwipeDirection::up, 0.5, model::Speed::fast),
            { "input swipe 540 1920 540 720 140" } },
        { Action::longPress(at(0.25, 0.25), 2000), { "input swipe 270 600 270 600 2000" } },
        { Action::typeText("50% off", std::nullopt, false, true), { "input text '50\\%%soff'", "input keyevent 66" } },
        { Action::typeText("x", at(0.5, 0.5), true, false),
            { "input tap 540 1200", "input keycombination 113 29", "input keyevent 67", "input text x" } },
        { Action::pressButton(model::HardwareButton::home, std::nullopt), { "input keyevent 3" } },
        { Action::pressButton(model::HardwareButton::power, 500), { "input keyevent --longpress 26" } },
    };
    for (const Case& c : cases) {
        const std::size_t before = phone_.commands().size();
        const driverkit::DriverActionResult result = session->perform(resolved(c.action));
        EXPECT_EQ(commandsSince(before), c.commands) << model::rawValue(c.action.kind());
        EXPECT_EQ(result.completedAt, clock_->now());
    }
    session->close();
}

TEST_F(AndroidSessionOnFakePhone, ActionsAreRefusedBeforeAnythingIsSent)
{
    const auto session = open();
    const std::size_t before = phone_.commands().size();
    struct Case {
        Action action;
        PexilErrorCode code;
        std::string message;
    };
    const std::vector<Case> cases {
        { Action::typeText("café", std::nullopt, false, false), PexilErrorCode::capabilityUnsupported,
            "without the Pexil keyboard this device can only type printable ASCII" },
        { Action::gesture({ { { { 0.1, 0.1 } }, 100 }, { { { 0.2, 0.2 } }, 100 } }),
            PexilErrorCode::capabilityUnsupported, "multiTouch is not supported on this device" },
        { Action::runShortcut("x", std::nullopt), PexilErrorCode::capabilityUnsupported,
            "runShortcut is not supported on this device" },
        { Action::tap(at(1.2, 0.5), 1), PexilErrorCode::invalidRequest,
            "point (1.2, 0.5) is outside the normalized screen" },
        // Keys need scrcpy or the automation service; the shell offers only buttons.
        { Action::key(model::Key::named(model::NamedKey::enter), {}, 1), PexilErrorCode::capabilityUnsupported,
            "key is not supported on this device" },
    };
    for (const Case& c : cases) {
        const auto refused = refusal([&] { session->perform(resolved(c.action)); });
        EXPECT_EQ(refused.code, c.code) << c.message;
        EXPECT_EQ(refused.message, c.message);
    }
    const ResolvedAction late(
        Action::tap(at(0.5, 0.5), 1), clock_->now().advanced(-std::chrono::nanoseconds(1)), ScreenWatcher::core);
    const auto timedOut = refusal([&] { session->perform(late); });
    EXPECT_EQ(timedOut.code, PexilErrorCode::timeout);
    EXPECT_EQ(timedOut.message, "the deadline passed before the action ran");
    EXPECT_EQ(phone_.commands().size(), before);

    session->close();
    const auto closed = refusal([&] { session->perform(resolved(Action::tap(at(0.5, 0.5), 1))); });
    EXPECT_EQ(closed.code, PexilErrorCode::deviceDisconnected);
    EXPECT_EQ(closed.message, "the session is closed");
}

TEST_F(AndroidSessionOnFakePhone, AScreenshotIsThePhonesPictureInTheAskedSize)
{
    phone_.respond("wm size", { "Physical size: 108x240\n", "", 0 });
    phone_.respond("wm density", { "Physical density: 160\n", "", 0 });
    const auto session = open();
    AndroidImages::Image picture { 108, 240, platform::Bytes(108 * 240 * 4, std::uint8_t { 0xFF }) };
    const platform::Bytes png = AndroidImages::encode(picture, driverkit::ScreenshotOptions {});
    phone_.respond("screencap -p", { std::string(png.begin(), png.end()), "", 0 });

    const driverkit::Screenshot full = session->screenshot({});
    EXPECT_EQ(full.data, png);
    EXPECT_EQ(full.imageSize, (model::Size { 108, 240 }));
    EXPECT_EQ(full.id, "shot_" + session->sessionToken() + "_1");
    EXPECT_EQ(full.capturedAt, clock_->now());

    driverkit::ScreenshotOptions small;
    small.maxLongEdge = 120;
    const driverkit::Screenshot scaled = session->screenshot(small);
    EXPECT_EQ(scaled.imageSize, (model::Size { 54, 120 }));
    const auto decoded = AndroidImages::decode(scaled.data);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->width, 54u);
    EXPECT_EQ(decoded->height, 120u);
    EXPECT_EQ(scaled.id, "shot_" + session->sessionToken() + "_2");

    phone_.respond("screencap -p", { "WARNING: linker\n", "", 0 });
    const auto refused = refusal([&] { session->screenshot({}); });
    EXPECT_EQ(refused.code, PexilErrorCode::actionFailed);
    EXPECT_EQ(refused.message, "screencap returned no PNG");
    phone_.respond("screencap -p", { std::string(png.begin(), png.end()), "", 0 });
    EXPECT_EQ(session->screenshot({}).id, "shot_" + session->sessionToken() + "_3");
    session->close();
}

TEST_F(AndroidSessionOnFakePhone, ASnapshotMapsTheDumpAndNoticesARotation)
{
    const auto session = open();
    auto events = session->events();
    phone_.respond("uiautomator dump /dev/tty",
        { "<hierarchy rotation=\"1\" foreground=\"com.app\">"
          "<node class=\"android.widget.FrameLayout\" package=\"com.app\" bounds=\"[0,0][2400,1080]\">"
          "<node class=\"android.widget.Button\" text=\"OK\" bounds=\"[1200,540][2400,1080]\"/>"
          "<node class=\"android.widget.EditText\" password=\"true\" text=\"hunter2\" bounds=\"[0,0][1200,540]\"/>"
          "</node></hierarchy>\nUI hierchary dumped to: /dev/tty\n",
            "", 0 });
    phone_.respond("wm size", { "Physical size: 1080x2400\nOverride size: 2400x1080\n", "", 0 });
    phone_.respond("dumpsys input", { "  SurfaceOrientation: 1\n", "", 0 });

    const model::ElementSnapshot snapshot = session->elements(false);
    EXPECT_EQ(snapshot.snapshotID, "snap_" + session->sessionToken() + "_1");
    EXPECT_EQ(snapshot.foregroundAppID, "com.app");
    EXPECT_EQ(snapshot.display.orientation, model::Orientation::landscapeLeft);
    EXPECT_EQ(snapshot.display.pixelSize, (model::Size { 2400, 1080 }));
    const model::UIElement& layout = snapshot.root.children.at(0);
    ASSERT_EQ(layout.children.size(), 2u);
    EXPECT_EQ(layout.children[0].role, model::ElementRole::button);
    EXPECT_EQ(layout.children[0].label, "OK");
    EXPECT_EQ(layout.children[0].frame, (model::Rect { { 0.5, 0.5 }, { 0.5, 0.5 } }));
    EXPECT_NE(layout.children[1].value, "hunter2");

    const auto changed = events.next();
    ASSERT_TRUE(changed);
    const auto* display = std::get_if<model::DeviceEvent::DisplayChanged>(&changed->value);
    ASSERT_TRUE(display);
    EXPECT_EQ(session->elements(true).snapshotID, "snap_" + session->sessionToken() + "_2");
    session->close();
    EXPECT_FALSE(events.next()) << "a second reading of the same display announces nothing";
}

TEST_F(AndroidSessionOnFakePhone, APhoneThatGoesAwayEndsTheSession)
{
    const auto session = open(std::chrono::milliseconds(20));
    auto events = session->events();
    server_->detach(phone_);
    std::optional<model::DeviceEvent> event;
    do {
        event = events.next();
        ASSERT_TRUE(event) << "the stream ended without a disconnection";
    } while (!std::holds_alternative<model::DeviceEvent::Disconnected>(event->value));
    const model::PexilError reason = std::get<model::DeviceEvent::Disconnected>(event->value).reason;
    EXPECT_EQ(reason.code, PexilErrorCode::deviceDisconnected);
    EXPECT_EQ(reason.message.rfind("Desk phone is no longer connected", 0), 0u) << reason.message;
    EXPECT_FALSE(events.next());

    const auto refused = refusal([&] { session->perform(resolved(Action::tap(at(0.5, 0.5), 1))); });
    EXPECT_EQ(refused, reason);
    EXPECT_FALSE(session->unavailableReason()) << "a closed session is not unavailable, it is gone";
    EXPECT_FALSE(session->frames().next());
}

TEST_F(AndroidSessionOnFakePhone, ClosingPutsTheTextSizeBack)
{
    phone_.respond("settings get system font_scale", { "1.0\n", "", 0 });
    phone_.respondToPrefix("settings put system font_scale", { "", "", 0 });
    const auto session = open();
    const std::size_t before = phone_.commands().size();
    session->perform(resolved(Action::setTextSize(model::TextSize::large)));
    session->perform(resolved(Action::setTextSize(model::TextSize::medium)));
    session->close();
    session->close();
    EXPECT_EQ(commandsSince(before),
        (std::vector<std::string> { "settings get system font_scale", "settings put system font_scale 1.15",
            "settings put system font_scale 1.0", "settings put system font_scale 1.0" }));
}

TEST_F(AndroidSessionOnFakePhone, MissingHelpersLeaveNotesAndTheSessionSaysWhy)
{
    const AndroidDriverConfiguration configuration(*client_,
        AgentPackage { "/nonexistent/agent.apk", "/nonexistent/automation.apk", "1.0" },
        ScrcpyServerPackage { "/nonexistent/scrcpy-server.jar", "2.4" }, "/nonexistent", 10, false);
    const auto session = AndroidSession::open(info(phone_), configuration, clock_);
    const std::vector<std::string> notes = session->setupNotes();
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_EQ(notes[0].rfind("Pexil agent: ", 0), 0u) << notes[0];
    EXPECT_EQ(notes[1], "scrcpy: the scrcpy server /nonexistent/scrcpy-server.jar is not readable");

    // With its agent configured but not running, the phone offers no touches or typing at all.
    const model::Capabilities caps = session->capabilities();
    EXPECT_FALSE(caps.actions.contains(model::ActionKind::tap));
    EXPECT_FALSE(caps.actions.contains(model::ActionKind::typeText));
    EXPECT_EQ(caps.screen.source, model::ScreenCapability::Source::runner);
    const auto refused = refusal([&] { session->perform(resolved(Action::tap(at(0.5, 0.5), 1))); });
    EXPECT_EQ(refused.message, "tap is not supported on this device");

    const auto reason = session->unavailableReason();
    ASSERT_TRUE(reason);
    EXPECT_EQ(reason->code, PexilErrorCode::setupIncomplete);
    EXPECT_EQ(reason->message, "Pexil's helper app is not running on Desk phone: " + notes[0].substr(13));
    EXPECT_EQ(reason->details.at("couldNotRun"), "helperNotRunning");
    const model::DeviceHealth health = session->health();
    EXPECT_EQ(health.checks.at(0).status, model::HealthCheckStatus::failing);
    EXPECT_EQ(health.checks.at(0).detail, notes[0].substr(13));

    // A warm-up tries the agent again: its old note is replaced, not repeated, and announced as a warning.
    auto events = session->events();
    session->warmUp();
    const auto warning = events.next();
    ASSERT_TRUE(warning);
    const auto* log = std::get_if<model::DeviceEvent::Log>(&warning->value);
    ASSERT_TRUE(log);
    EXPECT_EQ(log->message, notes[0]);
    EXPECT_FALSE(session->health().preparing) << "the retry ended before it announced its note";
    EXPECT_EQ(session->setupNotes(), (std::vector<std::string> { notes[1], notes[0] }));

    session->close();
    EXPECT_FALSE(session->unavailableReason());
}

TEST_F(AndroidSessionOnFakePhone, APhoneHasNoEmulatorSnapshots)
{
    const auto session = open();
    const auto refused = refusal([&] { session->listSnapshots(); });
    EXPECT_EQ(refused.code, PexilErrorCode::capabilityUnsupported);
    EXPECT_EQ(refused.message, "only emulators have a console");
    EXPECT_FALSE(session->unavailableReason()) << "a shell-only configuration is usable as it is";
    session->close();
}

TEST_F(AndroidSessionOnFakePhone, RotationLocksTheTurnAndIsPutBackAtClose)
{
    phone_.respond("settings get system accelerometer_rotation", { "1\n", "", 0 });
    phone_.respond("settings get system user_rotation", { "0\n", "", 0 });
    phone_.respondToPrefix("settings put system", { "", "", 0 });
    const auto session = open();
    auto events = session->events();
    const std::size_t before = phone_.commands().size();
    phone_.respond("dumpsys input", { "  SurfaceOrientation: 1\n", "", 0 });
    const driverkit::DriverActionResult turned
        = session->perform(resolved(Action::rotate(model::Orientation::landscapeLeft)));
    EXPECT_FALSE(turned.note);
    EXPECT_EQ(session->display().orientation, model::Orientation::landscapeLeft);
    const auto changed = events.next();
    ASSERT_TRUE(changed);
    EXPECT_TRUE(std::holds_alternative<model::DeviceEvent::DisplayChanged>(changed->value));

    phone_.respond("dumpsys input", { "  SurfaceOrientation: 0\n", "", 0 });
    session->perform(resolved(Action::rotate(model::Orientation::portrait)));
    session->close();
    const std::vector<std::string> expected { "settings get system accelerometer_rotation",
        "settings get system user_rotation", "settings put system accelerometer_rotation 0",
        "settings put system user_rotation 1", "wm size", "wm density", "dumpsys input",
        // The second turn reads nothing back: the device's own settings were recorded once.
        "settings put system accelerometer_rotation 0", "settings put system user_rotation 0", "wm size", "wm density",
        "dumpsys input",
        // Closing unlocks and restores what the device had.
        "settings put system accelerometer_rotation 1", "settings put system user_rotation 0",
        "settings put system accelerometer_rotation 1" };
    EXPECT_EQ(commandsSince(before), expected);
}

TEST_F(AndroidSessionOnFakePhone, WithScrcpyKeysAndTheClipboardGoThroughItsControlSocket)
{
    const auto session = openWithScrcpy();
    ASSERT_TRUE(session->setupNotes().empty()) << session->setupNotes().front();
    const model::Capabilities caps = session->capabilities();
    EXPECT_EQ(caps.screen.source, model::ScreenCapability::Source::scrcpy);
    EXPECT_TRUE(caps.actions.contains(model::ActionKind::key));
    EXPECT_TRUE(caps.actions.contains(model::ActionKind::getClipboard));

    const driverkit::DriverActionResult read = session->perform(resolved(Action::getClipboard()));
    EXPECT_EQ(read.clipboardText, "hello");
    const std::size_t before = phone_.commands().size();
    session->perform(resolved(Action::key(model::Key::character("A"), {}, 1)));
    const std::string down("\x00\x00\x00\x00\x00\x1d\x00\x00\x00\x00\x00\x00\x00\x41", 14);
    const std::string up("\x00\x01\x00\x00\x00\x1d\x00\x00\x00\x00\x00\x00\x00\x41", 14);
    testsupport::FakeScrcpyServer* server = scrcpyServer();
    ASSERT_TRUE(server);
    testsupport::waitFor([&] { return server->control().size() >= 2 + 2 * 14; });
    EXPECT_EQ(server->control(), std::string("\x08\x00", 2) + down + up);
    EXPECT_EQ(phone_.commands().size(), before) << "no shell input while scrcpy runs";
    // The fake's video holds no decodable picture; what matters is that frames never outlive the session.
    auto frames = session->frames();
    session->close();
    EXPECT_FALSE(frames.next());
}

TEST_F(AndroidSessionOnFakePhone, ScrcpyVideoBecomesLiveFrames)
{
    const std::vector<platform::Bytes> pictures = testsupport::encodeMovingSquare(96, 64, 3);
    if (pictures.empty())
        GTEST_SKIP() << "libavcodec has no libx264 encoder";
    std::vector<platform::Bytes> video;
    for (std::size_t i = 0; i < pictures.size(); ++i)
        video.push_back(adb::ScrcpyPacket { false, i == 0, 1000 * i, pictures[i] }.encoded());
    const auto session = openWithScrcpy(video);
    EXPECT_TRUE(session->capabilities().screen.liveStream);
    auto frames = session->frames();
    for (std::uint64_t sequence = 1; sequence <= pictures.size(); ++sequence) {
        const auto frame = frames.next();
        ASSERT_TRUE(frame);
        EXPECT_EQ(frame->sequence, sequence);
        ASSERT_TRUE(frame->pixelBuffer);
        EXPECT_EQ(frame->pixelBuffer->width, 96u);
        EXPECT_EQ(frame->pixelBuffer->height, 64u);
        EXPECT_EQ(frame->presentedAt, clock_->now());
        EXPECT_EQ(frame->display, session->display());
    }
    session->close();
    EXPECT_FALSE(frames.next());
}

TEST_F(AndroidSessionOnFakePhone, TheKeyboardIsDismissedOnlyWhenItIsOpenAndUrlsNeedAnApp)
{
    const auto session = open();
    phone_.respond("dumpsys input_method", { "  mInputShown=false\n", "", 0 });
    std::size_t before = phone_.commands().size();
    const auto closed = session->perform(resolved(Action::dismissKeyboard()));
    EXPECT_EQ(closed.note, "the keyboard was not open");
    EXPECT_EQ(commandsSince(before), (std::vector<std::string> { "dumpsys input_method" }));

    phone_.respond("dumpsys input_method", { "  mInputShown=true\n", "", 0 });
    before = phone_.commands().size();
    EXPECT_FALSE(session->perform(resolved(Action::dismissKeyboard())).note);
    EXPECT_EQ(commandsSince(before), (std::vector<std::string> { "dumpsys input_method", "input keyevent 4" }));

    phone_.respondToPrefix("am start", { "Starting: Intent { act=android.intent.action.VIEW }\n", "", 0 });
    session->perform(resolved(Action::openURL("https://example.com/a b")));
    EXPECT_EQ(phone_.commands().back(), "am start -W -a android.intent.action.VIEW -d 'https://example.com/a b'");
    phone_.respondToPrefix("am start", { "", "", 1 });
    const auto refused = refusal([&] { session->perform(resolved(Action::openURL("myapp://x"))); });
    EXPECT_EQ(refused.code, PexilErrorCode::actionFailed);
    EXPECT_EQ(refused.message, "no app opened myapp://x: ");
    session->close();
}

} // namespace
} // namespace pexil::driverandroid
