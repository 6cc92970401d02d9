#pragma once

#include "PexilADB/ADBDevice.h"
#include "PexilDriverAndroid/AndroidDeviceInfo.h"
#include "PexilDriverAndroid/AndroidDriverConfiguration.h"
#include "PexilDriverKit/DeviceDriver.h"
#include "PexilPlatform/AsyncStream.h"
#include "PexilPlatform/Cancellation.h"
#include "PexilPlatform/UUID.h"

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace pexil::driverandroid {

/// Follows the adb server's device list for both Android drivers while anyone discovers, tells each driver kind
/// what appeared, changed or disappeared, and opens sessions.
class AndroidDeviceDirectory : public std::enable_shared_from_this<AndroidDeviceDirectory> {
public:
    static std::shared_ptr<AndroidDeviceDirectory> make(
        AndroidDriverConfiguration configuration, std::chrono::nanoseconds retryDelay);
    ~AndroidDeviceDirectory();
    AndroidDeviceDirectory(const AndroidDeviceDirectory&) = delete;
    AndroidDeviceDirectory& operator=(const AndroidDeviceDirectory&) = delete;

    const AndroidDriverConfiguration& configuration() const { return configuration_; }

    /// Every known device of `kind` at once, then its changes; tracking runs while any stream is open.
    platform::AsyncStream<driverkit::DiscoveryEvent> discover(model::DriverKind kind);
    /// Brings the table in line with one device list and announces the differences.
    void update(const std::vector<adb::ADBDevice>& devices);
    std::vector<model::DeviceDescriptor> knownDevices() const;
    std::optional<model::DeviceDescriptor> device(const std::string& serial) const;
    std::shared_ptr<driverkit::DeviceSession> connect(
        const model::DeviceID& id, model::DriverKind kind, std::shared_ptr<const model::EngineClock> clock);
    std::vector<model::HealthCheck> environmentChecks(model::DriverKind kind);

private:
    struct Entry {
        adb::ADBDevice::State state;
        AndroidDeviceInfo info;
    };
    struct Subscriber {
        model::DriverKind kind;
        platform::AsyncStream<driverkit::DiscoveryEvent>::Continuation continuation;
    };

    AndroidDeviceDirectory(AndroidDriverConfiguration configuration, std::chrono::nanoseconds retryDelay);
    void unsubscribe(const platform::UUID& id);
    void startTracking();
    /// Applies a list unless it comes from a tracking pass that has been superseded.
    void update(const std::vector<adb::ADBDevice>& devices, std::optional<std::uint64_t> generation);
    // Called with mutex_ held: yielding never calls back into the directory.
    void announce(const driverkit::DiscoveryEvent& event, model::DriverKind kind);
    bool current(std::optional<std::uint64_t> generation) const;
    Entry lookUp(const model::DeviceID& id) const;

    const AndroidDriverConfiguration configuration_;
    const std::chrono::nanoseconds retryDelay_;

    mutable std::mutex mutex_;
    std::map<std::string, Entry> devices_;
    std::map<platform::UUID, Subscriber> subscribers_;
    std::optional<platform::CancellationToken> trackTask_;
    std::uint64_t trackGeneration_ = 0;
};

/// Opens the session of a ready device.
std::shared_ptr<driverkit::DeviceSession> openAndroidSession(const AndroidDeviceInfo& info,
    const AndroidDriverConfiguration& configuration, std::shared_ptr<const model::EngineClock> clock);

/// The driver of physical Android phones.
class AndroidDeviceDriver final : public driverkit::DeviceDriver {
public:
    explicit AndroidDeviceDriver(std::shared_ptr<AndroidDeviceDirectory> directory)
        : directory_(std::move(directory))
    {
    }
    model::DriverKind kind() const override { return model::DriverKind::androidDevice; }
    platform::AsyncStream<driverkit::DiscoveryEvent> discover() override { return directory_->discover(kind()); }
    std::vector<model::HealthCheck> environmentChecks() override { return directory_->environmentChecks(kind()); }
    std::shared_ptr<driverkit::DeviceSession> connect(
        const model::DeviceID& device, std::shared_ptr<const model::EngineClock> clock) override
    {
        return directory_->connect(device, kind(), std::move(clock));
    }

private:
    std::shared_ptr<AndroidDeviceDirectory> directory_;
};

/// The driver of Android emulators.
class AndroidEmulatorDriver final : public driverkit::DeviceDriver {
public:
    explicit AndroidEmulatorDriver(std::shared_ptr<AndroidDeviceDirectory> directory)
        : directory_(std::move(directory))
    {
    }
    model::DriverKind kind() const override { return model::DriverKind::androidEmulator; }
    platform::AsyncStream<driverkit::DiscoveryEvent> discover() override { return directory_->discover(kind()); }
    std::vector<model::HealthCheck> environmentChecks() override { return directory_->environmentChecks(kind()); }
    std::shared_ptr<driverkit::DeviceSession> connect(
        const model::DeviceID& device, std::shared_ptr<const model::EngineClock> clock) override
    {
        return directory_->connect(device, kind(), std::move(clock));
    }

private:
    std::shared_ptr<AndroidDeviceDirectory> directory_;
};

} // namespace pexil::driverandroid
