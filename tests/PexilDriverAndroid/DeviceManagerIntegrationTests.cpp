// The Android drivers under the engine's device manager, with the fake phone attached to a real adb server.
#include "PexilADB/TCPConnector.h"
#include "PexilCore/DeviceManager/DeviceManager.h"
#include "PexilCore/EventBus.h"
#include "PexilDriverAndroid/AndroidDeviceDirectory.h"
#include "support/FakePhone.h"
#include "support/ManualClock.h"
#include "support/Polling.h"

#include <gtest/gtest.h>

namespace pexil::driverandroid {
namespace {

bool isUnplugged(const core::DeviceManager& manager, const model::DeviceID& id)
{
    for (const auto& record : manager.unpluggedDevices())
        if (record.descriptor.id == id)
            return true;
    return false;
}

TEST(AndroidDevicesInTheDeviceManager, AttachingAndDetachingThePhoneKeepsItsIdentityAndSettings)
{
    if (!testsupport::AdbServer::available())
        GTEST_SKIP() << "adb is not installed";
    testsupport::FakePhone phone;
    phone.respond("getprop",
        { "[ro.serialno]: [FAKE123]\n[ro.product.manufacturer]: [Fake]\n[ro.product.model]: "
          "[Phone 1]\n[ro.build.version.sdk]: [34]\n[ro.build.version.release]: [14]\n",
            "", 0 });
    phone.respond("settings get global device_name", { "Desk phone\n", "", 0 });
    testsupport::AdbServer server;

    const model::DeviceID id { "android:FAKE123" };
    auto clock = std::make_shared<testsupport::ManualClock>();
    auto bus = std::make_shared<core::EventBus>(clock);
    auto directory = AndroidDeviceDirectory::make(
        AndroidDriverConfiguration(
            adb::ADBClient(std::make_shared<adb::TCPConnector>("127.0.0.1", server.port(), std::chrono::seconds(5))),
            std::nullopt, std::nullopt, "/nonexistent/.emulator_console_auth_token", 10, true),
        std::chrono::milliseconds(100));
    core::DeviceManagerOptions options;
    options.autoConnect = false;
    options.use = { { id, true } };
    options.chosenDrivers = { { id, model::DriverKind::androidDevice } };
    auto manager = std::make_shared<core::DeviceManager>(
        std::vector<std::shared_ptr<driverkit::DeviceDriver>> {
            std::make_shared<AndroidDeviceDriver>(directory), std::make_shared<AndroidEmulatorDriver>(directory) },
        clock, bus, options);
    manager->start();

    server.attach(phone);
    manager->waitForDevice(id, std::chrono::seconds(10));
    testsupport::waitFor([&] { return manager->device(id).descriptor.name == "Desk phone"; });
    const core::DeviceInfo before = manager->device(id);
    EXPECT_EQ(before.chosenDriver, model::DriverKind::androidDevice);
    EXPECT_EQ(before.notInUse, std::nullopt);

    server.detach(phone);
    testsupport::waitFor([&] { return isUnplugged(*manager, id); });
    EXPECT_FALSE(manager->contains(id));

    server.attach(phone);
    manager->waitForDevice(id, std::chrono::seconds(10));
    testsupport::waitFor([&] { return manager->device(id).descriptor.name == "Desk phone"; });
    const core::DeviceInfo after = manager->device(id);
    EXPECT_EQ(after.descriptor.id, id);
    EXPECT_EQ(after.descriptor, before.descriptor);
    EXPECT_EQ(after.availableDrivers, std::vector { model::DriverKind::androidDevice });
    EXPECT_EQ(after.chosenDriver, model::DriverKind::androidDevice);
    EXPECT_EQ(after.notInUse, std::nullopt);
    // A phone adb is still connecting to shows under its adb serial first; only that placeholder may stay unplugged.
    EXPECT_FALSE(isUnplugged(*manager, id));
    manager->shutdown();
}

} // namespace
} // namespace pexil::driverandroid
