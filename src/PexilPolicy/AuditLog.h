#pragma once
// The writer of the audit hash chain and the stores it writes to.

#include "PexilModel/HostTime.h"
#include "PexilPolicy/AuditChain.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

namespace pexil::policy {

/// What writers of audit events depend on.
class AuditSink {
public:
    virtual ~AuditSink() = default;
    /// Returns the entry written; throws the store's error.
    virtual AuditEntry record(const AuditEvent& event) = 0;
};

/// A place that keeps entries.
class AuditStore {
public:
    virtual ~AuditStore() = default;
    /// Throws the store's own error when it does not keep the entry.
    virtual void append(const AuditEntry& entry) = 0;
    /// Every kept entry, in the order appended.
    virtual std::vector<AuditEntry> entries() = 0;
};

/// Keeps entries in memory; tests neither links nor ids.
class InMemoryAuditStore final : public AuditStore {
public:
    explicit InMemoryAuditStore(std::vector<AuditEntry> rows = {});

    void append(const AuditEntry& entry) override;
    std::vector<AuditEntry> entries() override;

private:
    std::mutex mutex_;
    // A deque never moves what it holds as it grows.
    std::deque<AuditEntry> rows_;
};

/// Gives each event an id and times, links it to the head of the chain, hashes it and appends it, one append at
/// a time in the order the events arrived.
class AuditLog final : public AuditSink {
public:
    AuditLog(std::shared_ptr<AuditStore> store, std::shared_ptr<const model::EngineClock> clock, AuditCheckpoint head);

    /// Waits for the appends that arrived earlier, then appends; a failed append leaves the head unchanged.
    AuditEntry record(const AuditEvent& event) override;
    /// The head after the completed appends.
    AuditCheckpoint anchor() const;
    std::vector<AuditEntry> entries();
    /// The store's entries verified from `from` against the head as it stands once they have been read.
    AuditVerification verify(const AuditCheckpoint& from);
    platform::Bytes exportJSONLines();

private:
    AuditEntry appendNext(const AuditEvent& event, const AuditCheckpoint& head);

    const std::shared_ptr<AuditStore> store_;
    const std::shared_ptr<const model::EngineClock> clock_;

    mutable std::mutex mutex_;
    std::condition_variable turn_;
    AuditCheckpoint head_;
    // Appends run in ticket order: each waits until every earlier ticket has finished.
    std::uint64_t nextTicket_ = 0;
    std::uint64_t serving_ = 0;
};

} // namespace pexil::policy
