#include "PexilCore/AuditSink.h"

#include <stdexcept>
#include <string>

namespace pexil::core {

MemoryAuditLog::MemoryAuditLog(std::int64_t limit)
    : limit_(limit)
{
    // A negative limit would ask to drop more records than are kept.
    if (limit < 0)
        throw std::invalid_argument("MemoryAuditLog limit must be 0 or more, not " + std::to_string(limit));
}

void MemoryAuditLog::append(const AuditRecord& record)
{
    const std::lock_guard lock(mutex_);
    const auto kept = static_cast<std::int64_t>(records_.size());
    records_.push_back(record);
    if (limit_ > kept)
        return;
    const std::int64_t excess = kept + 1 - limit_;
    records_.erase(records_.begin(), records_.begin() + excess);
}

std::vector<AuditRecord> MemoryAuditLog::records() const
{
    const std::lock_guard lock(mutex_);
    return records_;
}

} // namespace pexil::core
