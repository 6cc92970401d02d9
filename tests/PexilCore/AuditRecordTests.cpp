#include "PexilCore/AuditRecord.h"

#include "support/ManualClock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace pexil::core {
namespace {

using namespace std::chrono_literals;
using platform::decodeJSON;
using platform::DecodingError;
using platform::JSON;

Actor ciKey()
{
    return Actor { .kind = ActorKind::apiKey,
        .id = "key_1",
        .displayName = "CI key",
        .scopes = { Scope::devicesControl, Scope::devicesRead },
        .policyProfile = "strict" };
}

constexpr std::string_view actorJSON = R"({"kind":"apiKey","id":"key_1","displayName":"CI key",)"
                                       R"("scopes":["devices:read","devices:control"],"policyProfile":"strict",)"
                                       R"("viaRelay":false})";

/// A record with every field present, its wall time derived from the host time as the engine does.
AuditRecord fullRecord()
{
    testsupport::ManualClock clock;
    clock.advance(1500ms);
    return AuditRecord { .id = "aud_0123456789ab",
        .at = clock.now(),
        .wallTime = clock.wallNow(),
        .actor = ciKey(),
        .operation = OperationID::act,
        .deviceID = model::DeviceID { "ios:PHONE-1" },
        .summary = "tap \u201CSend\u201D",
        .outcome = "completed",
        .approvalID = "apr_1",
        .screenshotID = "shot_abcdefghijkl",
        .gate = model::GateTime { .waitedMs = 12, .heldMs = 340 } };
}

AuditRecord minimalRecord()
{
    AuditRecord record = fullRecord();
    record.operation = OperationID::listDevices;
    record.outcome = "failed:INTERNAL";
    record.deviceID.reset();
    record.approvalID.reset();
    record.screenshotID.reset();
    record.gate.reset();
    return record;
}

const std::string fullJSON = std::string(R"({"id":"aud_0123456789ab","at":{"nanoseconds":1001500000000},)")
    + R"("wallTime":725760001.5,"actor":)" + std::string(actorJSON)
    + R"(,"operation":"act","deviceID":{"rawValue":"ios:PHONE-1"},"summary":"tap “Send”","outcome":"completed",)"
    + R"("approvalID":"apr_1","screenshotID":"shot_abcdefghijkl","gate":{"waitedMs":12,"heldMs":340}})";

const std::string minimalJSON = std::string(R"({"id":"aud_0123456789ab","at":{"nanoseconds":1001500000000},)")
    + R"("wallTime":725760001.5,"actor":)" + std::string(actorJSON)
    + R"(,"operation":"listDevices","summary":"tap “Send”","outcome":"failed:INTERNAL"})";

TEST(AuditRecordJSON, EncodesEveryFieldInDeclarationOrderAndDecodesBack)
{
    const AuditRecord record = fullRecord();
    EXPECT_EQ(JSON(record).dump(), fullJSON);
    EXPECT_EQ(decodeJSON<AuditRecord>(fullJSON), record);
}

TEST(AuditRecordJSON, LeavesAbsentOptionalsOutRatherThanWritingNull)
{
    const AuditRecord record = minimalRecord();
    const JSON json = record;
    EXPECT_EQ(json.dump(), minimalJSON);
    EXPECT_EQ(json.size(), 7u);
    EXPECT_EQ(decodeJSON<AuditRecord>(minimalJSON), record);
}

TEST(AuditRecordJSON, NullOptionalsAndUnknownKeysDecodeAsAbsent)
{
    JSON json = platform::parseJSON(minimalJSON);
    for (const char* key : { "deviceID", "approvalID", "screenshotID", "gate" })
        json[key] = nullptr;
    json["chainHash"] = "ignored";
    EXPECT_EQ(platform::JSONReader(json).as<AuditRecord>(), minimalRecord());
}

TEST(AuditRecordJSON, EveryNonOptionalKeyIsRequired)
{
    for (const char* key : { "id", "at", "wallTime", "actor", "operation", "summary", "outcome" }) {
        JSON json = platform::parseJSON(fullJSON);
        json.erase(key);
        try {
            platform::JSONReader(json).as<AuditRecord>();
            ADD_FAILURE() << "decoded without " << key;
        } catch (const DecodingError& error) {
            EXPECT_EQ(error.kind(), DecodingError::Kind::keyNotFound) << key;
            EXPECT_EQ(error.pathString(), key);
        }
    }
}

TEST(AuditRecordJSON, NamesThePathOfABadNestedValue)
{
    struct Case {
        const char* key;
        JSON value;
        DecodingError::Kind kind;
        std::string path;
    };
    const std::vector<Case> cases {
        { "operation", "tap", DecodingError::Kind::dataCorrupted, "operation" },
        { "deviceID", "ios:PHONE-1", DecodingError::Kind::typeMismatch, "deviceID" },
        { "gate", JSON { { "waitedMs", 1 } }, DecodingError::Kind::keyNotFound, "gate.heldMs" },
        { "wallTime", "2024-01-01T00:00:00Z", DecodingError::Kind::typeMismatch, "wallTime" },
    };
    for (const Case& test : cases) {
        JSON json = platform::parseJSON(fullJSON);
        json[test.key] = test.value;
        try {
            platform::JSONReader(json).as<AuditRecord>();
            ADD_FAILURE() << "decoded with " << test.key << " = " << test.value.dump();
        } catch (const DecodingError& error) {
            EXPECT_EQ(error.kind(), test.kind) << test.key;
            EXPECT_EQ(error.pathString(), test.path);
        }
    }
}

TEST(AuditRecordEquality, EveryFieldCounts)
{
    const AuditRecord base = fullRecord();
    const std::hash<AuditRecord> hash;
    EXPECT_EQ(base, fullRecord());
    EXPECT_EQ(hash(base), hash(fullRecord()));

    const std::vector<std::pair<const char*, std::function<void(AuditRecord&)>>> changes {
        { "id", [](AuditRecord& r) { r.id = "aud_other"; } },
        { "at", [](AuditRecord& r) { r.at = r.at.advanced(1ns); } },
        { "wallTime", [](AuditRecord& r) { r.wallTime = r.wallTime.addingTimeInterval(0.001); } },
        { "actor", [](AuditRecord& r) { r.actor.scopes.insert(Scope::admin); } },
        { "operation", [](AuditRecord& r) { r.operation = OperationID::actBatch; } },
        { "deviceID", [](AuditRecord& r) { r.deviceID.reset(); } },
        { "summary", [](AuditRecord& r) { r.summary = "tap"; } },
        { "outcome", [](AuditRecord& r) { r.outcome = "denied"; } },
        { "approvalID", [](AuditRecord& r) { r.approvalID.reset(); } },
        { "screenshotID", [](AuditRecord& r) { r.screenshotID = "shot_other"; } },
        { "gate", [](AuditRecord& r) { r.gate->heldMs += 1; } },
        { "gate absent", [](AuditRecord& r) { r.gate.reset(); } },
    };
    for (const auto& [name, change] : changes) {
        AuditRecord changed = base;
        change(changed);
        EXPECT_NE(changed, base) << name;
        EXPECT_NE(hash(changed), hash(base)) << name;
    }
}

} // namespace
} // namespace pexil::core
