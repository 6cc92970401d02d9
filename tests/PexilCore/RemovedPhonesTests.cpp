#include "PexilCore/DeviceManager/RemovedPhones.h"

#include "PexilCore/DeviceManager/DeviceSettings.h"
#include "support/JSONTesting.h"

#include <gtest/gtest.h>

#include <functional>

namespace pexil::core {
namespace {

using model::DeviceDescriptor;
using model::DeviceID;
using model::PexilError;
using model::PexilErrorCode;
using model::Transport;
using platform::DecodingError;

const DeviceID phoneID { "ios:A1" };
const platform::Date removal = platform::Date::fromTimeIntervalSinceReferenceDate(800000000);

DeviceDescriptor report(std::vector<Transport> transports, std::string name = "Ann's iPhone",
    std::optional<std::string> model = "iPhone15,2")
{
    DeviceDescriptor descriptor;
    descriptor.id = phoneID;
    descriptor.name = std::move(name);
    descriptor.model = std::move(model);
    descriptor.transports = std::move(transports);
    return descriptor;
}

platform::Date after(double seconds)
{
    return removal.addingTimeInterval(seconds);
}

TEST(ForgottenPhone, CodesNameAndModelOnlyWhenPresent)
{
    const ForgottenPhone full { phoneID, true, "Ann's iPhone", "iPhone15,2" };
    const std::string fullText
        = R"({"id":{"rawValue":"ios:A1"},"plugged":true,"name":"Ann's iPhone","model":"iPhone15,2"})";
    EXPECT_EQ(testsupport::encode(full), fullText);
    EXPECT_EQ(platform::decodeJSON<ForgottenPhone>(fullText), full);

    const ForgottenPhone bare { phoneID, false, std::nullopt, std::nullopt };
    const std::string bareText = R"({"id":{"rawValue":"ios:A1"},"plugged":false})";
    EXPECT_EQ(testsupport::encode(bare), bareText);
    EXPECT_EQ(platform::decodeJSON<ForgottenPhone>(bareText), bare);
    EXPECT_EQ(platform::decodeJSON<ForgottenPhone>(
                  R"({"id":{"rawValue":"ios:A1"},"plugged":false,"name":null,"model":null})"),
        bare);
}

TEST(ForgottenPhone, DecodingNeedsIdAndPlugged)
{
    using testsupport::expectDecodingFailure;
    expectDecodingFailure<ForgottenPhone>(R"({"plugged":true})", DecodingError::Kind::keyNotFound, "id");
    expectDecodingFailure<ForgottenPhone>(
        R"({"id":{"rawValue":"ios:A1"}})", DecodingError::Kind::keyNotFound, "plugged");
    expectDecodingFailure<ForgottenPhone>(R"({"id":"ios:A1","plugged":true})", DecodingError::Kind::typeMismatch, "id");
    expectDecodingFailure<ForgottenPhone>(
        R"({"id":{"rawValue":"ios:A1"},"plugged":"yes"})", DecodingError::Kind::typeMismatch, "plugged");
}

TEST(ForgottenPhones, AKeptListLoadsSortedWithDuplicatesMerged)
{
    const ForgottenPhones table({
        ForgottenPhone { DeviceID { "ios:B" }, false, "First", "M1" },
        ForgottenPhone { DeviceID { "android:Z" }, false, std::nullopt, std::nullopt },
        ForgottenPhone { DeviceID { "ios:B" }, true, "Second", "M2" },
        ForgottenPhone { DeviceID { "ios:A" }, false, "A", std::nullopt },
    });
    EXPECT_TRUE(table.contains(DeviceID { "ios:B" }));
    EXPECT_FALSE(table.contains(DeviceID { "ios:C" }));
    EXPECT_TRUE(table.cabled.empty());
    EXPECT_TRUE(table.left.empty());
    EXPECT_TRUE(table.removedAt.empty());
    EXPECT_EQ(table.phones(),
        (std::vector<ForgottenPhone> {
            ForgottenPhone { DeviceID { "android:Z" }, false, std::nullopt, std::nullopt },
            ForgottenPhone { DeviceID { "ios:A" }, false, "A", std::nullopt },
            ForgottenPhone { DeviceID { "ios:B" }, true, "First", "M1" },
        }));
}

TEST(IsCabled, UsbLocalOrNoTransportAtAll)
{
    const std::pair<std::vector<Transport>, bool> cases[] = {
        { {}, true },
        { { Transport::usb }, true },
        { { Transport::local }, true },
        { { Transport::wifi, Transport::usb }, true },
        { { Transport::wifi }, false },
        { { Transport::bluetooth, Transport::relay }, false },
    };
    for (const auto& [transports, cabled] : cases) {
        EXPECT_EQ(isCabled(report(transports)), cabled) << transports.size() << " transports";
    }
}

/// A phone removed while slot 0 sees it by USB and slot 1 over Wi-Fi only.
class RemovedWhilePlugged : public ::testing::Test {
protected:
    void SetUp() override
    {
        table.forget(report({ Transport::usb }),
            { { 0, report({ Transport::usb }) }, { 1, report({ Transport::wifi }) } }, removal);
    }

