#include "PexilCore/ManagedDevice/ManagedDevice.h"

#include "PexilCore/EventBus.h"

namespace pexil::core {

ManagedDevice::ManagedDevice(model::DeviceDescriptor descriptor, std::shared_ptr<EventBus> bus)
    : id_(descriptor.id)
    , bus_(std::move(bus))
    , descriptor_(std::move(descriptor))
{
}

model::DeviceDescriptor ManagedDevice::descriptor() const
{
    std::lock_guard lock(mutex_);
    return descriptor_;
}

void ManagedDevice::updateDescriptor(model::DeviceDescriptor descriptor)
{
    std::lock_guard lock(mutex_);
    descriptor_ = std::move(descriptor);
}

bool ManagedDevice::addCandidate(model::DriverKind driver)
{
    std::lock_guard lock(mutex_);
    return candidates_.insert(driver).second;
}

bool ManagedDevice::removeCandidate(model::DriverKind driver)
{
    std::lock_guard lock(mutex_);
    candidates_.erase(driver);
    return !candidates_.empty();
}

DeviceInfo ManagedDevice::info() const
{
    std::lock_guard lock(mutex_);
    return DeviceInfo { .descriptor = descriptor_,
        .state = session_ ? DeviceState::ready : DeviceState::disconnected,
        .availableDrivers = std::vector<model::DriverKind>(candidates_.begin(), candidates_.end()) };
}

std::shared_ptr<driverkit::DeviceSession> ManagedDevice::session() const
{
    std::lock_guard lock(mutex_);
    return session_;
}

void ManagedDevice::installSession(std::shared_ptr<driverkit::DeviceSession> session)
{
    std::lock_guard lock(mutex_);
    session_ = std::move(session);
}

void ManagedDevice::close()
{
    std::shared_ptr<driverkit::DeviceSession> session;
    {
        std::lock_guard lock(mutex_);
        session = std::move(session_);
        session_.reset();
    }
    if (session)
        session->close();
}

std::uint64_t ManagedDevice::epoch() const
{
    std::lock_guard lock(mutex_);
    return epoch_;
}

} // namespace pexil::core
