#include "PexilCore/DeviceManager/DeviceManager.h"

#include "PexilCore/EventBus.h"
#include "PexilPlatform/Cancellation.h"
#include "PexilPlatform/Clock.h"

#include <algorithm>
#include <charconv>
#include <set>
#include <thread>
#include <utility>

namespace pexil::core {

using model::DeviceID;

namespace {

/// How many arrivals each waiter for a device keeps unread.
constexpr std::int64_t arrivalBufferLimit = 256;

/// A duration as seconds with a decimal fraction: "5.0 seconds", "0.25 seconds".
std::string secondsText(std::chrono::nanoseconds duration)
{
    const double seconds = std::chrono::duration<double>(duration).count();
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, seconds);
    std::string text(buffer, result.ptr);
    if (text.find_first_of(".eEn") == std::string::npos)
        text += ".0";
    return text + " seconds";
}

} // namespace

DeviceManager::DeviceManager(std::vector<std::shared_ptr<driverkit::DeviceDriver>> drivers,
    std::shared_ptr<const model::EngineClock> clock, std::shared_ptr<EventBus> events, DeviceManagerOptions options)
    : drivers_(std::move(drivers))
    , clock_(std::move(clock))
    , bus_(std::move(events))
    , arrivals_(arrivalBufferLimit)
    , options_(std::move(options))
    , forgotten_(options_.forgotten)
{
}

DeviceManager::~DeviceManager()
{
    // The discovery tasks only hold the manager weakly; cancelling ends them at their next event. A task that
    // itself drops the last reference is detached by its handle.
    std::vector<platform::Task<void>> tasks;
    {
        std::lock_guard lock(mutex_);
        tasks = std::move(discoveryTasks_);
    }
    for (const auto& task : tasks)
        task.cancel();
    arrivals_.finish();
}

const platform::Logger& DeviceManager::logger()
{
    // Never destroyed: background work may still log while the process exits.
    static const platform::Logger& instance = *new platform::Logger("Pexil", "devices");
    return instance;
}

model::PexilError DeviceManager::notAttached(const DeviceID& id)
{
    return model::PexilError(
        model::PexilErrorCode::deviceNotFound, "no device " + id.rawValue + " is attached", false, std::nullopt);
}

DeviceManagerOptions DeviceManager::options() const
{
    std::lock_guard lock(mutex_);
    return options_;
}

// MARK: - Start and shutdown

void DeviceManager::start()
{
    {
        std::lock_guard lock(mutex_);
        if (started_ || shutDown_)
            return;
        started_ = true;
    }
    const std::weak_ptr<DeviceManager> weak = weak_from_this();
    std::vector<platform::Task<void>> tasks;
    tasks.reserve(drivers_.size());
    for (std::size_t index = 0; index < drivers_.size(); ++index) {
        const int slot = static_cast<int>(index);
        auto stream = drivers_[index]->discover();
        tasks.emplace_back([weak, slot, stream = std::move(stream)]() mutable {
            // One driver's events are handled one after another, in the order of its stream.
            while (auto event = stream.next()) {
                const auto manager = weak.lock();
                if (!manager)
                    return;
                try {
                    manager->handle(*event, slot);
                } catch (const platform::CancellationError&) {
                    return;
                } catch (const std::exception& error) {
                    logger().error("a discovery event of driver {} failed: {}", slot, error.what());
                }
            }
        });
    }
    std::unique_lock lock(mutex_);
    if (shutDown_) {
        // Shut down while the streams were being opened: discovery must not outlive it.
        lock.unlock();
        for (const auto& task : tasks)
            task.cancel();
        return;
    }
    for (auto& task : tasks)
        discoveryTasks_.push_back(std::move(task));
}

