#include "PexilADB/MemoryByteStream.h"

#include "PexilADB/ADBError.h"
#include "PexilPlatform/Cancellation.h"

#include <algorithm>

namespace pexil::adb {

bool MemoryByteStream::Queue::append(const platform::Bytes& bytes)
{
    {
        std::lock_guard lock(lock_);
        if (closed_)
            return false;
        data_.insert(data_.end(), bytes.begin(), bytes.end());
    }
    changed_.notifyAll();
    return true;
}

platform::Bytes MemoryByteStream::Queue::take(std::size_t max)
{
    std::unique_lock lock(lock_);
    changed_.wait(lock, [&] { return !data_.empty() || closed_; });
    const std::size_t count = std::min(max, data_.size());
    platform::Bytes taken(data_.begin(), data_.begin() + static_cast<std::ptrdiff_t>(count));
    data_.erase(data_.begin(), data_.begin() + static_cast<std::ptrdiff_t>(count));
    return taken;
}

void MemoryByteStream::Queue::close()
{
    {
        std::lock_guard lock(lock_);
        closed_ = true;
    }
    changed_.notifyAll();
}

std::pair<std::shared_ptr<MemoryByteStream>, std::shared_ptr<MemoryByteStream>> MemoryByteStream::pair()
{
    auto a = std::make_shared<Queue>();
    auto b = std::make_shared<Queue>();
    return { std::make_shared<MemoryByteStream>(a, b), std::make_shared<MemoryByteStream>(b, a) };
}

MemoryByteStream::MemoryByteStream(std::shared_ptr<Queue> inbound, std::shared_ptr<Queue> outbound)
    : inbound_(std::move(inbound))
    , outbound_(std::move(outbound))
{
}

void MemoryByteStream::send(const platform::Bytes& bytes)
{
    if (!outbound_->append(bytes))
        throw ADBError::closed("the other end closed the memory stream");
}

platform::Bytes MemoryByteStream::receive(std::size_t max)
{
    if (max == 0)
        return {};
    const auto registration = platform::CancellationToken::current().onCancel([queue = inbound_] { queue->close(); });
    try {
        return inbound_->take(max);
    } catch (const platform::CancellationError&) {
        // The close from the cancel callback has ended the stream; the end reads as empty bytes.
        inbound_->close();
        return {};
    }
}

void MemoryByteStream::close() noexcept
{
    inbound_->close();
    outbound_->close();
}

} // namespace pexil::adb
