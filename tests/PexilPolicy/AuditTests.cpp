#include "PexilPolicy/AuditChain.h"
#include "PexilPolicy/AuditLog.h"

#include "support/ManualClock.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

namespace pexil::policy {
namespace {

Actor desk()
{
    Actor actor;
    actor.kind = ActorKind::apiKey;
    actor.id = "k1";
    actor.displayName = "Desk";
    actor.scopes = { Scope::devicesRead, Scope::devicesControl };
    actor.policyProfile = "everyday";
    return actor;
}

AuditEntry workedEntry()
{
    AuditEntry entry;
    entry.id = "aud_1_9ix";
    entry.at = model::HostTime { 975 };
    entry.wallTime = platform::Date::fromTimeIntervalSince1970(0.123);
    entry.actor = desk();
    entry.operation = OperationID::act;
    entry.deviceID = model::DeviceID { "ios:A1" };
    entry.summary = "Tap Send";
    entry.outcome = "done";
    entry.gate = model::GateTime { 0, 12 };
    entry.previousHash = AuditChain::genesisHash();
    entry.hash = AuditChain::hash(entry);
    return entry;
}

TEST(AuditChain, HashesTheWorkedExampleBytes)
{
    EXPECT_EQ(AuditChain::hashInput(workedEntry()),
        "14:pexil-audit-v1;9:aud_1_9ix;3:975;3:123;6:apiKey;2:k1;4:Desk;28:devices:control,devices:read;"
        "8:everyday;5:local;1:*;0:;3:act;6:ios:A1;8:Tap Send;4:done;0:;0:;4:gate;4:0,12;64:"
            + std::string(64, '0') + ";");
    EXPECT_EQ(AuditChain::hash(workedEntry()).size(), 64u);
    EXPECT_EQ(AuditCheckpoint::genesis(), (AuditCheckpoint { 0, std::string(64, '0') }));
}

TEST(AuditChain, WhatChangesTheHash)
{
    const AuditEntry base = workedEntry();
    const auto hashWith = [&](auto change) {
        AuditEntry entry = base;
        change(entry);
        return AuditChain::hash(entry);
    };
    EXPECT_NE(hashWith([](AuditEntry& e) { e.actor.deviceIDs = std::set<model::DeviceID> {}; }), base.hash);
    EXPECT_EQ(hashWith([](AuditEntry& e) { e.actor.taskID = ""; }), base.hash);
    EXPECT_NE(hashWith([](AuditEntry& e) { e.gate.reset(); }), hashWith([](AuditEntry& e) { e.gate = { 0, 0 }; }));
    EXPECT_EQ(hashWith([](AuditEntry& e) { e.actor.chatID = "c"; }), base.hash);
    EXPECT_EQ(hashWith([](AuditEntry& e) { e.hash = "x"; }), base.hash);
    EXPECT_NE(AuditChain::hashInput([&] {
        AuditEntry e = base;
        e.summary = "é";
        return e;
    }())
                  .find("2:é;"),
        std::string::npos);
}

TEST(AuditChain, WallMillisecondsRoundHalfAwayFromZero)
{
    EXPECT_EQ(AuditChain::wallMilliseconds(platform::Date::fromTimeIntervalSince1970(0.1226)), 123);
    EXPECT_EQ(AuditChain::wallMilliseconds(platform::Date::fromTimeIntervalSince1970(0.1224)), 122);
    EXPECT_EQ(AuditChain::wallMilliseconds(platform::Date::fromTimeIntervalSince1970(-0.1226)), -123);
}

std::vector<AuditEntry> chainOf(int count)
{
    std::vector<AuditEntry> entries;
    std::string previous = AuditChain::genesisHash();
    for (int i = 0; i < count; ++i) {
        AuditEntry entry = workedEntry();
        entry.id = "aud_" + std::to_string(i + 1);
        entry.summary = "step " + std::to_string(i);
        entry.previousHash = previous;
        entry.hash = AuditChain::hash(entry);
        previous = entry.hash;
        entries.push_back(entry);
    }
    return entries;
}

AuditCheckpoint headOf(const std::vector<AuditEntry>& entries)
{
    return { static_cast<std::int64_t>(entries.size()), entries.back().hash };
}

TEST(AuditChain, VerificationNamesTheFirstBadEntry)
{
    using V = AuditVerification;
    const auto genesis = AuditCheckpoint::genesis();
    EXPECT_TRUE(AuditChain::verify({}, genesis, genesis).isIntact());
    EXPECT_EQ(AuditChain::verify({}, genesis, AuditCheckpoint { 1, "x" }).problems,
        (std::vector<V::Problem> { V::HeadMismatch { { 1, "x" }, genesis } }));

    const auto chain = chainOf(3);
    EXPECT_TRUE(AuditChain::verify(chain, genesis, headOf(chain)).isIntact());

    auto edited = chain;
    edited[1].summary = "changed";
    EXPECT_EQ(AuditChain::verify(edited, genesis, headOf(chain)).problems,
        (std::vector<V::Problem> { V::HashMismatch { 1, "aud_2" } }));

    auto removed = chain;
    removed.erase(removed.begin() + 1);
    EXPECT_EQ(AuditChain::verify(removed, genesis, headOf(chain)).problems,
        (std::vector<V::Problem> {
            V::BrokenLink { 1, "aud_3" }, V::HeadMismatch { headOf(chain), { 2, chain[2].hash } } }));

    auto reordered = chain;
    std::swap(reordered[1], reordered[2]);
    EXPECT_EQ(std::get<V::BrokenLink>(AuditChain::verify(reordered, genesis, std::nullopt).problems.front()).index, 1);

    auto inserted = chain;
    inserted.insert(inserted.begin() + 2, chainOf(1).front());
    EXPECT_EQ(std::get<V::DuplicateID>(AuditChain::verify(inserted, genesis, std::nullopt).problems.front()).index, 2);

    auto messy = chain;
    messy[2].id = "aud_1";
    messy[2].previousHash = "bad";
    EXPECT_EQ(AuditChain::verify(messy, genesis, std::nullopt).problems,
        (std::vector<V::Problem> {
            V::DuplicateID { 2, "aud_1" }, V::BrokenLink { 2, "aud_1" }, V::HashMismatch { 2, "aud_1" } }));

    auto upper = chain;
    for (auto& c : upper[0].hash)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_FALSE(AuditChain::verify(upper, genesis, std::nullopt).isIntact());
}

TEST(AuditJSONLines, RoundTripVerifiesAgain)
{
    const auto chain = chainOf(3);
    const platform::Bytes bytes = AuditJSONLines::encode(chain);
    const std::string text(bytes.begin(), bytes.end());
    EXPECT_EQ(text.find("{\"actor\":{"), 0u);
    EXPECT_NE(text.find("\"wallTime\":123}\n"), std::string::npos);
    const auto decoded = AuditJSONLines::decode(bytes);
    EXPECT_EQ(decoded.size(), 3u);
    EXPECT_TRUE(AuditChain::verify(decoded, AuditCheckpoint::genesis(), headOf(chain)).isIntact());
    EXPECT_EQ(AuditChain::wallMilliseconds(decoded[0].wallTime), 123);

    const std::string spaced = AuditJSONLines::encodeLine(chain[0]) + "\n\n" + AuditJSONLines::encodeLine(chain[1]);
    EXPECT_EQ(AuditJSONLines::decode(platform::Bytes(spaced.begin(), spaced.end())).size(), 2u);
    const std::string broken = AuditJSONLines::encodeLine(chain[0]) + "\n{\"id\":1}\n";
    EXPECT_THROW(AuditJSONLines::decode(platform::Bytes(broken.begin(), broken.end())), platform::DecodingError);
    EXPECT_TRUE(AuditJSONLines::encode({}).empty());

    // An entry edited in the exported text no longer verifies once read back.
    std::string tampered = text;
    tampered.replace(tampered.find("step 1"), 6, "step 9");
    EXPECT_FALSE(AuditChain::verify(AuditJSONLines::decode(platform::Bytes(tampered.begin(), tampered.end())),
        AuditCheckpoint::genesis(), headOf(chain))
                     .isIntact());
}

AuditEvent eventBy(Actor actor, std::string summary = "Tap")
{
    AuditEvent event;
    event.actor = std::move(actor);
    event.operation = OperationID::act;
    event.summary = std::move(summary);
    event.outcome = "done";
    return event;
}

TEST(AuditLog, RecordsAChainFromItsHead)
{
    auto clock = std::make_shared<testsupport::ManualClock>();
    auto store = std::make_shared<InMemoryAuditStore>();
    AuditLog log(store, clock, AuditCheckpoint::genesis());
    clock->advance(std::chrono::microseconds(1600));
    const AuditEntry first = log.record(eventBy(desk()));
    EXPECT_TRUE(first.id.starts_with("aud_1_"));
    EXPECT_EQ(first.previousHash, AuditChain::genesisHash());
    EXPECT_EQ(log.anchor(), (AuditCheckpoint { 1, first.hash }));
    EXPECT_EQ(AuditChain::wallMilliseconds(first.wallTime), 1'704'067'200'002);

    AuditEvent given = eventBy(desk());
    given.id = first.id;
    given.at = model::HostTime { 5 };
    const AuditEntry second = log.record(given);
    EXPECT_EQ(second.id, first.id);
    EXPECT_EQ(second.at, model::HostTime { 5 });
    EXPECT_EQ(log.verify(AuditCheckpoint::genesis()).problems.size(), 1u); // the repeated id

    AuditLog resumed(std::make_shared<InMemoryAuditStore>(), clock, AuditCheckpoint { 41, first.hash });
    const AuditEntry next = resumed.record(eventBy(desk()));
    EXPECT_TRUE(next.id.starts_with("aud_42_"));
    EXPECT_EQ(next.previousHash, first.hash);
    EXPECT_TRUE(
        AuditLog(std::make_shared<InMemoryAuditStore>(), clock, AuditCheckpoint::genesis()).exportJSONLines().empty());
}

class FlakyStore final : public AuditStore {
public:
    void append(const AuditEntry& entry) override
    {
        if (failNext) {
            failNext = false;
            throw std::runtime_error("disk full");
        }
        inner.append(entry);
    }
    std::vector<AuditEntry> entries() override { return inner.entries(); }

