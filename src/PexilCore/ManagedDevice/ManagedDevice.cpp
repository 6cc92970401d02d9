#include "PexilCore/ManagedDevice/ManagedDevice.h"

#include "PexilCore/EventBus.h"

#include <algorithm>

namespace pexil::core {

namespace {

std::optional<std::string> entryOf(const std::map<model::DeviceID, std::string>& table, const model::DeviceID& id)
{
    const auto found = table.find(id);
    return found == table.end() ? std::nullopt : std::optional<std::string>(found->second);
}

std::optional<model::DriverKind> entryOf(
    const std::map<model::DeviceID, model::DriverKind>& table, const model::DeviceID& id)
{
    const auto found = table.find(id);
    return found == table.end() ? std::nullopt : std::optional<model::DriverKind>(found->second);
}

} // namespace

std::shared_ptr<ManagedDevice> ManagedDevice::make(model::DeviceID id, std::shared_ptr<const model::EngineClock> clock,
    DeviceManagerOptions options, std::shared_ptr<EventBus> bus, std::optional<model::NotInUse> notInUse)
{
    return std::make_shared<ManagedDevice>(
        std::move(id), std::move(clock), std::move(options), std::move(bus), notInUse);
}

ManagedDevice::ManagedDevice(model::DeviceID id, std::shared_ptr<const model::EngineClock> clock,
    DeviceManagerOptions options, std::shared_ptr<EventBus> bus, std::optional<model::NotInUse> notInUse)
    : id_(std::move(id))
    , clock_(std::move(clock))
    , options_(std::move(options))
    , bus_(std::move(bus))
    , autoConnect_(options_.autoConnect)
    , chosenDriver_(entryOf(options_.chosenDrivers, id_))
    , soundOnMac_(!options_.mutedOnMac.contains(id_))
    , sleepWhenIdle_(options_.sleepWhenIdle.contains(id_))
    , passcodeVaultID_(entryOf(options_.passcodeVaultID, id_))
    , notInUse_(notInUse)
{
}

ManagedDevice::~ManagedDevice()
{
    // Every task is detached and holds the device weakly; cancelling lets the waiting ones end now.
    if (reconnectTask_)
        reconnectTask_->cancel();
    if (upgradeTask_)
        upgradeTask_->cancel();
    for (const auto& follower : followers_)
        follower->cancel();
}

std::uint64_t ManagedDevice::epoch() const
{
    std::lock_guard lock(mutex_);
    return epoch_;
}

std::uint64_t ManagedDevice::generation() const
{
    std::lock_guard lock(mutex_);
    return generation_;
}

std::shared_ptr<driverkit::DeviceSession> ManagedDevice::session() const
{
    std::lock_guard lock(mutex_);
    return session_;
}

bool ManagedDevice::isRetired() const
{
    std::lock_guard lock(mutex_);
    return retired_;
}

// MARK: - Per-device settings

void ManagedDevice::setAutoConnect(bool on)
{
    {
        std::lock_guard lock(mutex_);
        autoConnect_ = on;
        if (!on) {
            cancelReconnectLocked();
            reconnectAttempt_ = 0;
        } else if (mayConnectNowLocked()) {
            connectLocked(nullptr);
        }
    }
    publishIfChanged();
}

void ManagedDevice::setSoundOnMac(bool on)
{
    std::shared_ptr<driverkit::DeviceSession> session;
    std::unique_lock telling(tellingSettings_);
    {
        std::lock_guard lock(mutex_);
        soundOnMac_ = on;
        session = session_;
    }
    if (session)
        session->setSoundOnMac(on);
    telling.unlock();
    publishIfChanged();
}

void ManagedDevice::setSleepWhenIdle(bool on)
{
    std::shared_ptr<driverkit::DeviceSession> session;
    std::unique_lock telling(tellingSettings_);
    {
        std::lock_guard lock(mutex_);
        sleepWhenIdle_ = on;
        if (!on)
            asleep_ = false;
        session = session_;
    }
    if (session)
        session->setSleepWhenIdle(on);
    telling.unlock();
    publishIfChanged();
}

void ManagedDevice::setPasscodeVaultID(std::optional<std::string> vaultID)
{
    {
        std::lock_guard lock(mutex_);
        passcodeVaultID_ = vaultID && !vaultID->empty() ? std::move(vaultID) : std::nullopt;
    }
    publishIfChanged();
}

} // namespace pexil::core
