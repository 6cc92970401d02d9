#include "PexilPlatform/Cancellation.h"

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

namespace pexil::platform {

namespace detail {

struct CancellationState {
    std::mutex mutex;
    std::atomic<bool> cancelled { false };
    // Keyed by registration id; ids grow, so callbacks run in registration order.
    std::map<std::uint64_t, std::function<void()>> callbacks;
    std::uint64_t nextId = 1;
    // The callback cancel() is running right now (0: none) and the thread running it.
    std::uint64_t runningId = 0;
    std::thread::id cancellingThread;
    std::condition_variable callbackEnded;
};

} // namespace detail

namespace {

thread_local std::shared_ptr<detail::CancellationState> currentState;

// Callbacks are not allowed to throw: cancel() has no caller that could handle it, and a half-run list of callbacks
// would leave waiters asleep forever.
void runCallback(std::function<void()>& callback) noexcept
{
    callback();
}

} // namespace

const char* CancellationError::what() const noexcept
{
    return "The task was cancelled.";
}

CancellationToken::CancellationToken()
    : state_(std::make_shared<detail::CancellationState>())
{
}

CancellationToken::CancellationToken(std::shared_ptr<detail::CancellationState> state)
    : state_(std::move(state))
{
}

void CancellationToken::cancel() const
{
    if (!state_)
        return;
    auto& state = *state_;
    std::unique_lock lock(state.mutex);
    if (state.cancelled.load(std::memory_order_relaxed))
        return;
    state.cancelled.store(true, std::memory_order_release);
    state.cancellingThread = std::this_thread::get_id();
    while (!state.callbacks.empty()) {
        auto node = state.callbacks.extract(state.callbacks.begin());
        state.runningId = node.key();
        lock.unlock();
        runCallback(node.mapped());
        // The callback's captures are destroyed outside the lock too.
        node = {};
        lock.lock();
        state.runningId = 0;
        state.callbackEnded.notify_all();
    }
}

bool CancellationToken::isCancelled() const noexcept
{
    return state_ && state_->cancelled.load(std::memory_order_acquire);
}

CancellationRegistration CancellationToken::onCancel(std::function<void()> callback) const
{
    if (!state_)
        return {};
    std::unique_lock lock(state_->mutex);
    if (state_->cancelled.load(std::memory_order_relaxed)) {
        lock.unlock();
        runCallback(callback);
        return {};
    }
    const auto id = state_->nextId++;
    state_->callbacks.emplace(id, std::move(callback));
    return CancellationRegistration(state_, id);
}

CancellationToken CancellationToken::current()
{
    return CancellationToken(currentState);
}

CancellationToken::Scope::Scope(const CancellationToken& token)
    : previous_(std::exchange(currentState, token.state_))
{
}

CancellationToken::Scope::~Scope()
{
    currentState = std::move(previous_);
}

CancellationRegistration::CancellationRegistration(std::shared_ptr<detail::CancellationState> state, std::uint64_t id)
    : state_(std::move(state))
    , id_(id)
{
}

CancellationRegistration::CancellationRegistration(CancellationRegistration&& other) noexcept
    : state_(std::move(other.state_))
    , id_(std::exchange(other.id_, 0))
{
}

CancellationRegistration& CancellationRegistration::operator=(CancellationRegistration&& other) noexcept
{
    if (this != &other) {
        unregister();
        state_ = std::move(other.state_);
        id_ = std::exchange(other.id_, 0);
    }
    return *this;
}

CancellationRegistration::~CancellationRegistration()
{
    unregister();
}

void CancellationRegistration::unregister() noexcept
{
    if (!state_)
        return;
    auto& state = *state_;
    std::unique_lock lock(state.mutex);
    if (auto it = state.callbacks.find(id_); it != state.callbacks.end()) {
        auto node = state.callbacks.extract(it);
        lock.unlock();
    } else if (state.runningId == id_ && state.cancellingThread != std::this_thread::get_id()) {
        // The owner of a registration usually frees what the callback touches right after this returns.
        // A callback that unregisters itself runs on the cancelling thread and must not wait for itself.
        state.callbackEnded.wait(lock, [&] { return state.runningId != id_; });
    }
    if (lock.owns_lock())
        lock.unlock();
    state_.reset();
    id_ = 0;
}

} // namespace pexil::platform
