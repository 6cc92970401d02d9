#include "PexilADB/ADBClient.h"
#include "PexilADB/ADBError.h"
#include "PexilADB/ByteStream.h"
#include "PexilADB/MemoryByteStream.h"
#include "PexilADB/Scrcpy.h"
#include "PexilADB/ScrcpySession.h"
#include "PexilADB/TCPConnector.h"
#include "support/AdbServerTesting.h"
#include "support/FakePhone.h"
#include "support/FakeScrcpyServer.h"
#include "support/Polling.h"

#include <gtest/gtest.h>

namespace pexil::adb {
namespace {

platform::Bytes bytes(std::string_view text)
{
    return platform::bytesFromString(text);
}

template <typename F> std::string failureOf(F&& call)
{
    try {
        call();
    } catch (const ADBError& error) {
        return error.description();
    }
    return "no failure";
}

ScrcpyServerOptions sessionOptions(std::uint32_t scid)
{
    return ScrcpyServerOptions(scid, "3.1", true, "h264", 0, 60, 8000000, true, false, false, false, "info");
}

TEST(ScrcpyServerOptions, BuildsTheLaunchLine)
{
    EXPECT_EQ(sessionOptions(0x1a2b3c4d).shellCommand(Scrcpy::serverDevicePath),
        "CLASSPATH=/data/local/tmp/pexil-scrcpy-server.jar app_process / com.genymobile.scrcpy.Server 3.1 "
        "scid=1a2b3c4d log_level=info tunnel_forward=true video=true audio=false control=true video_codec=h264 "
        "video_bit_rate=8000000 max_size=0 stay_awake=false clipboard_autosync=false power_off_on_close=false "
        "cleanup=true send_device_meta=true send_frame_meta=true send_dummy_byte=true send_codec_meta=true max_fps=60");
    EXPECT_EQ(sessionOptions(0).socketName(), "scrcpy_00000000");
    EXPECT_EQ(sessionOptions(0xc0ffee).socketName(), "scrcpy_00c0ffee");
    EXPECT_EQ(sessionOptions(0xFFFFFFFF).socketName(), "scrcpy_7fffffff");
    EXPECT_EQ(sessionOptions(0x80000001).scid, 1u);
    ScrcpyServerOptions options = sessionOptions(1);
    options.maxFPS.reset();
    EXPECT_EQ(options.arguments().size(), 18u);
    EXPECT_EQ(options.arguments().back(), "send_codec_meta=true");
    options.maxFPS = 0;
    EXPECT_EQ(options.arguments().back(), "max_fps=0");
    options.maxSize = -1;
    options.logLevel = "two words";
    options.version = "";
    const std::string command = options.shellCommand("/data/local/tmp/a b.jar");
    EXPECT_NE(command.find("max_size=-1 "), std::string::npos);
    EXPECT_NE(command.find("'log_level=two words'"), std::string::npos);
    EXPECT_NE(command.find("Server '' scid="), std::string::npos);
    EXPECT_EQ(command.rfind("CLASSPATH='/data/local/tmp/a b.jar' app_process", 0), 0u);
}

TEST(ScrcpyPacket, ReadsHeadersAndEncodesPackets)
{
    const auto config = ScrcpyPacket::parseHeader({ 0x80, 0, 0, 0, 0, 0, 0, 5, 0, 0, 0, 0x10 });
    EXPECT_TRUE(config.isConfig);
    EXPECT_FALSE(config.isKeyFrame);
    EXPECT_EQ(config.pts, std::nullopt);
    EXPECT_EQ(config.size, 16u);
    const auto key = ScrcpyPacket::parseHeader({ 0x40, 0, 0, 0, 0, 0x0F, 0x42, 0x40, 0, 0, 1, 0 });
    EXPECT_TRUE(key.isKeyFrame);
    EXPECT_EQ(key.pts, 1000000u);
    EXPECT_EQ(key.size, 256u);
    EXPECT_EQ(failureOf([] { ScrcpyPacket::parseHeader(platform::Bytes(12, 0)); }),
        "protocol violation: scrcpy packet of 0 bytes");
    EXPECT_EQ(failureOf([] {
        ScrcpyPacket::parseHeader({ 0, 0, 0, 0, 0, 0, 0, 0, 4, 0, 0, 0 });
    }),
        "protocol violation: scrcpy packet of 67108864 bytes");
    EXPECT_EQ(ScrcpyPacket::parseHeader({ 0, 0, 0, 0, 0, 0, 0, 0, 3, 0xff, 0xff, 0xff }).size, 0x3FFFFFFu);
    EXPECT_EQ(failureOf([] { ScrcpyPacket::parseHeader(platform::Bytes(11, 0)); }),
        "protocol violation: scrcpy packet header is 11 bytes");
    const platform::Bytes encoded = ScrcpyPacket { true, true, 5, { 1 } }.encoded();
    EXPECT_EQ(platform::Bytes(encoded.begin(), encoded.begin() + 8), (platform::Bytes { 0xC0, 0, 0, 0, 0, 0, 0, 5 }));

    EXPECT_EQ(failureOf([] {
        ScrcpyVideoHeader::parse({ 0x76, 0x70, 0x38, 0x30, 0, 0, 0, 1, 0, 0, 0, 1 });
    }),
        "protocol violation: scrcpy sent unknown codec id 0x76703830");
    EXPECT_EQ(ScrcpyVideoHeader::parse({ 0x68, 0x32, 0x36, 0x34, 0, 0, 0x04, 0x38, 0, 0, 0x09, 0x24 }),
        (ScrcpyVideoHeader { ScrcpyCodec::h264, 1080, 2340 }));
    EXPECT_EQ(failureOf([] { ScrcpyVideoHeader::parse(platform::Bytes(5, 0)); }),
        "protocol violation: scrcpy codec header is 5 bytes, expected 12");

    EXPECT_EQ(ScrcpyDeviceMeta::name(platform::Bytes(64, 'a')), std::string(64, 'a'));
    EXPECT_EQ(ScrcpyDeviceMeta::name(platform::Bytes(64, 0)), "");
    EXPECT_EQ(ScrcpyDeviceMeta::name({ 'P', 0xC3, 0 }), "P\xEF\xBF\xBD");
}

TEST(ScrcpyControlMessage, EncodesEveryMessageExactly)
{
    using M = ScrcpyControlMessage;
    EXPECT_EQ((M { M::InjectKeycode { ScrcpyKeyAction::up, 4, 0, 0 } }.encoded()),
        (platform::Bytes { 0, 1, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0 }));
    EXPECT_EQ((M { M::InjectTouch { ScrcpyTouchAction::down, 0, 100, 200, 1080, 2340, 1.0f, 0, 0 } }.encoded()),
        (platform::Bytes { 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x64, 0, 0, 0, 0xC8, 0x04, 0x38, 0x09, 0x24, 0xFF,
            0xFF, 0, 0, 0, 0, 0, 0, 0, 0 }));
    auto pressure = [](float value) {
        const platform::Bytes wire
            = M { M::InjectTouch { ScrcpyTouchAction::move, 0, 0, 0, 1, 1, value, 0, 0 } }.encoded();
        return platform::Bytes(wire.begin() + 22, wire.begin() + 24);
    };
    EXPECT_EQ(pressure(0.5f), (platform::Bytes { 0x80, 0 }));
    EXPECT_EQ(pressure(2.0f), (platform::Bytes { 0xFF, 0xFF }));
    EXPECT_EQ(pressure(-1.0f), (platform::Bytes { 0, 0 }));
    const platform::Bytes scroll = M { M::InjectScroll { 0, 0, 1, 1, 16, -8, 0 } }.encoded();
    EXPECT_EQ(scroll.size(), 21u);
    EXPECT_EQ(platform::Bytes(scroll.begin() + 13, scroll.begin() + 17), (platform::Bytes { 0x7F, 0xFF, 0xC0, 0 }));
    EXPECT_EQ((M { M::InjectScroll { 0, 0, 1, 1, 32, 0, 0 } }.encoded()[13]), 0x7F);
    EXPECT_EQ((M { M::InjectText { std::string(300, 'a') } }.encoded().size()), 305u);
    EXPECT_EQ(failureOf([] { M { M::InjectText { std::string(301, 'a') } }.encoded(); }),
        "protocol violation: scrcpy injects at most 300 bytes of text at once");
    std::string threeByte;
    for (int i = 0; i < 100; ++i)
        threeByte += "\xE2\x82\xAC";
    EXPECT_EQ((M { M::InjectText { threeByte } }.encoded().size()), 305u);
    EXPECT_THROW(M { M::InjectText { threeByte + "\xE2\x82\xAC" } }.encoded(), ADBError);
    EXPECT_EQ((M { M::SetClipboard { 1, "abc", true } }.encoded()),
        (platform::Bytes { 9, 0, 0, 0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 3, 'a', 'b', 'c' }));
    EXPECT_EQ(failureOf([] {
        M { M::SetClipboard { 1, std::string(262131, 'x'), false } }.encoded();
    }),
        "protocol violation: clipboard text of 262131 bytes is longer than scrcpy allows");
    const platform::Bytes app = M { M::StartApp { std::string(20, 'p') } }.encoded();
    EXPECT_EQ(app[0], 0x10);
    EXPECT_EQ(app[1], 0x14);
    EXPECT_EQ(failureOf([] { M { M::StartApp { std::string(256, 'p') } }.encoded(); }),
        "protocol violation: app name longer than 255 bytes");
    EXPECT_EQ(M::collapsePanels().encoded(), platform::Bytes { 0x07 });
    EXPECT_EQ(M::resetVideo().encoded(), platform::Bytes { 0x11 });
    EXPECT_EQ(M::openHardKeyboardSettings().encoded(), platform::Bytes { 0x0F });
    EXPECT_EQ((M { M::SetDisplayPower { true } }.encoded()), (platform::Bytes { 0x0A, 1 }));
    EXPECT_EQ((M { M::GetClipboard { ScrcpyCopyKey::copy } }.encoded()), (platform::Bytes { 8, 1 }));
    EXPECT_EQ(M::signedFixedPoint16(1.0f), 32767);
    EXPECT_EQ(M::signedFixedPoint16(-1.0f), -32768);
    EXPECT_EQ(M::signedFixedPoint16(0.5f), 16384);
}

TEST(ScrcpyDeviceMessage, ReadsMessagesAndRefusesOthers)
{
    auto read = [](const platform::Bytes& wire) {
        auto queue = std::make_shared<MemoryByteStream::Queue>();
        queue->append(wire);
        queue->close();
        ByteStream stream(std::make_shared<MemoryByteStream>(queue, std::make_shared<MemoryByteStream::Queue>()));
        return ScrcpyDeviceMessage::read(stream);
    };
    EXPECT_EQ(read({}), std::nullopt);
    EXPECT_EQ(read({ 0, 0, 0, 0, 0 }), (ScrcpyDeviceMessage { ScrcpyDeviceMessage::Clipboard { "" } }));
    EXPECT_EQ(read({ 0, 0, 0, 0, 2, 'h', 'i' }), (ScrcpyDeviceMessage { ScrcpyDeviceMessage::Clipboard { "hi" } }));
    EXPECT_EQ(read({ 1, 0, 0, 0, 0, 0, 0, 0, 7 }), (ScrcpyDeviceMessage { ScrcpyDeviceMessage::AckClipboard { 7 } }));
    EXPECT_EQ(read({ 2, 0, 1, 0, 1, 9 }), (ScrcpyDeviceMessage { ScrcpyDeviceMessage::UHIDOutput { 1, { 9 } } }));
    EXPECT_EQ(failureOf([&] { read({ 0, 0, 4, 0, 0 }); }), "protocol violation: clipboard message of 262144 bytes");
    EXPECT_EQ(failureOf([&] { read({ 3 }); }), "protocol violation: unknown scrcpy device message type 3");
    EXPECT_EQ(failureOf([&] { read({ 1, 0, 0 }); }), "stream closed: expected 8 bytes, the stream ended after 2");
}

class ScrcpyOnFakePhone : public testsupport::AttachedPhoneTest {
protected:
    void SetUp() override
    {
        testsupport::AttachedPhoneTest::SetUp();
        if (IsSkipped())
            return;
        phone_.respondToPrefix("CLASSPATH=", { "", "", 0 });
    }
};

TEST_F(ScrcpyOnFakePhone, StartsReadsVideoAndSendsControl)
{
    const ScrcpyServerOptions options = sessionOptions(0x1a2b3c4d);
    testsupport::FakeScrcpyServer fake(phone_, options.socketName(), true);
    auto session = ScrcpySession::start(*client_, phone_.serial(), bytes("jar"), options, std::chrono::seconds(5));
    EXPECT_EQ(phone_.file(std::string(Scrcpy::serverDevicePath))->content, "jar");
    EXPECT_EQ(phone_.commands().back(), options.shellCommand(Scrcpy::serverDevicePath));
    EXPECT_EQ(session->deviceName(), "Pixel Fake");
    EXPECT_EQ(session->videoHeader(), (ScrcpyVideoHeader { ScrcpyCodec::h264, 1080, 2340 }));

    auto packets = session->videoPackets();
    EXPECT_TRUE(packets.next()->isConfig);
    const auto key = packets.next();
    EXPECT_TRUE(key->isKeyFrame);
    EXPECT_EQ(key->ptsMicroseconds, 16666u);
    EXPECT_EQ(packets.next(), std::nullopt);
    EXPECT_EQ(failureOf([&] { session->videoPackets(); }), "protocol violation: the video stream already has a reader");

    using M = ScrcpyControlMessage;
    const M touch { M::InjectTouch { ScrcpyTouchAction::down, 0, 100, 200, 1080, 2340, 1.0f, 0, 0 } };
    session->send(touch);
    session->send(M { M::GetClipboard { ScrcpyCopyKey::none } });
    EXPECT_EQ(session->deviceMessages().next(), (ScrcpyDeviceMessage { ScrcpyDeviceMessage::Clipboard { "hello" } }));
    const platform::Bytes expected = [&] {
        platform::Bytes all = touch.encoded();
        all.insert(all.end(), { 8, 0 });
        return all;
    }();
    testsupport::waitFor([&] { return fake.control().size() == expected.size(); });
    EXPECT_EQ(bytes(fake.control()), expected);

    session->close();
    session->close();
    EXPECT_EQ(
        failureOf([&] { session->send(M::collapsePanels()); }), "stream closed: the scrcpy control socket is closed");
    EXPECT_EQ(session->deviceMessages().next(), std::nullopt);
}

TEST_F(ScrcpyOnFakePhone, WithoutVideoThePreambleComesOnControl)
{
    ScrcpyServerOptions options = sessionOptions(7);
    options.video = false;
    testsupport::FakeScrcpyServer fake(phone_, options.socketName(), false);
    auto session = ScrcpySession::start(*client_, phone_.serial(), bytes("jar"), options, std::chrono::seconds(5));
    EXPECT_EQ(session->deviceName(), "Pixel Fake");
    EXPECT_FALSE(session->videoHeader());
    EXPECT_EQ(failureOf([&] { session->videoPackets(); }), "protocol violation: this scrcpy session has no video");
    session->close();
}

TEST_F(ScrcpyOnFakePhone, AServerThatNeverListensTimesOut)
{
    const ScrcpyServerOptions options = sessionOptions(0x1a2b3c4d);
    const std::string failure = failureOf([&] {
        ScrcpySession::start(*client_, phone_.serial(), bytes("jar"), options, std::chrono::milliseconds(300));
    });
    EXPECT_EQ(failure.rfind("timed out: the scrcpy server did not open scrcpy_1a2b3c4d: ", 0), 0u) << failure;
}

} // namespace
} // namespace pexil::adb
