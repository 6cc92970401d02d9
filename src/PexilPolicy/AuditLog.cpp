#include "PexilPolicy/AuditLog.h"

#include "PexilPolicy/RandomPart.h"

namespace pexil::policy {

InMemoryAuditStore::InMemoryAuditStore(std::vector<AuditEntry> rows)
    : rows_(std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()))
{
}

void InMemoryAuditStore::append(const AuditEntry& entry)
{
    std::lock_guard lock(mutex_);
    rows_.push_back(entry);
}

std::vector<AuditEntry> InMemoryAuditStore::entries()
{
    std::lock_guard lock(mutex_);
    return std::vector<AuditEntry>(rows_.begin(), rows_.end());
}

AuditLog::AuditLog(
    std::shared_ptr<AuditStore> store, std::shared_ptr<const model::EngineClock> clock, AuditCheckpoint head)
    : store_(std::move(store))
    , clock_(std::move(clock))
    , head_(std::move(head))
{
}

AuditEntry AuditLog::appendNext(const AuditEvent& event, const AuditCheckpoint& head)
{
    AuditEntry entry;
    entry.at = event.at ? *event.at : clock_->now();
    const platform::Date wall = entry.at.wallTime(*clock_);
    entry.id = event.id ? *event.id : "aud_" + std::to_string(head.count + 1) + "_" + randomBase36();
    entry.wallTime
        = platform::Date::fromTimeIntervalSince1970(static_cast<double>(AuditChain::wallMilliseconds(wall)) / 1000.0);
    entry.actor = event.actor;
    entry.operation = event.operation;
    entry.deviceID = event.deviceID;
    entry.summary = event.summary;
    entry.outcome = event.outcome;
    entry.approvalID = event.approvalID;
    entry.screenshotID = event.screenshotID;
    entry.gate = event.gate;
    entry.previousHash = head.hash;
    entry.hash = AuditChain::hash(entry);
    store_->append(entry);
    return entry;
}

AuditEntry AuditLog::record(const AuditEvent& event)
{
    std::unique_lock lock(mutex_);
    const std::uint64_t ticket = nextTicket_++;
    // Not a cancellable wait: an append that has been asked for runs to its end.
    turn_.wait(lock, [&] { return serving_ == ticket; });
    const AuditCheckpoint head = head_;
    lock.unlock();

    std::optional<AuditEntry> entry;
    std::exception_ptr failure;
    try {
        entry = appendNext(event, head);
    } catch (...) {
        failure = std::current_exception();
    }

    lock.lock();
    if (entry)
        head_ = AuditCheckpoint { head.count + 1, entry->hash };
    ++serving_;
    lock.unlock();
    turn_.notify_all();
    if (failure)
        std::rethrow_exception(failure);
    return std::move(*entry);
}

AuditCheckpoint AuditLog::anchor() const
{
    std::lock_guard lock(mutex_);
    return head_;
}

std::vector<AuditEntry> AuditLog::entries()
{
    return store_->entries();
}

AuditVerification AuditLog::verify(const AuditCheckpoint& from)
{
    const auto rows = store_->entries();
    return AuditChain::verify(rows, from, anchor());
}

platform::Bytes AuditLog::exportJSONLines()
{
    return AuditJSONLines::encode(store_->entries());
}

} // namespace pexil::policy
