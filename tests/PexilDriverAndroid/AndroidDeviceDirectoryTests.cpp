#include "PexilADB/ADBClient.h"
#include "PexilADB/TCPConnector.h"
#include "PexilDriverAndroid/AndroidDeviceDirectory.h"
#include "support/FakePhone.h"
#include "support/TempDirectory.h"

#include <gtest/gtest.h>

#include <fstream>

namespace pexil::driverandroid {
namespace {

using adb::ADBDevice;
using driverkit::DiscoveryEvent;
using State = ADBDevice::State;

AndroidDriverConfiguration configurationFor(std::uint16_t adbPort)
{
    return AndroidDriverConfiguration(
        adb::ADBClient(std::make_shared<adb::TCPConnector>("127.0.0.1", adbPort, std::chrono::seconds(5))),
        std::nullopt, std::nullopt, "/nonexistent/.emulator_console_auth_token", 10, true);
}

/// A directory whose adb server is not reachable: devices in state "device" get placeholders.
std::shared_ptr<AndroidDeviceDirectory> offlineDirectory()
{
    return AndroidDeviceDirectory::make(configurationFor(testsupport::freeLoopbackPort()), std::chrono::hours(1));
}

std::string describe(const DiscoveryEvent& event)
{
    return std::visit(
        [](const auto& e) -> std::string {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, DiscoveryEvent::Disappeared>)
                return "disappeared " + e._0.rawValue;
            else
                return std::string(E::caseName) + " " + e._0.id.rawValue + " " + e._0.name;
        },
        event.value);
}

TEST(AndroidDeviceDirectory, AnnouncesDifferencesToTheSubscribersOfEachKind)
{
    auto directory = offlineDirectory();
    directory->update({ { "R58", State("unauthorized") }, { "emulator-5554", State("offline") } });
    auto phones = directory->discover(model::DriverKind::androidDevice);
    auto emulators = directory->discover(model::DriverKind::androidEmulator);
    EXPECT_EQ(describe(*phones.next()), "appeared android:R58 Android device (allow USB debugging on the phone)");
    EXPECT_EQ(describe(*emulators.next()), "appeared android:emulator-5554 Android device (not ready)");

    directory->update({ { "R58", State("unauthorized") }, { "emulator-5554", State("offline") } });
    directory->update({ { "R58", State("connecting") } });
    EXPECT_EQ(describe(*emulators.next()), "disappeared android:emulator-5554");
    EXPECT_EQ(describe(*phones.next()), "changed android:R58 Android device (connecting)");
    EXPECT_EQ(directory->knownDevices().size(), 1u);
    EXPECT_EQ(directory->device("R58"), std::nullopt);
}

TEST(AndroidDeviceDirectory, RefusesConnectionsWithTheReason)
{
    auto directory = offlineDirectory();
    ADBDevice named { "P7", State("unauthorized") };
    named.model = "Pixel_7";
    directory->update({ named, { "OFF", State("offline") }, { "NP", State::noPermissions("no permissions (udev)") },
        { "emulator-5556", State("device") } });
    auto refusal = [&](const std::string& id, model::DriverKind kind) {
        try {
            directory->connect(model::DeviceID { id }, kind, nullptr);
        } catch (const model::PexilError& error) {
            return error;
        }
        return model::PexilError();
    };
    const auto untrusted = refusal("android:P7", model::DriverKind::androidDevice);
    EXPECT_EQ(untrusted.code, model::PexilErrorCode::notTrusted);
    EXPECT_EQ(
        untrusted.message, "Pixel_7 (allow USB debugging on the phone) has not allowed USB debugging from this Mac");
    EXPECT_EQ(untrusted.fixIt->checkID, "android.usb-debugging.authorized");
    const auto offline = refusal("android:OFF", model::DriverKind::androidDevice);
    EXPECT_EQ(offline.code, model::PexilErrorCode::deviceDisconnected);
    EXPECT_TRUE(offline.retryable);
    EXPECT_EQ(offline.message, "Android device (not ready) is not ready (offline)");
    EXPECT_EQ(refusal("android:NP", model::DriverKind::androidDevice).message,
        "this Mac has no USB permission for the device: no permissions (udev)");
    const auto wrongDriver = refusal("android:P7", model::DriverKind::androidEmulator);
    EXPECT_EQ(wrongDriver.code, model::PexilErrorCode::deviceNotFound);
    EXPECT_EQ(wrongDriver.message, "android:P7 is served by the android.device driver, not android.emulator");
    const auto unknown = refusal("android:ghost", model::DriverKind::androidDevice);
    EXPECT_EQ(unknown.code, model::PexilErrorCode::deviceDisconnected);
    EXPECT_EQ(unknown.message.rfind("listing Android devices: the adb server is not reachable", 0), 0u)
        << unknown.message;
}

TEST(AndroidDeviceDirectory, ReportsTheAndroidSetup)
{
    testsupport::TempDirectory folder;
    std::ofstream(folder / "version.txt") << "2.3.0\n";
    AndroidDriverConfiguration configuration = configurationFor(testsupport::freeLoopbackPort());
    configuration.agent = AgentPackage::fromDirectory(folder.path());
    EXPECT_EQ(configuration.agent->version, "2.3.0");
    EXPECT_EQ(
        AndroidDriverConfiguration(configuration.adb, std::nullopt, std::nullopt, "/t", 0, true).screenshotStreamFPS,
        1);
    EXPECT_EQ(
        AndroidDriverConfiguration(configuration.adb, std::nullopt, std::nullopt, "/t", 60, true).screenshotStreamFPS,
        30);
    auto directory = AndroidDeviceDirectory::make(configuration, std::chrono::hours(1));
    directory->update({ { "A", State("unauthorized") }, { "B", State("unauthorized") } });
    const auto phone = directory->environmentChecks(model::DriverKind::androidDevice);
    ASSERT_EQ(phone.size(), 4u);
    EXPECT_EQ(phone[0].id, "android.adb.server");
    EXPECT_EQ(phone[0].status, model::HealthCheckStatus::failing);
    EXPECT_EQ(
        phone[0].fixIt->summary, "Install adb (`brew install android-platform-tools`), then run `adb start-server`");
    EXPECT_EQ(phone[1].status, model::HealthCheckStatus::failing);
    EXPECT_EQ(phone[1].detail, "the Pexil agent APKs are missing from the app");
    EXPECT_EQ(phone[2].detail, "no scrcpy server: live video comes from screenshots at up to 10 fps");
    EXPECT_EQ(phone[3].id, "android.usb-debugging.authorized");
    const auto emulator = directory->environmentChecks(model::DriverKind::androidEmulator);
    ASSERT_EQ(emulator.size(), 4u);
    EXPECT_EQ(emulator[3].id, "android.emulator.console");
    EXPECT_EQ(emulator[3].status, model::HealthCheckStatus::warning);
}

TEST(AndroidDeviceDirectory, AnAttachedPhoneAppearsAndDisappearsWithItsIdentity)
{
    if (!testsupport::AdbServer::available())
        GTEST_SKIP() << "adb is not installed";
    testsupport::FakePhone phone;
    phone.respond("getprop",
        { "[ro.serialno]: [FAKE123]\n[ro.product.manufacturer]: [Fake]\n[ro.product.model]: "
          "[Phone 1]\n[ro.build.version.sdk]: [34]\n",
            "", 0 });
    phone.respond("settings get global device_name", { "Desk phone\n", "", 0 });
    testsupport::AdbServer server;
    auto directory = AndroidDeviceDirectory::make(configurationFor(server.port()), std::chrono::milliseconds(100));
    AndroidDeviceDriver phones(directory);
    AndroidEmulatorDriver emulators(directory);
    auto events = phones.discover();
    auto emulatorEvents = emulators.discover();

    server.attach(phone);
    std::optional<DiscoveryEvent> event = events.next();
    ASSERT_TRUE(event);
    // A phone adb is still connecting to may first show as not ready.
    while (!std::holds_alternative<DiscoveryEvent::Appeared>(event->value)
        || std::get<DiscoveryEvent::Appeared>(event->value)._0.id.rawValue != "android:FAKE123")
        event = events.next();
    const model::DeviceDescriptor first = std::get<DiscoveryEvent::Appeared>(event->value)._0;
    EXPECT_EQ(first.name, "Desk phone");
    EXPECT_EQ(first.driver, model::DriverKind::androidDevice);
    EXPECT_EQ(directory->device(phone.serial())->id.rawValue, "android:FAKE123");

    server.detach(phone);
    event = events.next();
    ASSERT_TRUE(event);
    EXPECT_EQ(describe(*event), "disappeared android:FAKE123");

    server.attach(phone);
    do {
        event = events.next();
        ASSERT_TRUE(event);
    } while (!std::holds_alternative<DiscoveryEvent::Appeared>(event->value)
        || std::get<DiscoveryEvent::Appeared>(event->value)._0.labels.back() != "api-34");
    EXPECT_EQ(std::get<DiscoveryEvent::Appeared>(event->value)._0, first);

    // A ready phone opens a session that keeps the identity the directory showed.
    phone.respond("wm size", { "Physical size: 1080x2400\n", "", 0 });
    phone.respond("wm density", { "Physical density: 420\n", "", 0 });
    const auto session = phones.connect(first.id, nullptr);
    ASSERT_TRUE(session);
    EXPECT_EQ(session->descriptor(), first);
    EXPECT_EQ(session->display().pixelSize, (model::Size { 1080, 2400 }));
    session->close();
}

} // namespace
} // namespace pexil::driverandroid