    bool failNext = true;
    InMemoryAuditStore inner;
};

TEST(AuditLog, AFailedAppendLeavesNoGap)
{
    auto clock = std::make_shared<testsupport::ManualClock>();
    auto store = std::make_shared<FlakyStore>();
    AuditLog log(store, clock, AuditCheckpoint::genesis());
    EXPECT_THROW(log.record(eventBy(desk())), std::runtime_error);
    EXPECT_EQ(log.anchor(), AuditCheckpoint::genesis());
    const AuditEntry entry = log.record(eventBy(desk()));
    EXPECT_TRUE(entry.id.starts_with("aud_1_"));
    EXPECT_EQ(entry.previousHash, AuditChain::genesisHash());
    EXPECT_TRUE(log.verify(AuditCheckpoint::genesis()).isIntact());
}

TEST(AuditLog, ConcurrentRecordsFormOneIntactChain)
{
    auto clock = std::make_shared<testsupport::ManualClock>();
    AuditLog log(std::make_shared<InMemoryAuditStore>(), clock, AuditCheckpoint::genesis());
    std::vector<std::thread> writers;
    for (int w = 0; w < 8; ++w)
        writers.emplace_back([&, w] {
            for (int i = 0; i < 25; ++i)
                log.record(eventBy(desk(), "w" + std::to_string(w)));
        });
    for (auto& writer : writers)
        writer.join();
    EXPECT_EQ(log.anchor().count, 200);
    EXPECT_TRUE(log.verify(AuditCheckpoint::genesis()).isIntact());
    EXPECT_TRUE(
        AuditChain::verify(AuditJSONLines::decode(log.exportJSONLines()), AuditCheckpoint::genesis(), log.anchor())
            .isIntact());
}

} // namespace
} // namespace pexil::policy