    const ForgottenPhone& record() const { return table.removed.at(phoneID); }

    ForgottenPhones table;
};

TEST_F(RemovedWhilePlugged, RecordsTheCabledSlotsAndTheRemovalTime)
{
    EXPECT_EQ(record(), (ForgottenPhone { phoneID, true, "Ann's iPhone", "iPhone15,2" }));
    EXPECT_EQ(table.cabled.at(phoneID), std::set<int> { 0 });
    EXPECT_FALSE(table.left.contains(phoneID));
    EXPECT_EQ(table.removedAt.at(phoneID), removal);
}

TEST_F(RemovedWhilePlugged, StaysRemovedWhileStillPluggedEvenAfterTheSettleTime)
{
    EXPECT_FALSE(table.reported(report({ Transport::usb }), 0, after(100)));
    EXPECT_FALSE(table.reported(report({ Transport::wifi }), 1, after(100)));
    EXPECT_TRUE(record().plugged);
    EXPECT_EQ(table.cabled.at(phoneID), std::set<int> { 0 });
}

TEST_F(RemovedWhilePlugged, ReplugWithinTheSettleTimeKeepsItRemoved)
{
    table.lost(phoneID, 0);
    EXPECT_FALSE(record().plugged);
    EXPECT_EQ(table.left.at(phoneID), std::set<int> { 0 });

    EXPECT_FALSE(table.reported(report({ Transport::usb }), 0, after(10)));
    EXPECT_TRUE(record().plugged);
    EXPECT_EQ(table.cabled.at(phoneID), std::set<int> { 0 });
    EXPECT_TRUE(table.left.at(phoneID).empty());

    // Unplugged and plugged again once the settle time has passed: it comes back.
    table.lost(phoneID, 0);
    EXPECT_TRUE(table.reported(report({ Transport::usb }), 0, after(ForgottenPhones::settle)));
    EXPECT_EQ(table, ForgottenPhones {});
}

TEST_F(RemovedWhilePlugged, AWifiReportCountsAsLosingTheCable)
{
    EXPECT_FALSE(table.reported(report({ Transport::wifi }), 0, after(60)));
    EXPECT_FALSE(record().plugged);
    EXPECT_EQ(table.left.at(phoneID), std::set<int> { 0 });
    EXPECT_TRUE(table.reported(report({ Transport::usb }), 0, after(61)));
    EXPECT_FALSE(table.contains(phoneID));
}

TEST_F(RemovedWhilePlugged, AnotherCabledSlotKeepsItPluggedUntilBothLoseIt)
{
    EXPECT_FALSE(table.reported(report({ Transport::local }), 2, after(60)));
    EXPECT_EQ(table.cabled.at(phoneID), (std::set<int> { 0, 2 }));
    table.lost(phoneID, 0);
    EXPECT_TRUE(record().plugged);
    // A slot that never lost it does not bring it back.
    EXPECT_FALSE(table.reported(report({ Transport::usb }), 2, after(60)));
    table.lost(phoneID, 2);
    EXPECT_FALSE(record().plugged);
    EXPECT_EQ(table.left.at(phoneID), (std::set<int> { 0, 2 }));
    // Losing a slot again changes nothing.
    const ForgottenPhones before = table;
    table.lost(phoneID, 2);
    EXPECT_EQ(table, before);
}

TEST(ForgottenPhones, RemovedWithoutACableComesBackWithTheNextCabledReport)
{
    ForgottenPhones table;
    table.forget(report({ Transport::wifi }), {}, removal);
    EXPECT_EQ(table.removed.at(phoneID), (ForgottenPhone { phoneID, false, "Ann's iPhone", "iPhone15,2" }));
    EXPECT_TRUE(table.cabled.at(phoneID).empty());
    EXPECT_FALSE(table.removedAt.contains(phoneID));

    EXPECT_FALSE(table.reported(report({ Transport::wifi }), 0, after(1)));
    EXPECT_TRUE(table.contains(phoneID));
    EXPECT_TRUE(table.reported(report({}), 0, after(2)));
    EXPECT_FALSE(table.contains(phoneID));

    // A phone that is not removed is always served.
    EXPECT_TRUE(table.reported(report({ Transport::wifi }), 0, after(3)));
}

TEST(ForgottenPhones, KeptAsPluggedItComesBackOnceASlotLosesAndSeesItAgain)
{
    ForgottenPhones table({ ForgottenPhone { phoneID, true, "Ann's iPhone", std::nullopt } });
    EXPECT_FALSE(table.reported(report({ Transport::usb }), 1, after(0)));
    EXPECT_EQ(table.cabled.at(phoneID), std::set<int> { 1 });
    table.lost(phoneID, 1);
    EXPECT_FALSE(table.removed.at(phoneID).plugged);
    // No removal time is known after a restart, so it comes back at once.
    EXPECT_TRUE(table.reported(report({ Transport::usb }), 1, after(1)));
    EXPECT_FALSE(table.contains(phoneID));
}

TEST(ForgottenPhones, ForgettingAgainReplacesTheRecordAndRestoreClearsEverything)
{
    ForgottenPhones table;
    table.forget(report({ Transport::usb }), { { 0, report({ Transport::usb }) } }, removal);
    table.lost(phoneID, 0);
    table.forget(report({ Transport::usb }, "Renamed", std::nullopt), {}, after(5));
    EXPECT_EQ(table.removed.at(phoneID), (ForgottenPhone { phoneID, false, "Renamed", std::nullopt }));
    EXPECT_FALSE(table.left.contains(phoneID));
    EXPECT_FALSE(table.removedAt.contains(phoneID));

    table.forget(report({ Transport::usb }), { { 0, report({ Transport::usb }) } }, removal);
    table.lost(phoneID, 0);
    table.restore(phoneID);
    EXPECT_EQ(table, ForgottenPhones {});
}

TEST(RemovedDevices, HeldReportsOfTheLowestSlotNameAConnectedPhone)
{
    const DeviceID other { "android:Z" };
    const ForgottenPhones table({
        ForgottenPhone { phoneID, true, "Old name", "iPhone15,2" },
        ForgottenPhone { other, false, "Pixel", "Pixel 8" },
    });
    std::map<DeviceID, std::map<int, DeviceDescriptor>> held;
    held[phoneID] = { { 2, report({ Transport::usb }, "Slot two", "X") },
        { 1, report({ Transport::usb }, "Slot one", std::nullopt) } };

    EXPECT_EQ(removedDevices(table, held),
        (std::vector<RemovedDevice> {
            RemovedDevice { other, "Pixel", "Pixel 8", false },
            // The lowest slot's report has no model: the kept one is shown.
            RemovedDevice { phoneID, "Slot one", "iPhone15,2", true },
        }));
}

TEST(RemovalRefusals, NameTheHolderOrTheAction)
{
    DeviceInfo view;
    view.descriptor.name = "Ann's iPhone";
    view.state = DeviceState::ready;
    EXPECT_NO_THROW(checkRemoval(view));

    view.state = DeviceState::busy;
    view.leasedBy = "Build agent";
    try {
        checkRemoval(view);
        ADD_FAILURE() << "a leased phone was not refused";
    } catch (const PexilError& error) {
        EXPECT_EQ(error.code, PexilErrorCode::deviceLeased);
        EXPECT_EQ(error.message,
            "Ann's iPhone cannot be removed while Build agent is using it; stop it or hand it back first");
        EXPECT_FALSE(error.retryable);
    }

    EXPECT_EQ(settingsNotSaved(removalNotSavedPrefix("Ann's iPhone"), "disk full").message,
        "Ann's iPhone was not removed: the engine settings could not be saved (disk full)");
    EXPECT_EQ(settingsNotSaved(restoreNotSavedPrefix, "disk full").message,
        "the phone was not added back: the engine settings could not be saved (disk full)");

    const PexilError notRemoved = notRemovedPhone(phoneID);
    EXPECT_EQ(notRemoved.code, PexilErrorCode::deviceNotFound);
    EXPECT_EQ(notRemoved.message, "ios:A1 is not a removed phone");
    EXPECT_FALSE(notRemoved.retryable);
}

} // namespace
} // namespace pexil::core
