#include "PexilADB/ADBClient.h"
#include "PexilADB/TCPConnector.h"
#include "PexilDriverAndroid/AndroidDeviceInfo.h"
#include "support/FakePhone.h"
#include "support/Polling.h"

#include <gtest/gtest.h>

namespace pexil::driverandroid {
namespace {

using adb::ADBDevice;
using State = ADBDevice::State;

TEST(AndroidDeviceInfo, NamesEmulatorsByTheirVirtualDevice)
{
    const ADBDevice emulator { "emulator-5554", State("device") };
    const auto info = AndroidDeviceInfo::make(emulator,
        { { "ro.boot.qemu.avd_name", "Pixel_8_API_34" }, { "ro.build.version.sdk", "34" },
            { "ro.build.version.release", "14" } },
        "ignored");
    EXPECT_EQ(info.id.rawValue, "android:avd-Pixel_8_API_34");
    EXPECT_EQ(info.descriptor.name, "Pixel_8_API_34");
    EXPECT_EQ(info.descriptor.kind, model::DeviceKind::emulator);
    EXPECT_EQ(info.descriptor.driver, model::DriverKind::androidEmulator);
    EXPECT_EQ(info.descriptor.transports, std::vector { model::Transport::local });
    EXPECT_EQ(info.descriptor.labels, (std::vector<std::string> { "android", "emulator", "api-34" }));
    EXPECT_EQ(info.descriptor.osVersion, "14");
    EXPECT_EQ(info.sdk, 34);

    const auto plain = AndroidDeviceInfo::make(emulator, { { "ro.product.model", "sdk_gphone64" } }, "My emu");
    EXPECT_EQ(plain.id.rawValue, "android:emulator-5554");
    EXPECT_EQ(plain.descriptor.name, "My emu");
}

TEST(AndroidDeviceInfo, IdentifiesPhonesByHardwareSerial)
{
    const ADBDevice network { "192.168.1.20:5555", State("device") };
    const auto qemu = AndroidDeviceInfo::make(network, { { "ro.kernel.qemu", "1" } }, std::nullopt);
    EXPECT_TRUE(qemu.isEmulator);
    EXPECT_EQ(qemu.descriptor.transports, std::vector { model::Transport::local });
    const auto phone = AndroidDeviceInfo::make(network,
        { { "ro.serialno", "R58M" }, { "ro.product.manufacturer", "Google" }, { "ro.product.model", "Pixel 7" },
            { "ro.build.version.sdk", "x" } },
        std::nullopt);
    EXPECT_EQ(phone.id.rawValue, "android:R58M");
    EXPECT_EQ(phone.descriptor.name, "Google Pixel 7");
    EXPECT_EQ(phone.descriptor.transports, std::vector { model::Transport::wifi });
    EXPECT_EQ(phone.descriptor.labels, (std::vector<std::string> { "android", "physical" }));
    for (const std::string serialNumber : { "unknown", "" })
        EXPECT_EQ(AndroidDeviceInfo::make(network, { { "ro.serialno", serialNumber } }, std::nullopt).id.rawValue,
            "android:192.168.1.20:5555");
    EXPECT_EQ(AndroidDeviceInfo::make({ "ABC", State("device") }, {}, std::nullopt).descriptor.name, "ABC");
}

TEST(AndroidDeviceInfo, PlaceholdersSayWhyTheDeviceCannotBeAsked)
{
    const auto unauthorized = AndroidDeviceInfo::placeholder({ "X1", State("unauthorized") });
    EXPECT_EQ(unauthorized.descriptor.name, "Android device (allow USB debugging on the phone)");
    EXPECT_EQ(unauthorized.descriptor.labels, (std::vector<std::string> { "android", "not-ready" }));
    EXPECT_EQ(unauthorized.descriptor.transports, std::vector { model::Transport::usb });
    ADBDevice withModel { "X1", State("unauthorized") };
    withModel.model = "Pixel_7";
    EXPECT_EQ(AndroidDeviceInfo::placeholder(withModel).descriptor.name, "Pixel_7 (allow USB debugging on the phone)");
    EXPECT_EQ(AndroidDeviceInfo::placeholder({ "X", State::noPermissions("no permissions") }).descriptor.name,
        "Android device (no USB permission)");
    EXPECT_EQ(
        AndroidDeviceInfo::placeholder({ "X", State("connecting") }).descriptor.name, "Android device (connecting)");
    EXPECT_EQ(AndroidDeviceInfo::placeholder({ "emulator-5556", State("offline") }).descriptor.kind,
        model::DeviceKind::emulator);
}

TEST(AndroidDeviceInfo, ProbesAPhoneThroughTheAdbServer)
{
    if (!testsupport::AdbServer::available())
        GTEST_SKIP() << "adb is not installed";
    testsupport::FakePhone phone;
    phone.respond("getprop",
        { "[ro.serialno]: [FAKE123]\n[ro.product.manufacturer]: [Fake]\n[ro.product.model]: "
          "[Phone 1]\n[ro.build.version.sdk]: [34]\n[ro.build.version.release]: [14]\n",
            "", 0 });
    phone.respond("settings get global device_name", { "null\n", "", 0 });
    testsupport::AdbServer server;
    const adb::ADBClient client(
        std::make_shared<adb::TCPConnector>("127.0.0.1", server.port(), std::chrono::seconds(5)));
    server.attach(phone);
    std::optional<ADBDevice> listed;
    testsupport::waitFor([&] {
        for (const ADBDevice& device : client.devices())
            if (device.serial == phone.serial() && device.state == State("device"))
                listed = device;
        return listed.has_value();
    });
    const AndroidDeviceInfo info = AndroidDeviceInfo::probe(client, *listed);
    EXPECT_EQ(info.id.rawValue, "android:FAKE123");
    EXPECT_EQ(info.serial, phone.serial());
    EXPECT_EQ(info.descriptor.name, "Fake Phone 1");
    EXPECT_EQ(info.descriptor.transports, std::vector { model::Transport::wifi });
    EXPECT_EQ(info.sdk, 34);
}

} // namespace
} // namespace pexil::driverandroid
