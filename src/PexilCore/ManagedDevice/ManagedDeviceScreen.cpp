// The managed device's memory of its screen: actions that move the screen epoch, shared element-tree reads with
// their announcements, the snapshot history and its queries, and the per-app tree timings.

#include "PexilCore/ManagedDevice/ManagedDevice.h"

#include "PexilCore/ManagedDevice/DeviceErrors.h"
#include "PexilCore/WaitForValue.h"
#include "PexilDriverKit/CallerContext.h"
#include "PexilPlatform/Logger.h"

#include <algorithm>
#include <future>

namespace pexil::core {

namespace {

using Clock = platform::ContinuousClock;

using devicefailures::error;

const platform::Logger& screenLogger()
{
    // Never destroyed, so that logging works while the process exits.
    static const platform::Logger& instance = *new platform::Logger("Pexil", "devices");
    return instance;
}

// What a session call threw, as a PexilError that can be stored and rethrown.
model::PexilError asPexilError(std::exception_ptr failure)
{
    return devicefailures::describe(std::move(failure),
        error(model::PexilErrorCode::cancelled, "the read was cancelled", false),
        "the session failed without a description");
}

} // namespace

// MARK: - Actions

void ManagedDevice::beginAction()
{
    {
        std::lock_guard lock(mutex_);
        ++inFlight_;
    }
    publishIfChanged();
}

void ManagedDevice::endAction()
{
    std::lock_guard lock(mutex_);
    --inFlight_;
    ++epoch_;
}

void ManagedDevice::actionFailed(const std::shared_ptr<driverkit::DeviceSession>& session, std::exception_ptr failure)
{
    endAction();
    try {
        std::rethrow_exception(failure);
    } catch (const model::PexilError& error) {
        if (error.code == model::PexilErrorCode::deviceDisconnected)
            sessionFailed(session, error);
    } catch (...) {
        // Not the driver's report of a lost session: only passed on.
    }
    publishIfChanged();
    changes_.signal();
}

driverkit::DriverActionResult ManagedDevice::perform(const driverkit::ResolvedAction& action)
{
    const auto session = connectedSession();
    beginAction();
    driverkit::DriverActionResult result;
    try {
        result = session->perform(action);
    } catch (...) {
        const auto failure = std::current_exception();
        actionFailed(session, failure);
        std::rethrow_exception(failure);
    }
    endAction();
    if (action.action.is<model::Action::Rotate>() && this->session() == session) {
        // The picture turned: keep the display of the session that turned it, unless it was replaced meanwhile.
        // The action itself succeeded: a display that cannot be read now leaves the old one and fails nothing.
        try {
            auto display = session->display();
            std::lock_guard lock(mutex_);
            if (session_ == session)
                display_ = std::move(display);
        } catch (...) {
            const auto failure = asPexilError(std::current_exception());
            screenLogger().error(
                "device {} rotated but its display could not be read again: {}", id_.rawValue, failure.message);
        }
    }
    publishIfChanged();
    changes_.signal();
    return result;
}

void ManagedDevice::pressAlertButton(const std::string& label)
{
    const auto session = connectedSession();
    beginAction();
    try {
        session->pressAlertButton(label);
    } catch (...) {
        const auto failure = std::current_exception();
        actionFailed(session, failure);
        std::rethrow_exception(failure);
    }
    endAction();
    publishIfChanged();
    changes_.signal();
}

driverkit::Screenshot ManagedDevice::screenshot(const driverkit::ScreenshotOptions& options)
{
    const auto session = connectedSession();
    try {
        return session->screenshot(options);
    } catch (const model::PexilError& error) {
        if (error.code == model::PexilErrorCode::deviceDisconnected)
            sessionFailed(session, error);
        throw;
    }
}

// MARK: - Tree reads

void ManagedDevice::announce(std::uint64_t id, ScreenRead::Phase phase)
{
    screenReads_.publish(ScreenRead { .id = id, .device = id_, .at = clock_->now(), .phase = std::move(phase) });
}

model::ElementSnapshot ManagedDevice::snapshot(bool visibleOnly, std::optional<std::chrono::nanoseconds> within)
{
    std::optional<Clock::time_point> deadline;
    if (within)
        deadline = platform::deadlineAfter(*within);
    const auto session = connectedSession();
    const std::optional<std::string> window = driverkit::WindowScope::app.get();
    bool busy = false;
    while (true) {
        std::shared_ptr<TreeRead> read;
        bool earlier = false;
        std::function<void()> started;
        {
            std::lock_guard lock(mutex_);
            if (treeRead_ && treeRead_->session == session) {
                read = treeRead_;
                earlier = read->epoch != epoch_ || read->visibleOnly != visibleOnly || read->window != window;
            } else {
                read = startTreeReadLocked(session, visibleOnly, window, started);
            }
        }
        if (started)
            started();
        if (earlier) {
            // Someone else's read of another screen or kind: let it end, then look again.
            result(read, deadline, true);
            busy = true;
            continue;
        }
        ReadOutcome outcome = result(read, deadline, busy);
        if (outcome.snapshot)
            return std::move(*outcome.snapshot);
        throw *outcome.error;
    }
}

std::shared_ptr<ManagedDevice::TreeRead> ManagedDevice::startTreeReadLocked(
    std::shared_ptr<driverkit::DeviceSession> session, bool visibleOnly, std::optional<std::string> window,
    std::function<void()>& started)
{
    const std::uint64_t id = ++treeReadCount_;
    const std::uint64_t epoch = epoch_;
    const auto startedAt = Clock::now();
    // The read waits until its `began` is out, so that its `ended` always follows.
    auto announced = std::make_shared<std::promise<void>>();
    auto readMay = announced->get_future().share();
    auto read = std::make_shared<TreeRead>();
    read->id = id;
    read->epoch = epoch;
    read->visibleOnly = visibleOnly;
    read->session = session;
    read->window = window;
    read->task = std::make_shared<platform::Task<ReadOutcome>>(
        [weak = weak_from_this(), readMay, session, visibleOnly, window, id, epoch, startedAt] {
            readMay.wait();
            ReadOutcome outcome;
            try {
                outcome.snapshot
                    = driverkit::WindowScope::app.withValue(window, [&] { return session->elements(visibleOnly); });
            } catch (...) {
                outcome.error = asPexilError(std::current_exception());
            }
            if (const auto self = weak.lock())
                self->treeReadEnded(id, outcome, epoch, startedAt, session, window);
            return outcome;
        });
    read->task->detach();
    treeRead_ = read;
    started = [this, announced, id] {
        announce(id, ScreenRead::Phase::began());
        announced->set_value();
    };
    return read;
}

void ManagedDevice::treeReadEnded(std::uint64_t id, const ReadOutcome& outcome, std::uint64_t epoch,
    Clock::time_point startedAt, const std::shared_ptr<driverkit::DeviceSession>& session,
    const std::optional<std::string>& window)
{
    {
        std::lock_guard lock(mutex_);
        if (treeRead_ && treeRead_->id == id)
            treeRead_.reset();
        if (outcome.snapshot) {
            const auto now = Clock::now();
            const model::ElementSnapshot& snapshot = *outcome.snapshot;
            storeLocked(StoredSnapshot {
                .snapshot = snapshot, .epoch = epoch, .startedAt = startedAt, .takenAt = now, .window = window });
            const std::string key = snapshot.foregroundAppID.value_or(foregroundAppID_.value_or(""));
            longTrees_[key] = LongTree { .took = now - startedAt, .endedAt = now };
            if (!window && snapshot.foregroundAppID) {
                const bool fromAccessibility = snapshot.source == model::TreeSource::accessibility;
                // A tree built from pictures does not overrule an app the device already knows.
                if (fromAccessibility || !foregroundAppID_) {
                    foregroundAppID_ = snapshot.foregroundAppID;
                    foregroundFromTree_ = fromAccessibility;
                }
            }
        }
    }
    announce(id, ScreenRead::Phase::ended(outcome.snapshot));
    if (outcome.error && outcome.error->code == model::PexilErrorCode::deviceDisconnected)
        sessionFailed(session, *outcome.error);
    else
        publishIfChanged(); // the tree may have named another app in front
}

ManagedDevice::ReadOutcome ManagedDevice::result(
    const std::shared_ptr<TreeRead>& read, std::optional<Clock::time_point> deadline, bool busy)
{
    std::optional<std::chrono::nanoseconds> timeout;
    if (deadline)
        timeout = *deadline - Clock::now();
    if (auto outcome = waitForValue(read->task, timeout))
        return std::move(*outcome);
    if (platform::Task<>::isCancelled())
        throw error(
            model::PexilErrorCode::cancelled, "cancelled while reading device " + id_.rawValue + "'s screen", false);
    if (busy)
        throw error(model::PexilErrorCode::timeout,
            "device " + id_.rawValue + " was still reading an earlier screen when the limit passed", true,
            { { "busy", "true" } });
    throw error(model::PexilErrorCode::timeout, "device " + id_.rawValue + "'s element tree did not come in time", true,
        { { "busy", "false" } });
}

bool ManagedDevice::earlierReadInFlight()
{
    std::lock_guard lock(mutex_);
    return treeRead_ && session_ && treeRead_->session == session_ && treeRead_->epoch != epoch_;
}

// MARK: - Picture reads and remembered trees

std::uint64_t ManagedDevice::beginPictureRead()
{
    std::uint64_t id = 0;
    {
        std::lock_guard lock(mutex_);
        id = ++treeReadCount_;
    }
    announce(id, ScreenRead::Phase::began());
    return id;
}

void ManagedDevice::pictureReadFailed(std::uint64_t readID)
{
    announce(readID, ScreenRead::Phase::ended(std::nullopt));
}

void ManagedDevice::remember(model::ElementSnapshot snapshot, std::optional<std::uint64_t> epoch,
    std::optional<std::string> note, std::optional<std::uint64_t> ready)
{
    {
        std::lock_guard lock(mutex_);
        const auto now = Clock::now();
        storeLocked(StoredSnapshot { .snapshot = snapshot,
            .epoch = epoch.value_or(epoch_),
            .startedAt = now,
            .takenAt = now,
            .note = std::move(note),
            .window = driverkit::WindowScope::app.get() });
    }
    if (ready)
        announce(*ready, ScreenRead::Phase::ended(std::move(snapshot)));
}

void ManagedDevice::storeLocked(StoredSnapshot stored)
{
    const auto limit = static_cast<std::size_t>(std::max<std::int64_t>(0, options_.snapshotHistory));
    snapshots_.push_back(std::move(stored));
    if (snapshots_.size() > limit)
        snapshots_.erase(
            snapshots_.begin(), snapshots_.begin() + static_cast<std::ptrdiff_t>(snapshots_.size() - limit));
}

// MARK: - Queries

const ManagedDevice::StoredSnapshot* ManagedDevice::lastSnapshotLocked() const
{
    const std::optional<std::string> window = driverkit::WindowScope::app.get();
    for (auto entry = snapshots_.rbegin(); entry != snapshots_.rend(); ++entry)
        if (entry->window == window)
            return &*entry;
    return nullptr;
}

std::optional<std::pair<model::ElementSnapshot, std::optional<std::string>>> ManagedDevice::freshSnapshot(
    std::chrono::nanoseconds maxAge)
{
    std::lock_guard lock(mutex_);
    const StoredSnapshot* last = lastSnapshotLocked();
    if (!last || last->epoch != epoch_ || Clock::now() - last->takenAt > maxAge)
        return std::nullopt;
    return std::pair { last->snapshot, last->note };
}

std::optional<model::ElementSnapshot> ManagedDevice::unchangedSnapshot()
{
    std::lock_guard lock(mutex_);
    const StoredSnapshot* last = lastSnapshotLocked();
    if (!last || last->epoch != epoch_)
        return std::nullopt;
    return last->snapshot;
}

std::optional<std::pair<model::ElementSnapshot, ScreenSignature>> ManagedDevice::seenScreen()
{
    std::lock_guard lock(mutex_);
    const StoredSnapshot* last = lastSnapshotLocked();
    if (!last || last->epoch != epoch_ || !settledScreen_ || settledScreen_->epoch != last->epoch
        || settledScreen_->at > last->startedAt)
        return std::nullopt;
    return std::pair { last->snapshot, settledScreen_->signature };
}

bool ManagedDevice::unchanged(const std::string& sinceSnapshotID)
{
    std::lock_guard lock(mutex_);
    for (auto entry = snapshots_.rbegin(); entry != snapshots_.rend(); ++entry)
        if (entry->snapshot.snapshotID == sinceSnapshotID)
            return entry->epoch == epoch_;
    return false;
}

std::optional<model::ElementSnapshot> ManagedDevice::storedSnapshot(const std::string& snapshotID)
{
    std::lock_guard lock(mutex_);
    for (auto entry = snapshots_.rbegin(); entry != snapshots_.rend(); ++entry)
        if (entry->snapshot.snapshotID == snapshotID)
            return entry->snapshot;
    return std::nullopt;
}

bool ManagedDevice::treeIsSlow(std::chrono::nanoseconds memory)
{
    std::lock_guard lock(mutex_);
    const auto mark = slowTrees_.find(foregroundAppID_.value_or(""));
    if (mark == slowTrees_.end())
        return false;
    if (Clock::now() - mark->second > memory) {
        slowTrees_.erase(mark);
        return false;
    }
    return true;
}

std::optional<std::chrono::nanoseconds> ManagedDevice::treeTookLong(
    std::chrono::nanoseconds over, std::chrono::nanoseconds within)
{
    std::lock_guard lock(mutex_);
    const auto timing = longTrees_.find(foregroundAppID_.value_or(""));
    if (timing == longTrees_.end() || timing->second.took <= over || Clock::now() - timing->second.endedAt > within)
        return std::nullopt;
    return timing->second.took;
}

std::optional<model::Rect> ManagedDevice::movingArea(const ScreenSignature& on, std::chrono::nanoseconds life)
{
    std::lock_guard lock(mutex_);
    if (!movingArea_ || movingArea_->gridWidth != on.gridWidth || movingArea_->gridHeight != on.gridHeight
        || Clock::now() - movingArea_->at > life)
        return std::nullopt;
    return movingArea_->rect;
}

void ManagedDevice::setSettledScreen(std::optional<SettledScreen> screen)
{
    std::lock_guard lock(mutex_);
    settledScreen_ = std::move(screen);
}

void ManagedDevice::setMovingArea(std::optional<MovingArea> area)
{
    std::lock_guard lock(mutex_);
    movingArea_ = std::move(area);
}

void ManagedDevice::markTreeSlow(const std::string& appKey, bool slow)
{
    std::lock_guard lock(mutex_);
    if (slow)
        slowTrees_[appKey] = Clock::now();
    else
        slowTrees_.erase(appKey);
}

} // namespace pexil::core
