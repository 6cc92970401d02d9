#include "PexilCore/AuditSink.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace pexil::core {
namespace {

AuditRecord record(std::string id)
{
    return AuditRecord { .id = std::move(id),
        .actor = Actor::person("person", "Me"),
        .operation = OperationID::observe,
        .summary = "observe",
        .outcome = "completed" };
}

std::vector<std::string> idsOf(const std::vector<AuditRecord>& records)
{
    std::vector<std::string> ids;
    for (const AuditRecord& kept : records)
        ids.push_back(kept.id);
    return ids;
}

TEST(MemoryAuditLog, KeepsTheNewestRecordsUpToItsLimitInAppendOrder)
{
    struct Case {
        std::int64_t limit;
        std::vector<std::string> kept;
    };
    const std::vector<Case> cases {
        { 0, {} },
        { 1, { "E" } },
        { 3, { "C", "D", "E" } },
        { 5, { "A", "B", "C", "D", "E" } },
        { 100, { "A", "B", "C", "D", "E" } },
    };
    for (const Case& test : cases) {
        MemoryAuditLog log(test.limit);
        EXPECT_EQ(log.limit(), test.limit);
        EXPECT_TRUE(log.records().empty());
        AuditSink& sink = log;
        for (const char* id : { "A", "B", "C", "D", "E" }) {
            sink.append(record(id));
            EXPECT_LE(static_cast<std::int64_t>(log.records().size()), test.limit) << "after " << id;
        }
        EXPECT_EQ(idsOf(log.records()), test.kept) << "limit " << test.limit;
    }
}

TEST(MemoryAuditLog, KeepsWholeRecords)
{
    MemoryAuditLog log(2);
    AuditRecord full = record("aud_1");
    full.deviceID = model::DeviceID { "ios:PHONE-1" };
    full.gate = model::GateTime { 3, 4 };
    log.append(full);
    EXPECT_EQ(log.records(), std::vector<AuditRecord> { full });
}

TEST(MemoryAuditLog, RecordsIsACopyThatLaterAppendsLeaveAlone)
{
    MemoryAuditLog log(2);
    log.append(record("A"));
    const std::vector<AuditRecord> before = log.records();
    log.append(record("B"));
    log.append(record("C"));
    EXPECT_EQ(idsOf(before), std::vector<std::string> { "A" });
    EXPECT_EQ(idsOf(log.records()), (std::vector<std::string> { "B", "C" }));
}

TEST(MemoryAuditLog, RefusesANegativeLimit)
{
    EXPECT_THROW(MemoryAuditLog(-1), std::invalid_argument);
}

TEST(MemoryAuditLog, AppendsFromManyThreadsAreAppliedOneAtATime)
{
    constexpr int threads = 4;
    constexpr int perThread = 250;
    MemoryAuditLog everything(threads * perThread);
    MemoryAuditLog newest(10);
    std::vector<std::thread> workers;
    for (int thread = 0; thread < threads; ++thread)
        workers.emplace_back([&, thread] {
            for (int index = 0; index < perThread; ++index) {
                const AuditRecord next = record(std::to_string(thread) + ":" + std::to_string(index));
                everything.append(next);
                newest.append(next);
            }
        });
    for (std::thread& worker : workers)
        worker.join();

    EXPECT_EQ(newest.records().size(), 10u);
    // Nothing lost, and each thread's records stay in the order that thread appended them.
    const std::vector<AuditRecord> all = everything.records();
    ASSERT_EQ(all.size(), static_cast<std::size_t>(threads * perThread));
    std::vector<int> nextIndex(threads, 0);
    for (const AuditRecord& kept : all) {
        const auto colon = kept.id.find(':');
        const int thread = std::stoi(kept.id.substr(0, colon));
        EXPECT_EQ(std::stoi(kept.id.substr(colon + 1)), nextIndex[thread]++) << kept.id;
    }
}

} // namespace
} // namespace pexil::core