void DeviceManager::shutdown()
{
    std::vector<platform::Task<void>> tasks;
    {
        std::lock_guard lock(mutex_);
        shutDown_ = true;
        tasks = std::move(discoveryTasks_);
        discoveryTasks_.clear();
    }
    for (const auto& task : tasks)
        task.cancel();
    // Waits for a handler under way, so that a device it was adding is retired below rather than left running.
    tasks.clear();

    std::vector<std::shared_ptr<ManagedDevice>> devices;
    {
        std::lock_guard lock(mutex_);
        for (const auto& id : order_)
            if (const auto found = devices_.find(id); found != devices_.end())
                devices.push_back(found->second);
        devices_.clear();
        order_.clear();
    }
    std::vector<platform::Task<void>> retirements;
    retirements.reserve(devices.size());
    for (const auto& device : devices)
        retirements.emplace_back([device] { device->retire(); });
    for (auto& retirement : retirements)
        retirement.value();
    arrivals_.finish();
}

// MARK: - Lookups

std::shared_ptr<ManagedDevice> DeviceManager::managed(const DeviceID& id) const
{
    std::lock_guard lock(mutex_);
    if (const auto found = devices_.find(id); found != devices_.end())
        return found->second;
    throw notAttached(id);
}

std::vector<std::shared_ptr<ManagedDevice>> DeviceManager::allManaged() const
{
    std::lock_guard lock(mutex_);
    std::vector<std::shared_ptr<ManagedDevice>> devices;
    devices.reserve(order_.size());
    for (const auto& id : order_)
        if (const auto found = devices_.find(id); found != devices_.end())
            devices.push_back(found->second);
    return devices;
}

bool DeviceManager::contains(const DeviceID& id) const
{
    std::lock_guard lock(mutex_);
    return devices_.contains(id);
}

std::shared_ptr<ManagedDevice> DeviceManager::waitForDevice(const DeviceID& id, std::chrono::nanoseconds timeout)
{
    {
        std::lock_guard lock(mutex_);
        if (const auto found = devices_.find(id); found != devices_.end())
            return found->second;
    }
    auto arrivals = arrivals_.subscribe();
    const auto deadline = platform::deadlineAfter(timeout);
    // Subscribed first, checked again: a device that arrived in between is not missed.
    if (!contains(id)) {
        platform::Task<bool> watcher([&arrivals, id] {
            while (const auto arrival = arrivals.next())
                if (*arrival == id)
                    return true;
            return false;
        });
        platform::Task<void> timer([&watcher, deadline] {
            try {
                platform::sleepUntil(deadline);
            } catch (const platform::CancellationError&) {
            }
            watcher.cancel();
        });
        {
            // The caller's cancellation ends the wait too.
            const auto registration = platform::CancellationToken::current().onCancel([&watcher] { watcher.cancel(); });
            watcher.value();
        }
        timer.cancel();
        timer.value();
    }
    std::lock_guard lock(mutex_);
    if (const auto found = devices_.find(id); found != devices_.end())
        return found->second;
    throw model::PexilError(model::PexilErrorCode::deviceNotFound,
        "device " + id.rawValue + " did not appear within " + secondsText(timeout), false, std::nullopt);
}

std::int64_t DeviceManager::waitForDevices(std::int64_t count, std::chrono::nanoseconds timeout)
{
    const auto deadline = platform::deadlineAfter(timeout);
    const auto managedCount = [this] {
        std::lock_guard lock(mutex_);
        return static_cast<std::int64_t>(devices_.size());
    };
    while (managedCount() < count && platform::ContinuousClock::now() < deadline) {
        try {
            platform::sleepFor(std::chrono::milliseconds(5));
        } catch (const platform::CancellationError&) {
            // Never fails: the count reached so far is the answer at the deadline.
            std::this_thread::yield();
        }
    }
    return managedCount();
}

std::vector<model::DeviceDescriptor> DeviceManager::list()
{
    std::vector<model::DeviceDescriptor> descriptors;
    for (const auto& view : devices())
        descriptors.push_back(view.descriptor);
    return descriptors;
}

std::vector<DeviceInfo> DeviceManager::devices()
{
    std::vector<DeviceInfo> views;
    for (const auto& device : allManaged())
        views.push_back(device->info());
    return views;
}

