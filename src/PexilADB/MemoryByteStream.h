#pragma once

#include "PexilADB/RawByteStream.h"
#include "PexilPlatform/Wait.h"

#include <memory>
#include <mutex>
#include <utility>

namespace pexil::adb {

/// One end of two in-process streams joined back to back: what one end sends, the other receives.
class MemoryByteStream final : public RawByteStream {
public:
    /// The bytes travelling one way, shared by both ends.
    class Queue {
    public:
        /// False, adding nothing, when the queue is closed.
        bool append(const platform::Bytes& bytes);
        /// At most `max` bytes, waiting while the queue is empty and open; empty at the end.
        platform::Bytes take(std::size_t max);
        void close();

    private:
        std::mutex lock_;
        platform::Condition changed_;
        platform::Bytes data_;
        bool closed_ = false;
    };

    static std::pair<std::shared_ptr<MemoryByteStream>, std::shared_ptr<MemoryByteStream>> pair();

    MemoryByteStream(std::shared_ptr<Queue> inbound, std::shared_ptr<Queue> outbound);

    /// ADBError::closed "the other end closed the memory stream" once either end has closed.
    void send(const platform::Bytes& bytes) override;
    /// Cancelling the calling task closes this end's inbound queue.
    platform::Bytes receive(std::size_t max) override;
    void close() noexcept override;

private:
    const std::shared_ptr<Queue> inbound_;
    const std::shared_ptr<Queue> outbound_;
};

} // namespace pexil::adb
