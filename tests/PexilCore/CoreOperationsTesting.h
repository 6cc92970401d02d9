#pragma once

// A core engine over scripted drivers, a manual clock, a policy gate whose stop the test sets and an audit log in
// memory, for tests of the engine's public device, lease and job operations.

#include "PexilCore/CoreEngine.h"
#include "support/ManualClock.h"
#include "support/ScriptedDriver.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace pexil::core::coretesting {

/// A gate that allows everything and whose safety-layer stop the test sets; counts how often it is asked.
class StoppableGate final : public PolicyGate {
public:
    PolicyDecision evaluate(const PolicyContext&) override { return PolicyDecision::allow(); }
    bool awaitDecision(const ApprovalRequest&) override { return false; }
    bool stopped() const override
    {
        ++asked;
        return isStopped.load();
    }

    std::atomic<bool> isStopped = false;
    mutable std::atomic<int> asked = 0;
};

/// An API key named `name` (its id is "key-" and the name) with `scopes`.
inline Actor key(const std::string& name, std::set<Scope> scopes = {})
{
    return Actor { .kind = ActorKind::apiKey, .id = "key-" + name, .displayName = name, .scopes = std::move(scopes) };
}

/// The engine's values as its program installs them, but for whether reads are audited and how screens settle.
inline CoreOptions engineOptions(bool auditReads, SettleOptions settle = {})
{
    using namespace std::chrono_literals;
    return CoreOptions(30s, 1s, true, 100ms, 1s, 600000, 900000, 50, auditReads, settle, 10s, 3s, 1800s, 8s, 120s, 25s);
}

/// Lets `reporter` report the device `rawID`, starts `engine` (a started engine stays as it is) and returns the
/// device once it was announced.
inline std::shared_ptr<ManagedDevice> appearOn(
    CoreEngine& engine, testsupport::ScriptedDriver& reporter, const std::string& rawID)
{
    auto events = engine.events()->subscribe();
    reporter.emit(driverkit::DiscoveryEvent::appeared(testsupport::scriptedDescriptor(rawID, reporter.kind())));
    engine.start();
    while (const auto event = events.next())
        if (event->type == EngineEventType::deviceAppeared && event->deviceID()->rawValue == rawID)
            return engine.deviceManager()->managed(model::DeviceID { rawID });
    ADD_FAILURE() << "the event stream ended before " << rawID << " appeared";
    return nullptr;
}

inline const std::set<Scope> readScopes { Scope::devicesRead };
inline const std::set<Scope> controlScopes { Scope::devicesRead, Scope::devicesControl };

class CoreOperationsTest : public ::testing::Test {
protected:
    /// Replaces the engine; call before the first device appears.
    void build(bool auditReads, DeviceManagerOptions deviceOptions = {},
        std::vector<std::shared_ptr<driverkit::DeviceDriver>> drivers = {})
    {
        if (drivers.empty())
            drivers = { driver };
        engine = std::make_shared<CoreEngine>(std::move(drivers), clock, gate, log, std::make_shared<NoRedaction>(),
            nullptr, nullptr, std::move(deviceOptions), engineOptions(auditReads));
    }

    /// Lets `reporter` report the device `rawID` (the engine starts on first use) and returns it once managed.
    std::shared_ptr<ManagedDevice> appear(
        const std::string& rawID, const std::shared_ptr<testsupport::ScriptedDriver>& reporter = nullptr)
    {
        return appearOn(*engine, reporter ? *reporter : *driver, rawID);
    }

    /// The scripted session the device connected.
    std::shared_ptr<testsupport::ScriptedSession> sessionOf(const std::shared_ptr<ManagedDevice>& device)
    {
        return std::dynamic_pointer_cast<testsupport::ScriptedSession>(device->connectedSession());
    }

    std::vector<AuditRecord> records() const { return log->records(); }

    std::shared_ptr<testsupport::ManualClock> clock = std::make_shared<testsupport::ManualClock>();
    std::shared_ptr<StoppableGate> gate = std::make_shared<StoppableGate>();
    std::shared_ptr<MemoryAuditLog> log = std::make_shared<MemoryAuditLog>(1000);
    std::shared_ptr<testsupport::ScriptedDriver> driver
        = std::make_shared<testsupport::ScriptedDriver>(model::DriverKind::iosSimulator);
    std::shared_ptr<CoreEngine> engine;
};

} // namespace pexil::core::coretesting