DeviceInfo DeviceManager::device(const DeviceID& id)
{
    return managed(id)->info();
}

model::Capabilities DeviceManager::capabilities(const DeviceID& id)
{
    return managed(id)->capabilities();
}

model::DeviceHealth DeviceManager::health(const DeviceID& id)
{
    const auto device = managed(id);
    const auto health = device->connectedSession()->health();
    if (health.locked && device->locked() != health.locked)
        device->setLocked(*health.locked);
    return health;
}

std::vector<model::InstalledApp> DeviceManager::installedApps(const DeviceID& id)
{
    return managed(id)->installedApps();
}

model::DisplayInfo DeviceManager::display(const DeviceID& id)
{
    return managed(id)->currentDisplay();
}

platform::AsyncStream<driverkit::Frame> DeviceManager::frames(const DeviceID& id)
{
    return managed(id)->connectedSession()->frames();
}

platform::AsyncStream<model::DeviceEvent> DeviceManager::events(const DeviceID& id)
{
    return managed(id)->subscribeDeviceEvents();
}

platform::AsyncStream<ScreenRead> DeviceManager::screenReads(const DeviceID& id)
{
    return managed(id)->subscribeScreenReads();
}

void DeviceManager::releaseAllInput(const DeviceID& id)
{
    if (const auto session = managed(id)->session())
        session->releaseAllInput();
}

std::map<std::string, std::string> DeviceManager::appNames()
{
    std::map<std::string, std::string> names;
    for (const auto& device : allManaged())
        for (auto& [appID, name] : device->appNames())
            names.try_emplace(appID, std::move(name));
    return names;
}

std::optional<std::map<std::string, std::string>> DeviceManager::appNames(const DeviceID& id)
{
    std::shared_ptr<ManagedDevice> device;
    {
        std::lock_guard lock(mutex_);
        const auto found = devices_.find(id);
        if (found == devices_.end())
            return std::nullopt;
        device = found->second;
    }
    auto names = device->appNames();
    if (names.empty())
        return std::nullopt;
    return names;
}

std::vector<DeviceInfo> DeviceManager::unpluggedDevices() const
{
    std::vector<DeviceInfo> records;
    {
        std::lock_guard lock(mutex_);
        records.reserve(unplugged_.size());
        for (const auto& [id, record] : unplugged_)
            records.push_back(record);
    }
    // A record without a time sorts as the most distant past.
    std::ranges::stable_sort(records, [](const DeviceInfo& a, const DeviceInfo& b) {
        if (!a.unpluggedAt || !b.unpluggedAt)
            return a.unpluggedAt.has_value() && !b.unpluggedAt.has_value();
        return *b.unpluggedAt < *a.unpluggedAt;
    });
    return records;
}

// MARK: - Lease holders

void DeviceManager::leaseHoldersChanged(const std::map<DeviceID, LeaseHolding>& holders)
{
    std::lock_guard telling(telling_);
    std::vector<std::pair<std::shared_ptr<ManagedDevice>, std::optional<LeaseHolding>>> changes;
    {
        std::lock_guard lock(mutex_);
        std::set<DeviceID> ids;
        for (const auto& [id, holding] : holders_)
            ids.insert(id);
        for (const auto& [id, holding] : holders)
            ids.insert(id);
        for (const auto& id : ids) {
            const auto before = holders_.find(id);
            const auto after = holders.find(id);
            const bool hadOne = before != holders_.end();
            const bool hasOne = after != holders.end();
            if (hadOne == hasOne && (!hasOne || before->second == after->second))
                continue;
            // A phone not managed yet gets its holder when it becomes managed.
            if (const auto device = devices_.find(id); device != devices_.end())
                changes.emplace_back(device->second, hasOne ? std::optional(after->second) : std::nullopt);
        }
        holders_ = holders;
    }
    for (const auto& [device, holding] : changes)
        device->setLease(holding);
}

} // namespace pexil::core
