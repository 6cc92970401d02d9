#include "PexilCore/ScreenshotCache.h"

#include "PexilCore/Identifier.h"

#include <algorithm>
#include <utility>

namespace pexil::core {

namespace {

std::int64_t byteLength(const driverkit::Screenshot& screenshot)
{
    return static_cast<std::int64_t>(screenshot.data.size());
}

} // namespace

ScreenshotCache::ScreenshotCache(
    std::shared_ptr<const model::EngineClock> clock, std::chrono::nanoseconds lifetime, std::int64_t byteLimit)
    : clock_(std::move(clock))
    , lifetime_(lifetime)
    , byteLimit_(byteLimit)
{
}

driverkit::Screenshot ScreenshotCache::store(driverkit::Screenshot screenshot, const model::DeviceID& device)
{
    // The id is made and the picture moved into its shared buffer before the lock is taken.
    std::string id = Identifier::make("shot_", 12);
    screenshot.id = id;
    const auto kept = std::make_shared<const Kept>(Kept { std::move(screenshot), device });
    {
        const std::lock_guard lock(mutex_);
        sweepExpired();
        // Read after the sweep, so that storedAt never precedes a time the sweep already judged by.
        const model::HostTime storedAt = clock_->now();
        totalBytes_ += byteLength(kept->screenshot);
        entries_.insert_or_assign(id, Entry { kept, storedAt });
        order_.push_back(std::move(id));
        while (totalBytes_ > byteLimit_ && !order_.empty())
            remove(std::string(order_.front()));
    }
    return kept->screenshot;
}

std::optional<ScreenshotCache::Kept> ScreenshotCache::screenshot(std::string_view id)
{
    if (const auto found = kept(id))
        return *found;
    return std::nullopt;
}

std::shared_ptr<const ScreenshotCache::Kept> ScreenshotCache::kept(std::string_view id)
{
    const std::lock_guard lock(mutex_);
    sweepExpired();
    const Entry* entry = find(id);
    return entry == nullptr ? nullptr : entry->kept;
}

std::optional<ScreenshotCache::ImageInfo> ScreenshotCache::imageInfo(std::string_view id)
{
    const std::lock_guard lock(mutex_);
    sweepExpired();
    const Entry* entry = find(id);
    if (entry == nullptr)
        return std::nullopt;
    return ImageInfo { entry->kept->screenshot.imageSize, entry->kept->screenshot.display.orientation };
}

std::size_t ScreenshotCache::count() const
{
    const std::lock_guard lock(mutex_);
    return entries_.size();
}

std::int64_t ScreenshotCache::totalBytes() const
{
    const std::lock_guard lock(mutex_);
    return totalBytes_;
}

void ScreenshotCache::discard(const std::vector<std::string>& ids)
{
    const std::lock_guard lock(mutex_);
    for (const std::string& id : ids)
        remove(id);
}

void ScreenshotCache::sweepExpired()
{
    const model::HostTime now = clock_->now();
    // Entries are in storage order, so the first one still alive ends the sweep.
    while (!order_.empty() && !entries_.empty()) {
        const auto entry = entries_.find(order_.front());
        if (entry == entries_.end())
            return;
        const auto age = std::max(now.durationSince(entry->second.storedAt), std::chrono::nanoseconds::zero());
        if (age < lifetime_)
            return;
        remove(std::string(order_.front()));
    }
}

void ScreenshotCache::remove(const std::string& id)
{
    std::erase(order_, id);
    const auto entry = entries_.find(id);
    if (entry == entries_.end())
        return;
    totalBytes_ -= byteLength(entry->second.kept->screenshot);
    entries_.erase(entry);
}

const ScreenshotCache::Entry* ScreenshotCache::find(std::string_view id) const
{
    const auto entry = entries_.find(std::string(id));
    return entry == entries_.end() ? nullptr : &entry->second;
}

} // namespace pexil::core
