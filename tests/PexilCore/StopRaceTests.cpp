// A stop that comes while guarded work is between its look at the stop switch and its start: the stop waits for
// work already under way, and nothing guarded starts after the stop has returned.

#include "PexilCore/CoreEngine.h"

#include "CoreOperationsTesting.h"
#include "support/Polling.h"
#include "support/ScriptedDriver.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

namespace pexil::core {
namespace {

using namespace std::chrono_literals;
using testsupport::ScriptedGate;

/// A gate that allows everything and reports no stop, but whose next stop question after `hold()` waits until the
/// test lets it go: that holds a caller between its look at the core switch and the work it guards.
class HoldingGate final : public PolicyGate {
public:
    PolicyDecision evaluate(const PolicyContext&) override { return PolicyDecision::allow(); }
    bool awaitDecision(const ApprovalRequest&) override { return false; }
    bool stopped() const override
    {
        if (held_.exchange(false)) {
            reached->open();
            let->wait();
        }
        return false;
    }

    void hold() { held_ = true; }

    std::shared_ptr<ScriptedGate> reached = std::make_shared<ScriptedGate>();
    std::shared_ptr<ScriptedGate> let = std::make_shared<ScriptedGate>();

private:
    mutable std::atomic<bool> held_ = false;
};

class StopRaceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        DeviceManagerOptions devices;
        devices.autoConnect = false;
        engine = std::make_shared<CoreEngine>(std::vector<std::shared_ptr<driverkit::DeviceDriver>> { driver }, clock,
            gate, std::make_shared<MemoryAuditLog>(100), std::make_shared<NoRedaction>(), nullptr, nullptr, devices,
            coretesting::engineOptions(false));
        device = coretesting::appearOn(*engine, *driver, "sim-1");
    }
    void TearDown() override { engine->shutdown(); }

    /// Starts `work` on its own thread, waits until it is held at `reached`, then stops everything on another
    /// thread; gives a stop that does not wait for the work the chance to return first, then lets the work go on
    /// with `let`. Answers what `seen` said the moment the stop returned.
    template <typename Seen>
    auto stopWhileHeld(std::function<void()> work, ScriptedGate& reached, ScriptedGate& let, Seen seen)
    {
        std::thread working(std::move(work));
        reached.wait();
        std::atomic<bool> stopped = false;
        decltype(seen()) seenAtStop {};
        std::thread stopping([&] {
            engine->stopEverything(coretesting::key("Person"));
            seenAtStop = seen();
            stopped = true;
        });
        const auto giveUp = std::chrono::steady_clock::now() + 200ms;
        while (!stopped && std::chrono::steady_clock::now() < giveUp)
            std::this_thread::yield();
        let.open();
        working.join();
        stopping.join();
        return seenAtStop;
    }

    std::shared_ptr<testsupport::ManualClock> clock = std::make_shared<testsupport::ManualClock>();
    std::shared_ptr<HoldingGate> gate = std::make_shared<HoldingGate>();
    std::shared_ptr<testsupport::ScriptedDriver> driver
        = std::make_shared<testsupport::ScriptedDriver>(model::DriverKind::iosSimulator);
    std::shared_ptr<CoreEngine> engine;
    std::shared_ptr<ManagedDevice> device;
    const Actor bot = coretesting::key("Bot", { Scope::devicesRead, Scope::devicesControl });
};

TEST_F(StopRaceTest, AJobStartedJustBeforeAStopIsCancelledByIt)
{
    auto finish = std::make_shared<ScriptedGate>();
    std::atomic<bool> ranToTheEnd = false;
    std::string jobID;
    gate->hold();
    stopWhileHeld(
        [&] {
            jobID = engine
                        ->startJob(OperationID::health, std::nullopt, bot,
                            [finish, &ranToTheEnd] {
                                finish->wait();
                                ranToTheEnd = true;
                                return platform::JSON::object();
                            })
                        .id;
        },
        *gate->reached, *gate->let, [] { return 0; });
    finish->open();
    const auto ended = engine->jobs()->wait(jobID);
    ASSERT_TRUE(ended.has_value());
    EXPECT_EQ(ended->status, JobStatus::cancelled);
    EXPECT_FALSE(ranToTheEnd) << "a job ran to its end while everything was stopped";
}

TEST_F(StopRaceTest, TurningControlOnJustBeforeAStopIsDoneBeforeTheStopReturns)
{
    const auto session = std::dynamic_pointer_cast<testsupport::ScriptedSession>(device->connectedSession());
    gate->hold();
    const auto atStop = stopWhileHeld([&] { engine->turnOnControl(device->id(), bot); }, *gate->reached, *gate->let,
        [&] { return session->calls().turnOnControls; });
    EXPECT_EQ(session->calls().turnOnControls, atStop) << "control was turned on after the stop returned";
    EXPECT_THROW(engine->turnOnControl(device->id(), bot), model::PexilError);
}

TEST_F(StopRaceTest, AWarmUpJustBeforeAStopIsDoneBeforeTheStopReturns)
{
    // The device has no session yet: the warm-up connects, and the connection is held.
    auto reached = std::make_shared<ScriptedGate>();
    auto let = std::make_shared<ScriptedGate>();
    driver->setConnectHook([reached, let](const model::DeviceID&) {
        reached->open();
        let->wait();
    });
    const auto warmUps = [&] {
        const auto session = driver->lastSession(device->id());
        return session ? session->calls().warmUps : 0;
    };
    const auto atStop = stopWhileHeld([&] { engine->warmUp(device->id(), bot); }, *reached, *let, warmUps);
    EXPECT_EQ(warmUps(), atStop) << "the device warmed up after the stop returned";
    EXPECT_EQ(atStop, 1u);
}

} // namespace
} // namespace pexil::core
