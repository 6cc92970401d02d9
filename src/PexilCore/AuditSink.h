#pragma once

#include "PexilCore/AuditRecord.h"

#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

namespace pexil::core {

/// Receives the engine's audit records; the embedding program supplies one when it builds the engine. It sits on the
/// path of every audited call, so it must be cheap: a sink with slow storage queues records itself.
class AuditSink {
public:
    virtual ~AuditSink() = default;

    /// Takes one record. It may throw anything; the engine drops the error and the call's result stands.
    virtual void append(const AuditRecord& record) = 0;
};

/// A sink that keeps the newest records in memory, for an engine built without durable audit storage. Safe to use
/// from many threads: appends apply one at a time, in the order they arrive.
class MemoryAuditLog final : public AuditSink {
public:
    /// An empty log that keeps at most `limit` records. Throws std::invalid_argument when `limit` is negative.
    explicit MemoryAuditLog(std::int64_t limit);

    /// Adds `record` at the end, then drops the oldest records beyond the limit. Never throws for its own reasons.
    void append(const AuditRecord& record) override;

    /// A copy of the kept records, oldest first; later appends do not change it.
    std::vector<AuditRecord> records() const;
    /// The most records kept.
    std::int64_t limit() const { return limit_; }

private:
    const std::int64_t limit_;
    mutable std::mutex mutex_;
    // A deque, so that dropping the oldest record once full takes constant time under the lock.
    std::deque<AuditRecord> records_;
};

} // namespace pexil::core
