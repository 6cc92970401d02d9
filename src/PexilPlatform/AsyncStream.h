#pragma once

#include "PexilPlatform/Cancellation.h"
#include "PexilPlatform/Wait.h"

#include <cstddef>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <utility>
#include <variant>

namespace pexil::platform {

/// How an AsyncStream holds elements that producers yield faster than the consumer reads them.
struct AsyncStreamBufferingPolicy {
    enum class Kind { unbounded, bufferingOldest, bufferingNewest };

    Kind kind = Kind::unbounded;
    std::size_t limit = 0;

    /// Keeps every element.
    static AsyncStreamBufferingPolicy unbounded() { return { Kind::unbounded, 0 }; }
    /// Keeps at most `limit` elements; when full, the element being yielded is dropped.
    static AsyncStreamBufferingPolicy bufferingOldest(std::size_t limit) { return { Kind::bufferingOldest, limit }; }
    /// Keeps at most `limit` elements; when full, the oldest buffered element is dropped to make room.
    static AsyncStreamBufferingPolicy bufferingNewest(std::size_t limit) { return { Kind::bufferingNewest, limit }; }

    bool operator==(const AsyncStreamBufferingPolicy&) const = default;
};

/// Why a stream ended, as passed to its onTermination handler.
enum class AsyncStreamTermination { finished, cancelled };

/// A sequence of values that producers push through a Continuation and one consumer pulls with next().
///
/// One consumer only: the stream handle is move-only, and a second next() while one is blocked throws
/// std::logic_error. The stream ends (is terminated) when a producer calls finish(), when the last Continuation
/// handle is destroyed (as finish()), when the consumer's task is cancelled while it calls next(), or when the stream
/// handle is destroyed (both as cancellation). After that yields are refused with `terminated`. A finished stream
/// still hands out the elements it buffered; a cancelled one drops them, and next() in a cancelled task returns
/// nullopt at once.
template <typename T> class AsyncStream {
public:
    using BufferingPolicy = AsyncStreamBufferingPolicy;
    using Termination = AsyncStreamTermination;

    /// What happened to a yielded element.
    struct YieldResult {
        /// Buffered or handed to the waiting consumer; `remaining` free places in the buffer (the maximum of
        /// std::size_t when unbounded).
        struct Enqueued {
            std::size_t remaining;
            bool operator==(const Enqueued&) const = default;
        };
        /// The buffer was full: this element (the one yielded, or the oldest one with bufferingNewest) was dropped.
        struct Dropped {
            T element;
            bool operator==(const Dropped&) const = default;
        };
        /// The stream had already ended; nothing was buffered.
        struct Terminated {
            bool operator==(const Terminated&) const = default;
        };

        std::variant<Enqueued, Dropped, Terminated> value;

        static YieldResult enqueued(std::size_t remaining) { return { Enqueued { remaining } }; }
        static YieldResult dropped(T element) { return { Dropped { std::move(element) } }; }
        static YieldResult terminated() { return { Terminated {} }; }

        bool operator==(const YieldResult&) const = default;
    };

private:
    class Storage {
    public:
        explicit Storage(BufferingPolicy policy)
            : policy_(policy)
        {
        }

        YieldResult yield(T element)
        {
            YieldResult result = YieldResult::terminated();
            {
                std::lock_guard lock(mutex_);
                if (termination_)
                    return result;
                if (consumerWaiting_ && !handedOver_) {
                    // A blocked consumer takes the element directly, whatever the buffer's limit.
                    handedOver_.emplace(std::move(element));
                    consumerWaiting_ = false;
                    result = YieldResult::enqueued(remaining(0));
                } else {
                    result = buffer(std::move(element));
                }
            }
            changed_.notifyAll();
            return result;
        }

        void finish() { terminate(Termination::finished); }

        void setOnTermination(std::function<void(Termination)> handler)
        {
            std::unique_lock lock(mutex_);
            if (!termination_) {
                onTermination_ = std::move(handler);
                return;
            }
            // Swift would never call a handler set this late; running it keeps cleanup from being skipped.
            const Termination reason = *termination_;
            lock.unlock();
            runHandler(handler, reason);
        }

        std::optional<T> next()
        {
            std::unique_lock lock(mutex_);
            if (consumerWaiting_)
                throw std::logic_error("AsyncStream: next() called by a second consumer");
            try {
                if (CancellationToken::current().isCancelled())
                    throw CancellationError();
                consumerWaiting_ = true;
                changed_.wait(lock, [&] { return handedOver_ || !buffer_.empty() || termination_; });
                consumerWaiting_ = false;
            } catch (const CancellationError&) {
                consumerWaiting_ = false;
                lock.unlock();
                terminate(Termination::cancelled);
                return std::nullopt;
            }
            std::optional<T> element;
            if (handedOver_) {
                element.swap(handedOver_);
            } else if (!buffer_.empty()) {
                element.emplace(std::move(buffer_.front()));
                buffer_.pop_front();
            }
            return element;
        }

        void terminate(Termination reason)
        {
            std::function<void(Termination)> handler;
            std::deque<T> dropped;
            {
                std::lock_guard lock(mutex_);
                if (termination_)
                    return;
                termination_ = reason;
                handler = std::move(onTermination_);
                onTermination_ = nullptr;
                if (reason == Termination::cancelled) {
                    dropped.swap(buffer_);
                    handedOver_.reset();
                }
            }
            changed_.notifyAll();
            if (handler)
                runHandler(handler, reason);
        }

    private:
        // Handlers must not throw: they run from destructors and from cancellation, where nobody could catch it.
        static void runHandler(std::function<void(Termination)>& handler, Termination reason) noexcept
        {
            handler(reason);
        }

        std::size_t remaining(std::size_t count) const
        {
            return policy_.kind == BufferingPolicy::Kind::unbounded ? std::numeric_limits<std::size_t>::max()
                                                                    : policy_.limit - count;
        }

        YieldResult buffer(T element)
        {
            const std::size_t count = buffer_.size();
            if (policy_.kind == BufferingPolicy::Kind::unbounded || count < policy_.limit) {
                buffer_.push_back(std::move(element));
                return YieldResult::enqueued(remaining(count + 1));
            }
            if (policy_.kind == BufferingPolicy::Kind::bufferingNewest && count > 0) {
                YieldResult result = YieldResult::dropped(std::move(buffer_.front()));
                buffer_.pop_front();
                buffer_.push_back(std::move(element));
                return result;
            }
            return YieldResult::dropped(std::move(element));
        }

        const BufferingPolicy policy_;
        std::mutex mutex_;
        Condition changed_;
        std::deque<T> buffer_;
        // An element given straight to a consumer blocked in next(); it does not count against the buffer.
        std::optional<T> handedOver_;
        bool consumerWaiting_ = false;
        std::optional<Termination> termination_;
        std::function<void(Termination)> onTermination_;
    };

    // Shared by all copies of one Continuation; the last copy to go finishes the stream.
    struct ProducerHandle {
        explicit ProducerHandle(std::shared_ptr<Storage> storage)
            : storage(std::move(storage))
        {
        }
        ProducerHandle(const ProducerHandle&) = delete;
        ProducerHandle& operator=(const ProducerHandle&) = delete;
        ~ProducerHandle() { storage->finish(); }

        const std::shared_ptr<Storage> storage;
    };

public:
    /// The producers' side: copyable, and safe to use from any number of threads.
    class Continuation {
    public:
        /// Offers an element to the stream under its buffering policy.
        YieldResult yield(T element) const { return handle_->storage->yield(std::move(element)); }

        /// Ends the stream: the consumer reads what is buffered, then nullopt. Later calls do nothing.
        void finish() const { handle_->storage->finish(); }

        /// Sets the handler run once when the stream ends, replacing any earlier one. If the stream has already
        /// ended, the handler runs at once with the reason. The handler must not throw. A handler that keeps a copy
        /// of the Continuation keeps the stream from finishing when the other copies are dropped.
        void onTermination(std::function<void(Termination)> handler) const
        {
            handle_->storage->setOnTermination(std::move(handler));
        }

    private:
        friend class AsyncStream;
        explicit Continuation(std::shared_ptr<Storage> storage)
            : handle_(std::make_shared<ProducerHandle>(std::move(storage)))
        {
        }

        std::shared_ptr<ProducerHandle> handle_;
    };

    static std::pair<AsyncStream, Continuation> makeStream(BufferingPolicy policy = BufferingPolicy::unbounded())
    {
        auto storage = std::make_shared<Storage>(policy);
        return { AsyncStream(storage), Continuation(storage) };
    }

    AsyncStream(AsyncStream&& other) noexcept = default;
    AsyncStream& operator=(AsyncStream&& other) noexcept
    {
        if (this != &other) {
            release();
            storage_ = std::move(other.storage_);
        }
        return *this;
    }
    ~AsyncStream() { release(); }

    /// The next element, or nullopt once the stream has ended and its buffer is drained. Blocks until one of those;
    /// if the calling task is cancelled (before or while blocking), terminates the stream as cancelled and returns
    /// nullopt.
    std::optional<T> next() { return storage_->next(); }

private:
    explicit AsyncStream(std::shared_ptr<Storage> storage)
        : storage_(std::move(storage))
    {
    }

    // Nobody will read any more: tell the producers, as Swift does when a stream is deinitialised.
    void release()
    {
        if (storage_)
            storage_->terminate(Termination::cancelled);
    }

    std::shared_ptr<Storage> storage_;
};

} // namespace pexil::platform
