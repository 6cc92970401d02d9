#include "PexilADB/ADBClient.h"
#include "PexilADB/ADBError.h"
#include "PexilADB/EmulatorConsole.h"
#include "PexilADB/TCPConnector.h"
#include "PexilDriverAndroid/AndroidLocation.h"
#include "PexilModel/PexilError.h"
#include "support/AdbServerTesting.h"
#include "support/FakeEmulatorConsole.h"
#include "support/FakePhone.h"
#include "support/Polling.h"

#include <gtest/gtest.h>

namespace pexil::driverandroid {
namespace {

class LocationOnFakePhone : public testsupport::AttachedPhoneTest {
protected:
    void SetUp() override
    {
        testsupport::AttachedPhoneTest::SetUp();
        if (IsSkipped())
            return;
        phone_.respondToPrefix("cmd location", { "", "", 0 });
        phone_.respondToPrefix("appops set", { "", "", 0 });
        phone_.respondToPrefix("appops get", { "MOCK_LOCATION: ignore; time=+1m ago\n", "", 0 });
    }
};

TEST_F(LocationOnFakePhone, FeedsTestProvidersOnPhones)
{
    AndroidLocation location(*client_, phone_.serial(), false, 34, nullptr);
    EXPECT_EQ(location.setLocation(model::GeoLocation { 52.52, 13.405, 30 }), std::nullopt);
    const std::string set = "cmd location providers set-test-provider-location ";
    EXPECT_EQ(phone_.commands(),
        (std::vector<std::string> {
            "appops get com.android.shell android:mock_location",
            "appops set com.android.shell android:mock_location allow",
            "cmd location providers add-test-provider gps",
            "cmd location providers set-test-provider-enabled gps true",
            set + "gps --location 52.52,13.405",
            "cmd location providers add-test-provider network",
            "cmd location providers set-test-provider-enabled network true",
            set + "network --location 52.52,13.405",
            "cmd location providers add-test-provider fused",
            "cmd location providers set-test-provider-enabled fused true",
            set + "fused --location 52.52,13.405",
        }));
    EXPECT_EQ(location.originalMockLocationMode(), "ignore");
    const auto before = phone_.commands().size();
    location.setLocation(model::GeoLocation { 10, 1 });
    EXPECT_EQ(phone_.commands().size(), before + 3);
    EXPECT_EQ(phone_.commands().back(), set + "fused --location 10.0,1.0");
    location.setLocation(std::nullopt);
    const auto commands = phone_.commands();
    EXPECT_EQ(std::vector<std::string>(commands.end() - 3, commands.end()),
        (std::vector<std::string> { "cmd location providers remove-test-provider fused",
            "cmd location providers remove-test-provider gps",
            "cmd location providers remove-test-provider network" }));
    EXPECT_TRUE(location.testLocationProviders().empty());
    location.setLocation(std::nullopt);
    EXPECT_EQ(phone_.commands().size(), commands.size());
}

TEST_F(LocationOnFakePhone, SkipsProvidersThatCannotBeAddedExceptGPS)
{
    phone_.respond("cmd location providers add-test-provider network", { "", "no network provider\n", 1 });
    AndroidLocation location(*client_, phone_.serial(), false, 34, nullptr);
    location.setLocation(model::GeoLocation { 1, 2 });
    EXPECT_EQ(location.testLocationProviders(), (std::set<std::string> { "fused", "gps" }));
    phone_.respond("cmd location providers add-test-provider gps", { "", "not allowed\n", 1 });
    AndroidLocation refused(*client_, phone_.serial(), false, 34, nullptr);
    try {
        refused.setLocation(model::GeoLocation { 1, 2 });
        ADD_FAILURE() << "gps could not be added and still passed";
    } catch (const model::PexilError& error) {
        EXPECT_EQ(error.message, "could not add a test location provider: not allowed\n");
    }
}

TEST_F(LocationOnFakePhone, OlderEmulatorsTakeTheConsolesGeoFix)
{
    testsupport::FakeEmulatorConsole emulator;
    auto console = adb::EmulatorConsole::connect(emulator.port(), std::nullopt, "/nonexistent");
    AndroidLocation location(*client_, phone_.serial(), true, 30, [&] { return console; });
    location.setLocation(model::GeoLocation { 37.422, -122.084, 10 });
    EXPECT_EQ(emulator.lastFix(), "-122.084 37.422 10");
    EXPECT_TRUE(phone_.commands().empty());
    EXPECT_EQ(location.setLocation(std::nullopt), "an emulator's virtual GPS keeps its last fix");
    console->close();

    AndroidLocation unreachable(*client_, phone_.serial(), true, 30,
        []() -> std::shared_ptr<adb::EmulatorConsole> { throw adb::ADBError::connectionRefused("no console"); });
    unreachable.setLocation(model::GeoLocation { 1, 2 });
    EXPECT_EQ(unreachable.testLocationProviders().size(), 3u);
    EXPECT_EQ(AndroidLocation::positionText(1e-05, 13.405), "1e-05,13.405");
}

} // namespace
} // namespace pexil::driverandroid
