#include "PexilDriverKit/DeviceSession.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <stdexcept>
#include <string>

namespace pexil::driverkit {
namespace {

// Provides only the operations without defaults; each of them refuses, so a default that strays into one
// shows up as a failure.
class MinimalSession : public DeviceSession {
public:
    model::DeviceDescriptor descriptor() override { throw std::logic_error("descriptor"); }
    model::Capabilities capabilities() override { throw std::logic_error("capabilities"); }
    model::DisplayInfo display() override { throw std::logic_error("display"); }
    DriverActionResult perform(const ResolvedAction&) override { throw std::logic_error("perform"); }
    driverkit::Screenshot screenshot(const driverkit::ScreenshotOptions&) override { throw std::logic_error("screenshot"); }
    model::ElementSnapshot elements(bool) override { throw std::logic_error("elements"); }
    platform::AsyncStream<driverkit::Frame> frames() override { throw std::logic_error("frames"); }
    platform::AsyncStream<model::DeviceEvent> events() override { throw std::logic_error("events"); }
    model::DeviceHealth health() override { throw std::logic_error("health"); }
    std::vector<model::InstalledApp> installedApps() override { throw std::logic_error("installedApps"); }
    void releaseAllInput() override { throw std::logic_error("releaseAllInput"); }
    void close() override { throw std::logic_error("close"); }
};

class WarmingSession : public MinimalSession {
public:
    void warmUp() override { ++warmUps; }
    std::size_t warmUps = 0;
};

TEST(DeviceSessionDefaults, ReadsAnswerAbsentOrAwake)
{
    MinimalSession session;
    EXPECT_EQ(session.systemAlert(), std::nullopt);
    EXPECT_EQ(session.screenApps(), std::nullopt);
    EXPECT_EQ(session.unavailableReason(), std::nullopt);
    EXPECT_TRUE(session.treeIsAwake());
}

TEST(DeviceSessionDefaults, SettersAndWarmUpDoNothing)
{
    MinimalSession session;
    EXPECT_NO_THROW(session.warmUp());
    EXPECT_NO_THROW(session.setHeld(true));
    EXPECT_NO_THROW(session.setSoundOnMac(true));
    EXPECT_NO_THROW(session.setSleepWhenIdle(false));
    EXPECT_NO_THROW(session.turnOnControl());
}

TEST(DeviceSessionDefaults, PressAlertButtonRefusesAnyButton)
{
    const model::PexilError expected(model::PexilErrorCode::capabilityUnsupported,
        "this device's driver cannot press an alert's button by its name", false, std::nullopt);
    MinimalSession session;
    for (const std::string button : { "OK", "Allow While Using App", "" }) {
        try {
            session.pressAlertButton(button);
            ADD_FAILURE() << "pressed “" << button << "”";
        } catch (const model::PexilError& error) {
            EXPECT_EQ(error, expected) << button;
            EXPECT_TRUE(error.details.empty());
        }
    }
}

TEST(DeviceSessionDefaults, TurnOnControlRunsTheSessionsOwnWarmUp)
{
    WarmingSession session;
    session.turnOnControl();
    session.turnOnControl();
    EXPECT_EQ(session.warmUps, 2u);
}

} // namespace
} // namespace pexil::driverkit
