#include "PexilModel/HostTime.h"
#include "PexilPlatform/Crypto.h"
#include "PexilPolicy/AuditChain.h"
#include "PexilPolicy/AuditLog.h"
#include "PexilPolicy/PolicyProfile.h"
#include "PexilPolicy/SafetyGate/SafetyGate.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

namespace pexil::bench {
namespace {

using namespace std::chrono_literals;

policy::Actor agent()
{
    policy::Actor actor;
    actor.kind = policy::ActorKind::agentTask;
    actor.id = "agent-1";
    actor.displayName = "Agent";
    actor.scopes = policy::defaultGrantScopes();
    actor.policyProfile = "everyday";
    actor.taskID = "task-1";
    return actor;
}

/// An agent's tap on a plain button of an allowed app: every check runs and all six default rules are
/// evaluated before the tap is allowed.
policy::PolicyContext tapContext()
{
    policy::PolicyContext context;
    context.actor = agent();
    context.operation = policy::OperationID::act;
    context.deviceID = model::DeviceID { "ios:00008110-001A2B3C4D5E6F70" };
    context.action = model::Action::tap(
        model::Target::point({ 0.5, 0.5 }, model::CoordinateSpace { model::CoordinateSpace::Normalized {} }), 1);
    context.targetLabel = "Continue";
    context.targetRole = model::ElementRole::button;
    context.foregroundAppID = "com.apple.springboard";
    context.foregroundAppConfidence = 1;
    context.screenTitle = "Settings";
    context.screenText = { "Wi-Fi", "Bluetooth", "Continue" };
    return context;
}

void BM_PolicyDecisionDefaultProfile(benchmark::State& state)
{
    policy::SafetyGate gate(policy::PolicyProfile::builtIn(), std::make_shared<model::HostClock>(), nullptr, false,
        300s, 5s, policy::AskSettings {}, "UTC");
    const policy::PolicyContext context = tapContext();
    if (!gate.evaluate(context).is<policy::PolicyDecision::Allow>())
        state.SkipWithError("the benchmark tap is not allowed");
    for (auto _ : state)
        benchmark::DoNotOptimize(gate.evaluate(context));
}
BENCHMARK(BM_PolicyDecisionDefaultProfile)->Unit(benchmark::kMicrosecond);

policy::AuditEvent kilobyteEvent()
{
    policy::AuditEvent event;
    event.actor = agent();
    event.operation = policy::OperationID::act;
    event.deviceID = model::DeviceID { "ios:00008110-001A2B3C4D5E6F70" };
    event.outcome = "completed";
    event.gate = model::GateTime { 3, 140 };
    // Fill the summary so the hashed input is 1024 bytes.
    policy::AuditEntry probe;
    probe.id = "aud_100000_1z141z3";
    probe.actor = event.actor;
    probe.operation = event.operation;
    probe.deviceID = event.deviceID;
    probe.outcome = event.outcome;
    probe.gate = event.gate;
    probe.at = model::HostTime { 1'234'567'890'123'456 };
    probe.wallTime = platform::Date::fromTimeIntervalSince1970(1'766'000'000.123);
    probe.previousHash = policy::AuditChain::genesisHash();
    const std::size_t base = policy::AuditChain::hashInput(probe).size() + 5; // "NNN:" and ";" of the summary
    event.summary = std::string(1024 - base, 'x');
    return event;
}

constexpr std::int64_t entriesPerLog = 50'000;

void BM_AuditAppend1KB(benchmark::State& state)
{
    const auto clock = std::make_shared<model::HostClock>();
    const policy::AuditEvent event = kilobyteEvent();
    auto log = std::make_unique<policy::AuditLog>(
        std::make_shared<policy::InMemoryAuditStore>(), clock, policy::AuditCheckpoint::genesis());
    std::int64_t inLog = 0;
    std::size_t bytes = 0;
    for (auto _ : state) {
        if (inLog == entriesPerLog) {
            // A fresh log keeps the memory of the run bounded.
            state.PauseTiming();
            log = std::make_unique<policy::AuditLog>(
                std::make_shared<policy::InMemoryAuditStore>(), clock, policy::AuditCheckpoint::genesis());
            inLog = 0;
            state.ResumeTiming();
        }
        const policy::AuditEntry entry = log->record(event);
        benchmark::DoNotOptimize(entry);
        bytes += 1024;
        ++inLog;
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AuditAppend1KB);

void BM_BareSHA256Of1KB(benchmark::State& state)
{
    policy::AuditEntry entry;
    const auto clock = std::make_shared<model::HostClock>();
    policy::AuditLog log(std::make_shared<policy::InMemoryAuditStore>(), clock, policy::AuditCheckpoint::genesis());
    const std::string input = policy::AuditChain::hashInput(log.record(kilobyteEvent()));
    for (auto _ : state)
        benchmark::DoNotOptimize(platform::sha256(input));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
    state.SetItemsProcessed(state.iterations());
    state.counters["inputBytes"] = static_cast<double>(input.size());
}
BENCHMARK(BM_BareSHA256Of1KB);

void BM_VerifyChain100k(benchmark::State& state)
{
    const auto clock = std::make_shared<model::HostClock>();
    const auto store = std::make_shared<policy::InMemoryAuditStore>();
    policy::AuditLog log(store, clock, policy::AuditCheckpoint::genesis());
    policy::AuditEvent event = kilobyteEvent();
    event.summary = "Tap 'Continue' in com.apple.springboard on ios:00008110-001A2B3C4D5E6F70";
    for (int i = 0; i < 100'000; ++i)
        log.record(event);
    const std::vector<policy::AuditEntry> entries = store->entries();
    const policy::AuditCheckpoint head = log.anchor();
    for (auto _ : state) {
        const auto verification = policy::AuditChain::verify(entries, policy::AuditCheckpoint::genesis(), head);
        if (!verification.isIntact())
            state.SkipWithError("the chain does not verify");
        benchmark::DoNotOptimize(verification);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(entries.size()));
}
BENCHMARK(BM_VerifyChain100k)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace pexil::bench
