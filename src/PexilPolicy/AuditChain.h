#pragma once
// The audit hash chain: the event a writer hands in, the chained entry, the head of a chain, the exact bytes that
// are hashed, verification and the JSON-lines form.

#include "PexilModel/DeviceIdentity.h"
#include "PexilModel/HostTime.h"
#include "PexilPlatform/Bytes.h"
#include "PexilPlatform/Date.h"
#include "PexilPlatform/JSON.h"
#include "PexilPolicy/PolicyIdentity.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace pexil::policy {

/// What a writer hands to the audit log.
struct AuditEvent {
    Actor actor;
    OperationID operation = OperationID::health;
    std::optional<model::DeviceID> deviceID;
    std::string summary;
    std::string outcome;
    std::optional<std::string> approvalID;
    std::optional<std::string> screenshotID;
    /// When present, the entry's id, taken unchanged.
    std::optional<std::string> id;
    /// When present, the entry's host time.
    std::optional<model::HostTime> at;
    std::optional<model::GateTime> gate;

    bool operator==(const AuditEvent&) const = default;
};

/// One link of the chain.
struct AuditEntry {
    std::string id;
    model::HostTime at;
    platform::Date wallTime;
    Actor actor;
    OperationID operation = OperationID::health;
    std::optional<model::DeviceID> deviceID;
    std::string summary;
    std::string outcome;
    std::optional<std::string> approvalID;
    std::optional<std::string> screenshotID;
    std::optional<model::GateTime> gate;
    /// The hash of the entry before it (the checkpoint's hash for the first entry after a checkpoint).
    std::string previousHash;
    /// AuditChain::hash(of: this entry): 64 lower-case hexadecimal digits.
    std::string hash;

    static auto codingKeys()
    {
        return std::tuple { platform::field("id", &AuditEntry::id), platform::field("at", &AuditEntry::at),
            platform::field("wallTime", &AuditEntry::wallTime), platform::field("actor", &AuditEntry::actor),
            platform::field("operation", &AuditEntry::operation), platform::field("deviceID", &AuditEntry::deviceID),
            platform::field("summary", &AuditEntry::summary), platform::field("outcome", &AuditEntry::outcome),
            platform::field("approvalID", &AuditEntry::approvalID),
            platform::field("screenshotID", &AuditEntry::screenshotID), platform::field("gate", &AuditEntry::gate),
            platform::field("previousHash", &AuditEntry::previousHash), platform::field("hash", &AuditEntry::hash) };
    }
    bool operator==(const AuditEntry&) const = default;
};

/// Dates as the coder's default form (seconds since 2001).
void to_json(platform::JSON& json, const AuditEntry& entry);
void from_json(const platform::JSON& json, AuditEntry& entry);

/// The head of a chain: how many entries it holds and the hash of the last one.
struct AuditCheckpoint {
    std::int64_t count = 0;
    std::string hash;

    /// The checkpoint of an empty chain.
    static AuditCheckpoint genesis();

    static auto codingKeys()
    {
        return std::tuple { platform::field("count", &AuditCheckpoint::count),
            platform::field("hash", &AuditCheckpoint::hash) };
    }
    bool operator==(const AuditCheckpoint&) const = default;
};

void to_json(platform::JSON& json, const AuditCheckpoint& checkpoint);
void from_json(const platform::JSON& json, AuditCheckpoint& checkpoint);

struct AuditVerification {
    struct HashMismatch {
        std::int64_t index;
        std::string id;
        bool operator==(const HashMismatch&) const = default;
    };
    struct BrokenLink {
        std::int64_t index;
        std::string id;
        bool operator==(const BrokenLink&) const = default;
    };
    struct DuplicateID {
        std::int64_t index;
        std::string id;
        bool operator==(const DuplicateID&) const = default;
    };
    struct HeadMismatch {
        AuditCheckpoint expected;
        AuditCheckpoint found;
        bool operator==(const HeadMismatch&) const = default;
    };
    using Problem = std::variant<HashMismatch, BrokenLink, DuplicateID, HeadMismatch>;

    /// In the order found: per entry duplicate id, broken link, hash mismatch; the head last.
    std::vector<Problem> problems;

    bool isIntact() const { return problems.empty(); }
    bool operator==(const AuditVerification&) const = default;
};

struct AuditChain {
    /// Sixty-four "0" characters.
    static const std::string& genesisHash();
    /// SHA-256 over the length-prefixed fields under the label "pexil-audit-v1"; ignores the entry's own hash.
    static std::string hash(const AuditEntry& entry);
    /// The bytes that `hash` digests.
    static std::string hashInput(const AuditEntry& entry);
    /// Verifies entries that continue the chain after `from`; with a head, also that the chain ends there.
    static AuditVerification verify(const std::vector<AuditEntry>& entries, const AuditCheckpoint& from,
        const std::optional<AuditCheckpoint>& head);
    /// Wall milliseconds since 1970, rounded half away from zero.
    static std::int64_t wallMilliseconds(const platform::Date& date);
};

/// One compact JSON object per entry and line, keys sorted, dates as milliseconds since 1970.
struct AuditJSONLines {
    static platform::Bytes encode(const std::vector<AuditEntry>& entries);
    /// Throws the decoder's error at the first line that is not an entry; blank lines are skipped.
    static std::vector<AuditEntry> decode(const platform::Bytes& bytes);
    static std::string encodeLine(const AuditEntry& entry);
};

} // namespace pexil::policy
