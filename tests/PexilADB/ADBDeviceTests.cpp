#include "PexilADB/ADBDevice.h"

#include <gtest/gtest.h>

namespace pexil::adb {
namespace {

using State = ADBDevice::State;

TEST(ADBDevice, ParsesLongAndShortLines)
{
    const struct {
        std::string line;
        std::optional<ADBDevice> device;
    } cases[] = {
        { "", std::nullopt },
        { "   \t ", std::nullopt },
        { "lonely", std::nullopt },
        { "R58M1234ABC         device product:beyond1 model:SM_G973F device:beyond1 transport_id:7",
            ADBDevice { "R58M1234ABC", State("device"), "beyond1", "SM_G973F", "beyond1", std::nullopt, 7 } },
        { "emulator-5554\toffline", ADBDevice { "emulator-5554", State("offline") } },
        { "X no  permissions (user in plugdev group; are your udev rules wrong?) usb:1-1 transport_id:3",
            ADBDevice { "X", State::noPermissions("no permissions (user in plugdev group; are your udev rules wrong?)"),
                std::nullopt, std::nullopt, std::nullopt, "1-1", 3 } },
        { "X no permission model:m", ADBDevice { "X", State::other("no"), std::nullopt, "m" } },
        { "X no", ADBDevice { "X", State::other("no") } },
        { "X device product: transport_id:", ADBDevice { "X", State("device"), "" } },
        { "X device transport_id:abc", ADBDevice { "X", State("device") } },
        { "X device transport_id:+12",
            ADBDevice { "X", State("device"), std::nullopt, std::nullopt, std::nullopt, std::nullopt, 12 } },
        { "X device device:a:b other:1 loose model:m1 model:m2",
            ADBDevice { "X", State("device"), std::nullopt, "m2", "a:b" } },
        { "X Device", ADBDevice { "X", State::other("Device") } },
        { "X sideload", ADBDevice { "X", State("sideload") } },
    };
    for (const auto& [line, device] : cases) {
        SCOPED_TRACE(line);
        EXPECT_EQ(ADBDevice::parseLine(line), device);
    }
}

TEST(ADBDevice, ParsesWholeListsAtEveryLineBreak)
{
    EXPECT_TRUE(ADBDevice::parseList("").empty());
    EXPECT_TRUE(ADBDevice::parseList("\n\r\n  \n").empty());
    const auto devices = ADBDevice::parseList("a\tdevice\r\nsingle\nb\tunauthorized\xe2\x80\xa8"
                                              "c\trecovery\n");
    ASSERT_EQ(devices.size(), 3u);
    EXPECT_EQ(devices[0], (ADBDevice { "a", State("device") }));
    EXPECT_EQ(devices[1].state, State("unauthorized"));
    EXPECT_EQ(devices[2].serial, "c");
}

TEST(ADBDevice, TellsEmulatorsAndNetworkDevicesFromTheSerial)
{
    const struct {
        std::string serial;
        std::optional<std::int64_t> consolePort;
        bool network;
    } cases[] = {
        { "emulator-5554", 5554, false },
        { "emulator-99999", 99999, false },
        { "emulator-", std::nullopt, false },
        { "emulator-55a4", std::nullopt, false },
        { "Emulator-5554", std::nullopt, false },
        { "192.168.1.20:5555", std::nullopt, true },
        { "emulator-x:1", std::nullopt, true },
        { "adb-R58M-abc._adb-tls-connect._tcp", std::nullopt, true },
        { "adb-R58M-abc._adb._tcp.", std::nullopt, true },
        { "R58M1234ABC", std::nullopt, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.serial);
        const ADBDevice device { c.serial, State("device") };
        EXPECT_EQ(device.emulatorConsolePort(), c.consolePort);
        EXPECT_EQ(device.isEmulator(), c.consolePort.has_value());
        EXPECT_EQ(device.isNetwork(), c.network);
    }
}

TEST(ADBDevice, StatesDescribeThemselvesAndCodeAsOneKeyObjects)
{
    EXPECT_EQ(State("unauthorized").description(), "unauthorized");
    EXPECT_EQ(State::other("we\"ird\\").description(), "other(\"we\\\"ird\\\\\")");
    EXPECT_EQ(platform::JSON(State("device")).dump(), R"({"device":{}})");
    EXPECT_EQ(platform::JSON(State::other("x")).dump(), R"({"other":{"_0":"x"}})");
    EXPECT_THROW(platform::JSON::parse(R"({})").get<State>(), platform::DecodingError);
    EXPECT_THROW(platform::JSON::parse(R"({"device":{},"offline":{}})").get<State>(), platform::DecodingError);
    EXPECT_THROW(platform::JSON::parse(R"({"sleeping":{}})").get<State>(), platform::DecodingError);

    const ADBDevice full { "s", State::noPermissions("no permissions x"), "p", "m", "d", "1-1", 9 };
    const platform::JSON json = full;
    EXPECT_EQ(json.dump(),
        R"({"serial":"s","state":{"noPermissions":{"_0":"no permissions x"}},"product":"p",)"
        R"("model":"m","device":"d","usb":"1-1","transportID":9})");
    EXPECT_EQ(json.get<ADBDevice>(), full);
    EXPECT_EQ(platform::JSON(ADBDevice { "s", State("device") }).dump(), R"({"serial":"s","state":{"device":{}}})");
    EXPECT_EQ(std::hash<ADBDevice>()(full), std::hash<ADBDevice>()(json.get<ADBDevice>()));
}

} // namespace
} // namespace pexil::adb
