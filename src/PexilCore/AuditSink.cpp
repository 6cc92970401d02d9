#include "PexilCore/AuditSink.h"

#include <utility>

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
    records_.push_back(record);
    while (std::cmp_greater(records_.size(), limit_))
        records_.pop_front();
}

std::vector<AuditRecord> MemoryAuditLog::records() const
{
    const std::lock_guard lock(mutex_);
    return { records_.begin(), records_.end() };
}

} // namespace pexil::core
