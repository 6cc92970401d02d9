// The managed device's connection side: driver candidates, the one shared connection attempt, installing a session,
// following its events, reconnecting with back-off and moving to a richer driver.

#include "PexilCore/ManagedDevice/ManagedDevice.h"

#include "PexilCore/DeviceManager/DeviceSettings.h"
#include "PexilCore/EventBus.h"
#include "PexilCore/ManagedDevice/DeviceErrors.h"
#include "PexilPlatform/Logger.h"

#include <algorithm>
#include <exception>
#include <set>

namespace pexil::core {

namespace {

using Clock = platform::ContinuousClock;

using devicefailures::error;

// What a driver threw, as the error the device keeps.
model::PexilError describeFailure(std::exception_ptr failure)
{
    return devicefailures::describe(std::move(failure),
        error(model::PexilErrorCode::cancelled, "the connection was cancelled", true),
        "the driver failed without a description");
}

// Sleeps, taking an interruption as the end of the sleep; the caller checks whether it was cancelled.
void sleepThrough(std::chrono::nanoseconds duration)
{
    try {
        platform::sleepFor(duration);
    } catch (const platform::CancellationError&) {
    }
}

const platform::Logger& logger()
{
    // Never destroyed: background work may still log while the process exits.
    static const platform::Logger& instance = *new platform::Logger("Pexil", "devices");
    return instance;
}

// Closes a session that must not fail to close; one that fails anyway is logged, and gone all the same.
void closeQuietly(driverkit::DeviceSession& session, const model::DeviceID& id)
{
    try {
        session.close();
    } catch (...) {
        logger().error(
            "device {}: closing a session failed: {}", id.rawValue, describeFailure(std::current_exception()).message);
    }
}

template <class T> std::shared_ptr<platform::Task<T>> detached(std::shared_ptr<platform::Task<T>> task)
{
    task->detach();
    return task;
}

} // namespace

// MARK: - Candidates

std::optional<ManagedDevice::Candidate> ManagedDevice::bestCandidateLocked() const
{
    std::map<int, model::DriverKind> kinds;
    for (const auto& [slot, candidate] : candidates_)
        kinds.emplace(slot, candidate.descriptor.driver);
    const auto slot = servingSlot(kinds, chosenDriver_);
    if (!slot)
        return std::nullopt;
    return candidates_.at(*slot);
}

std::optional<ManagedDevice::Candidate> ManagedDevice::bestCandidate() const
{
    std::lock_guard lock(mutex_);
    return bestCandidateLocked();
}

std::optional<int> ManagedDevice::servingRichnessLocked() const
{
    if (session_ && sessionSlot_)
        if (const auto serving = candidates_.find(*sessionSlot_); serving != candidates_.end())
            return richness(serving->second.descriptor.driver);
    if (const auto best = bestCandidateLocked())
        return richness(best->descriptor.driver);
    return std::nullopt;
}

bool ManagedDevice::linkMovedLocked() const
{
    if (!sessionSlot_)
        return false;
    const auto serving = candidates_.find(*sessionSlot_);
    if (serving == candidates_.end() || serving->second.descriptor.transports.empty())
        return false;
    const std::set<model::Transport> now(
        serving->second.descriptor.transports.begin(), serving->second.descriptor.transports.end());
    return now != std::set<model::Transport>(sessionLink_.begin(), sessionLink_.end());
}

std::map<int, model::DeviceDescriptor> ManagedDevice::reports() const
{
    std::lock_guard lock(mutex_);
    std::map<int, model::DeviceDescriptor> reports;
    for (const auto& [slot, candidate] : candidates_)
        reports.emplace(slot, candidate.descriptor);
    return reports;
}

void ManagedDevice::addCandidate(
    int slot, std::shared_ptr<driverkit::DeviceDriver> driver, model::DeviceDescriptor descriptor)
{
    {
        std::lock_guard lock(mutex_);
        if (retired_)
            return;
        lastDescriptor_ = descriptor;
        candidates_.insert_or_assign(slot, Candidate { slot, std::move(driver), std::move(descriptor) });
        if (session_) {
            if (const auto best = bestCandidateLocked(); best && best->slot != sessionSlot_)
                scheduleUpgradeLocked();
        } else if (autoConnect_ && !notInUse_ && !connectTask_ && !reconnectTask_) {
            connectLocked(nullptr);
        }
    }
    publishIfChanged();
}

void ManagedDevice::updateCandidate(int slot, model::DeviceDescriptor descriptor)
{
    {
        std::lock_guard lock(mutex_);
        const auto found = candidates_.find(slot);
        if (found == candidates_.end())
            return;
        found->second.descriptor = descriptor;
        lastDescriptor_ = std::move(descriptor);
        if (session_ && sessionSlot_ == slot && linkMovedLocked())
            scheduleUpgradeLocked();
    }
    publishIfChanged();
}

bool ManagedDevice::removeCandidate(int slot)
{
    bool empty = false;
    {
        std::lock_guard lock(mutex_);
        const auto found = candidates_.find(slot);
        std::optional<Candidate> removed;
        if (found != candidates_.end()) {
            removed = std::move(found->second);
            candidates_.erase(found);
        }
        if (removed && sessionSlot_ == slot) {
            const int left = richness(removed->descriptor.driver);
            const auto best = bestCandidateLocked();
            if (!best || richness(best->descriptor.driver) < left)
                richerLeft_ = RicherLeft { left, Clock::now() };
            dropSessionLocked(true);
            lastError_ = error(model::PexilErrorCode::deviceDisconnected,
                "the " + std::string(model::DriverKindRawValues.rawValue(removed->descriptor.driver))
                    + " driver no longer serves this device",
                true);
            if (autoConnect_ && !notInUse_ && !candidates_.empty())
                connectLocked(nullptr);
        }
        empty = candidates_.empty();
    }
    publishIfChanged();
    return empty;
}

void ManagedDevice::choose(std::optional<model::DriverKind> kind)
{
    {
        std::lock_guard lock(mutex_);
        chosenDriver_ = kind;
        if (session_)
            if (const auto best = bestCandidateLocked(); best && best->slot != sessionSlot_)
                scheduleUpgradeLocked();
    }
    publishIfChanged();
}

// MARK: - Connecting

std::shared_ptr<ManagedDevice::CloseTask> ManagedDevice::closeInBackground(
    std::shared_ptr<driverkit::DeviceSession> session, model::DeviceID id)
{
    return detached(std::make_shared<CloseTask>(
        [session = std::move(session), id = std::move(id)] { closeQuietly(*session, id); }));
}

std::shared_ptr<ManagedDevice::ConnectTask> ManagedDevice::connectLocked(std::shared_ptr<CloseTask> after)
{
    if (connectTask_)
        return connectTask_;
    const auto best = bestCandidateLocked();
    if (!best || !best->driver) {
        return detached(std::make_shared<ConnectTask>([id = id_] {
            return ConnectOutcome { nullptr,
                error(model::PexilErrorCode::deviceNotFound, "no driver serves device " + id.rawValue, false) };
        }));
    }
    connectTask_ = detached(std::make_shared<ConnectTask>(
        [weak = weak_from_this(), after = std::move(after), driver = best->driver, slot = best->slot,
            link = best->descriptor.transports, id = id_, clock = clock_]() -> ConnectOutcome {
            if (after) {
                try {
                    after->value();
                } catch (...) {
                    // The close logs its own failure; the old session is gone either way.
                }
            }
            std::shared_ptr<driverkit::DeviceSession> session;
            std::optional<platform::AsyncStream<model::DeviceEvent>> events;
            std::optional<model::Capabilities> caps;
            std::optional<model::DisplayInfo> display;
            try {
                session = driver->connect(id, clock);
                events.emplace(session->events());
                caps = session->capabilities();
                display = session->display();
            } catch (...) {
                const model::PexilError failure = describeFailure(std::current_exception());
                if (session)
                    closeInBackground(session, id);
                if (const auto self = weak.lock())
                    self->connectFailed(failure);
                return ConnectOutcome { nullptr, failure };
            }
            const auto self = weak.lock();
            if (!self) {
                closeQuietly(*session, id);
                return ConnectOutcome { nullptr,
                    error(model::PexilErrorCode::deviceDisconnected, "the engine is shutting down", false) };
            }
            return self->install(
                std::move(session), slot, link, std::move(*events), std::move(*caps), std::move(*display));
        }));
    return connectTask_;
}

void ManagedDevice::connectFailed(const model::PexilError& failure)
{
    {
        std::lock_guard lock(mutex_);
        connectTask_.reset();
        lastError_ = failure;
        scheduleReconnectLocked();
    }
    publishIfChanged();
}

ManagedDevice::ConnectOutcome ManagedDevice::install(std::shared_ptr<driverkit::DeviceSession> session, int slot,
    std::vector<model::Transport> link, platform::AsyncStream<model::DeviceEvent> events, model::Capabilities caps,
    model::DisplayInfo display)
{
    bool soundOnMac = false;
    bool sleepWhenIdle = false;
    std::uint64_t installed = 0;
    {
        std::unique_lock lock(mutex_);
        connectTask_.reset();
        if (retired_ || notInUse_ || !candidates_.contains(slot)) {
            // Only this driver left: a device that connects on its own tries the drivers that still serve it, or it
            // would stay disconnected until somebody asked for it.
            if (!retired_ && !notInUse_ && autoConnect_ && !candidates_.empty())
                connectLocked(nullptr);
            lock.unlock();
            closeInBackground(std::move(session), id_);
            publishIfChanged();
            return ConnectOutcome { nullptr,
                error(model::PexilErrorCode::deviceDisconnected,
                    "device " + id_.rawValue + " went away while connecting", true) };
        }
        installed = ++generation_;
        session_ = session;
        sessionSlot_ = slot;
        if (richerLeft_ && richness(candidates_.at(slot).descriptor.driver) >= richerLeft_->richness)
            richerLeft_.reset();
        sessionLink_ = std::move(link);
        caps_ = caps;
        display_ = std::move(display);
        lastError_.reset();
        reconnectAttempt_ = 0;
        ++epoch_;
        startFollowerLocked(std::move(events), generation_);
        toldHeld_ = false;
        controlOff_.reset();
    }
    try {
        // Read and told in one turn with the setters, so that a setting changed meanwhile is not overwritten on
        // the session by the value read before it.
        std::lock_guard telling(tellingSettings_);
        {
            std::lock_guard lock(mutex_);
            soundOnMac = soundOnMac_;
            sleepWhenIdle = sleepWhenIdle_;
        }
        session->setSoundOnMac(soundOnMac);
        session->setSleepWhenIdle(sleepWhenIdle);
    } catch (...) {
        return sessionBrokeItsPromise(installed, std::current_exception());
    }
    publishIfChanged();
    gate_.setCapacity(std::max<std::int64_t>(1, caps.maxConcurrentActions));
    tellHeld();
    try {
        refreshControlOff();
    } catch (...) {
        return sessionBrokeItsPromise(installed, std::current_exception());
    }
    changes_.signal();
    {
        std::lock_guard lock(mutex_);
        const auto best = bestCandidateLocked();
        if ((best && best->slot != slot) || linkMovedLocked())
            scheduleUpgradeLocked();
    }
    return ConnectOutcome { std::move(session), std::nullopt };
}

ManagedDevice::ConnectOutcome ManagedDevice::sessionBrokeItsPromise(
    std::uint64_t generation, std::exception_ptr failure)
{
    const model::PexilError described = describeFailure(std::move(failure));
    logger().error("device {}: a new session failed a call that must not fail, so it is dropped: {}", id_.rawValue,
        described.message);
    const model::PexilError gone = error(model::PexilErrorCode::deviceDisconnected,
        "device " + id_.rawValue + "'s session failed while it was set up: " + described.message, true);
    {
        std::lock_guard lock(mutex_);
        // A session that was dropped or replaced meanwhile is someone else's business now.
        if (generation == generation_ && session_) {
            lastError_ = gone;
            dropSessionLocked(true);
            scheduleReconnectLocked();
        }
    }
    publishIfChanged();
    changes_.signal();
    return ConnectOutcome { nullptr, gone };
}

std::shared_ptr<driverkit::DeviceSession> ManagedDevice::connectedSession()
{
    std::shared_ptr<ConnectTask> attempt;
    {
        std::lock_guard lock(mutex_);
        if (session_)
            return session_;
        if (retired_)
            throw error(
                model::PexilErrorCode::deviceNotFound, "device " + id_.rawValue + " is no longer attached", false);
        if (!notInUse_) {
            if (reconnectTask_) {
                if (lastError_)
                    throw *lastError_;
                throw error(
                    model::PexilErrorCode::deviceDisconnected, "device " + id_.rawValue + " is reconnecting", true);
            }
            attempt = connectLocked(nullptr);
        } else if (*notInUse_ == model::NotInUse::new_) {
            throw error(model::PexilErrorCode::policyDenied,
                nameLocked() + " is a new device Pexil does not use yet; the person can add it with Add a device",
                false);
        } else {
            throw error(model::PexilErrorCode::policyDenied,
                "the person set " + nameLocked()
                    + " not to be used with Pexil; they can turn it back on with Use with Pexil",
                false);
        }
    }
    publishIfChanged();
    ConnectOutcome outcome = attempt->value();
    if (outcome.error)
        throw *outcome.error;
    return outcome.session;
}

// MARK: - Following the session

void ManagedDevice::startFollowerLocked(platform::AsyncStream<model::DeviceEvent> events, std::uint64_t generation)
{
    std::erase_if(followers_, [](const auto& follower) { return follower->isFinished(); });
    followers_.push_back(detached(std::make_shared<platform::Task<void>>(
        [weak = weak_from_this(), events = std::move(events), generation]() mutable {
            while (const auto event = events.next()) {
                if (const auto self = weak.lock())
                    self->handle(*event, generation);
            }
            if (platform::Task<>::isCancelled())
                return;
            if (const auto self = weak.lock())
                self->eventStreamEnded(generation);
        })));
}

void ManagedDevice::handle(const model::DeviceEvent& event, std::uint64_t generation)
{
    std::optional<std::int64_t> capacity;
    {
        std::lock_guard lock(mutex_);
        if (generation != generation_)
            return;
        if (const auto* changed = event.getIf<model::DeviceEvent::CapabilitiesChanged>()) {
            if (!(caps_ && caps_->differsOnlyInScreen(changed->_0)))
                ++epoch_;
            caps_ = changed->_0;
            capacity = std::max<std::int64_t>(1, changed->_0.maxConcurrentActions);
        } else if (const auto* lockChange = event.getIf<model::DeviceEvent::LockStateChanged>()) {
            locked_ = lockChange->locked;
            ++epoch_;
        } else if (const auto* sleep = event.getIf<model::DeviceEvent::SleepStateChanged>()) {
            asleep_ = sleep->asleep;
            ++epoch_;
        } else if (const auto* foreground = event.getIf<model::DeviceEvent::ForegroundAppChanged>()) {
            foregroundAppID_ = foreground->appID;
            foregroundFromTree_ = false;
            ++epoch_;
        } else if (const auto* display = event.getIf<model::DeviceEvent::DisplayChanged>()) {
            display_ = display->_0;
            ++epoch_;
        } else if (const auto* notification = event.getIf<model::DeviceEvent::NotificationObserved>()) {
            const auto limit = static_cast<std::size_t>(std::max<std::int64_t>(0, options_.notificationLogLimit));
            notificationLog_.push_back(notification->_0);
            if (notificationLog_.size() > limit)
                notificationLog_.erase(notificationLog_.begin(),
                    notificationLog_.begin() + static_cast<std::ptrdiff_t>(notificationLog_.size() - limit));
        } else if (const auto* disconnected = event.getIf<model::DeviceEvent::Disconnected>()) {
            lastError_ = disconnected->reason;
            dropSessionLocked(false);
            scheduleReconnectLocked();
        }
    }
    if (capacity) {
        gate_.setCapacity(*capacity);
        refreshControlOff();
    }
    deviceEvents_.publish(event);
    publishIfChanged();
    changes_.signal();
}

void ManagedDevice::eventStreamEnded(std::uint64_t generation)
{
    {
        std::lock_guard lock(mutex_);
        if (generation != generation_ || !session_)
            return;
        lastError_ = error(model::PexilErrorCode::deviceDisconnected,
            "the driver closed device " + id_.rawValue + "'s event stream", true);
        dropSessionLocked(true);
        scheduleReconnectLocked();
    }
    publishIfChanged();
    changes_.signal();
}

std::shared_ptr<driverkit::DeviceSession> ManagedDevice::dropSessionLocked(bool close)
{
    std::shared_ptr<driverkit::DeviceSession> old = std::move(session_);
    session_.reset();
    sessionSlot_.reset();
    asleep_ = false;
    ++generation_;
    ++epoch_;
    if (close && old)
        closeInBackground(old, id_);
    return old;
}

// MARK: - Reconnecting

void ManagedDevice::scheduleReconnectLocked()
{
    if (!autoConnect_ || notInUse_ || reconnectTask_ || retired_ || candidates_.empty())
        return;
    const auto delay = options_.reconnect.delay(reconnectAttempt_);
    ++reconnectAttempt_;
    const std::uint64_t reconnectID = ++reconnectID_;
    reconnectTask_ = detached(std::make_shared<platform::Task<void>>([weak = weak_from_this(), delay, reconnectID] {
        sleepThrough(delay);
        if (platform::Task<>::isCancelled())
            return;
        if (const auto self = weak.lock())
            self->reconnectDue(reconnectID);
    }));
}

void ManagedDevice::reconnectDue(std::uint64_t reconnectID)
{
    {
        std::lock_guard lock(mutex_);
        // A task that was replaced while it woke up leaves the newer one alone.
        if (reconnectID != reconnectID_ || !reconnectTask_)
            return;
        reconnectTask_.reset();
        if (session_ || notInUse_ || connectTask_ || retired_ || candidates_.empty())
            return;
        connectLocked(nullptr);
    }
    publishIfChanged();
}

// MARK: - Moving to another driver

void ManagedDevice::scheduleUpgradeLocked()
{
    if (upgradeTask_)
        return;
    const std::uint64_t upgradeID = ++upgradeID_;
    upgradeTask_ = detached(std::make_shared<platform::Task<void>>([weak = weak_from_this(), upgradeID] {
        const auto self = weak.lock();
        if (!self)
            return;
        // The whole slot: starts when no action runs and holds later actions back until the switch is done.
        // Released by exactly the weight granted: installing the new session may change the capacity meanwhile.
        std::optional<std::int64_t> held;
        try {
            held = self->gate_.acquireAll(std::nullopt);
        } catch (...) {
            // Only cancellation ends the wait early; the switch step then finds nothing to do or does it anyway.
        }
        try {
            self->upgradeNow(upgradeID);
        } catch (...) {
            if (held)
                self->gate_.release(*held);
            throw;
        }
        if (held)
            self->gate_.release(*held);
    }));
}

void ManagedDevice::upgradeNow(std::uint64_t upgradeID)
{
    std::shared_ptr<ConnectTask> attempt;
    {
        std::lock_guard lock(mutex_);
        if (upgradeID != upgradeID_ || !upgradeTask_)
            return;
        upgradeTask_.reset();
        if (retired_ || notInUse_)
            return;
        const auto best = bestCandidateLocked();
        if (!best)
            return;
        if (!sessionSlot_ || best->slot != *sessionSlot_) {
            dropSessionLocked(true);
            attempt = connectLocked(nullptr);
        } else if (session_ && linkMovedLocked()) {
            auto old = dropSessionLocked(false);
            attempt = connectLocked(closeInBackground(std::move(old), id_));
        } else {
            return;
        }
    }
    publishIfChanged();
    attempt->value();
}

void ManagedDevice::pictureChoiceChanged()
{
    {
        std::lock_guard lock(mutex_);
        if (!session_)
            return;
        auto old = dropSessionLocked(false);
        connectLocked(closeInBackground(std::move(old), id_));
    }
    publishIfChanged();
}

// MARK: - Not in use, richer drivers, retiring

void ManagedDevice::setNotInUse(std::optional<model::NotInUse> mark)
{
    {
        std::lock_guard lock(mutex_);
        notInUse_ = mark;
        if (mark) {
            cancelReconnectLocked();
            cancelUpgradeLocked();
            reconnectAttempt_ = 0;
            lastError_.reset();
            dropSessionLocked(true);
        } else if (mayConnectNowLocked()) {
            connectLocked(nullptr);
        }
    }
    publishIfChanged();
    changes_.signal();
}

void ManagedDevice::cancelReconnectLocked()
{
    if (reconnectTask_)
        reconnectTask_->cancel();
    reconnectTask_.reset();
}

void ManagedDevice::cancelUpgradeLocked()
{
    if (upgradeTask_)
        upgradeTask_->cancel();
    upgradeTask_.reset();
}

bool ManagedDevice::mayConnectNowLocked() const
{
    return autoConnect_ && !notInUse_ && !session_ && !connectTask_ && !reconnectTask_ && !retired_
        && !candidates_.empty();
}

void ManagedDevice::waitForRicherDriver(std::chrono::nanoseconds limit, std::chrono::nanoseconds window)
{
    const auto deadline = platform::deadlineAfter(limit);
    while (true) {
        {
            std::lock_guard lock(mutex_);
            if (!richerLeft_)
                return;
            if (Clock::now() - richerLeft_->at > window)
                return;
            const auto serving = servingRichnessLocked();
            if (serving ? *serving >= richerLeft_->richness : richerLeft_->richness <= 0)
                return;
            if (Clock::now() >= deadline || platform::Task<>::isCancelled())
                throw error(model::PexilErrorCode::runnerUnavailable,
                    "Pexil's control of " + nameLocked()
                        + " is starting again after the phone re-joined its cable; try again in a few seconds",
                    true, { { "deviceId", id_.rawValue } });
        }
        sleepThrough(std::chrono::milliseconds(250));
    }
}

void ManagedDevice::retire()
{
    std::shared_ptr<driverkit::DeviceSession> session;
    {
        // Waits for a view being published: once retired, the device's last word on the bus has been said.
        std::lock_guard order(publishOrder_);
        std::lock_guard lock(mutex_);
        retired_ = true;
        cancelReconnectLocked();
        cancelUpgradeLocked();
        session = dropSessionLocked(false);
    }
    if (session)
        closeQuietly(*session, id_);
    deviceEvents_.finish();
    screenReads_.finish();
    changes_.signal();
}

} // namespace pexil::core
