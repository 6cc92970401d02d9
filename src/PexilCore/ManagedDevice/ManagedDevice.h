#pragma once

#include "PexilCore/DeviceInfo.h"
#include "PexilCore/LeaseManager/TeamTurns.h"
#include "PexilDriverKit/DeviceSession.h"
#include "PexilModel/DeviceIdentity.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <utility>

namespace pexil::core {

class EventBus;

/// The serialized object of one device: what discovery knows of it, the drivers that reach it, its current session
/// and its team turns. This first form holds only what the engine frame reads; connecting is added with the
/// device's actions.
class ManagedDevice {
public:
    ManagedDevice(model::DeviceDescriptor descriptor, std::shared_ptr<EventBus> bus);
    ManagedDevice(const ManagedDevice&) = delete;
    ManagedDevice& operator=(const ManagedDevice&) = delete;

    const model::DeviceID& id() const { return id_; }
    model::DeviceDescriptor descriptor() const;
    /// Keeps the newest descriptor a driver reported.
    void updateDescriptor(model::DeviceDescriptor descriptor);

    /// Adds a driver that reaches the device; answers whether it was new.
    bool addCandidate(model::DriverKind driver);
    /// Removes a driver; answers whether any driver is left.
    bool removeCandidate(model::DriverKind driver);

    /// The device as the engine describes it: its descriptor and the drivers that reach it; disconnected until a
    /// session is installed.
    DeviceInfo info() const;

    /// The current driver session, if one is installed.
    std::shared_ptr<driverkit::DeviceSession> session() const;
    /// Makes `session` the device's current session.
    void installSession(std::shared_ptr<driverkit::DeviceSession> session);
    /// Closes the current session, if any, and forgets it. Never fails.
    void close();

    /// The device's screen epoch.
    std::uint64_t epoch() const;

    /// Runs `body` with the device's team turns and screen epoch in the device's serialized context; `body` must
    /// not block or call other services.
    template <class F> decltype(auto) withTurns(F&& body)
    {
        std::lock_guard lock(mutex_);
        return std::forward<F>(body)(turns_, std::as_const(epoch_));
    }

private:
    const model::DeviceID id_;
    const std::shared_ptr<EventBus> bus_;
    mutable std::mutex mutex_;
    model::DeviceDescriptor descriptor_;
    std::set<model::DriverKind> candidates_;
    std::shared_ptr<driverkit::DeviceSession> session_;
    std::uint64_t epoch_ = 0;
    TeamTurns turns_;
};

} // namespace pexil::core
