#include "PexilDriverKit/DriverTypes.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace pexil::driverkit {
namespace {

model::DeviceDescriptor descriptor(const std::string& id)
{
    model::DeviceDescriptor result;
    result.id = model::DeviceID { id };
    result.platform = model::Platform::ios;
    result.kind = model::DeviceKind::simulator;
    result.driver = model::DriverKind::iosSimulator;
    result.name = "iPhone 15";
    return result;
}

TEST(DiscoveryEvent, CaseCountsAsMuchAsPayload)
{
    const auto phone = descriptor("ios:A");
    EXPECT_NE(DiscoveryEvent::appeared(phone), DiscoveryEvent::changed(phone));
    EXPECT_NE(DiscoveryEvent::changed(phone), DiscoveryEvent::reattached(phone));
    EXPECT_NE(DiscoveryEvent::appeared(phone), DiscoveryEvent::appeared(descriptor("ios:B")));
    EXPECT_EQ(DiscoveryEvent::appeared(phone), DiscoveryEvent::appeared(descriptor("ios:A")));
}

TEST(DiscoveryEvent, DisappearedWithTheSameIDAreEqualAndHashAlike)
{
    const std::hash<DiscoveryEvent> hash;
    const auto first = DiscoveryEvent::disappeared(model::DeviceID { "android:emulator-5554" });
    const auto second = DiscoveryEvent::disappeared(model::DeviceID { "android:emulator-5554" });
    EXPECT_EQ(first, second);
    EXPECT_EQ(hash(first), hash(second));
    EXPECT_NE(first, DiscoveryEvent::disappeared(model::DeviceID { "android:emulator-5556" }));
}

TEST(DriverActionResult, EqualityAndHashCoverEveryField)
{
    const std::hash<DriverActionResult> hash;
    const DriverActionResult result { model::HostTime { 5 }, "copied", "tapped twice" };
    EXPECT_EQ(result, (DriverActionResult { model::HostTime { 5 }, "copied", "tapped twice" }));
    EXPECT_EQ(hash(result), hash(DriverActionResult { model::HostTime { 5 }, "copied", "tapped twice" }));
    EXPECT_NE(result, (DriverActionResult { model::HostTime { 6 }, "copied", "tapped twice" }));
    EXPECT_NE(result, (DriverActionResult { model::HostTime { 5 }, std::nullopt, "tapped twice" }));
    EXPECT_NE(result, (DriverActionResult { model::HostTime { 5 }, "copied", std::nullopt }));
}

TEST(ResolvedAction, SecretMayBeLeftOut)
{
    const ResolvedAction plain(model::Action::dismissKeyboard(), model::HostTime { 9 }, ScreenWatcher::person);
    EXPECT_EQ(plain.secret, nullptr);
    EXPECT_EQ(plain.watcher, ScreenWatcher::person);
    EXPECT_EQ(plain.deadline, model::HostTime { 9 });

    auto secret = std::make_shared<model::SecretText>("hunter2");
    const ResolvedAction typing(
        model::Action::typeText("", std::nullopt, false, false), model::HostTime { 9 }, secret, ScreenWatcher::driver);
    EXPECT_EQ(typing.secret, secret);
}

} // namespace
} // namespace pexil::driverkit
