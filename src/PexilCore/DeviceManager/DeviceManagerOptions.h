#pragma once

#include <chrono>
#include <cstdint>

namespace pexil::core {

/// The device manager's settings.
struct DeviceManagerOptions {
    /// Whether devices are connected as soon as they are discovered.
    bool autoConnect = true;
    /// The first pause before reconnecting a lost device; it doubles up to `reconnectMax`.
    std::chrono::nanoseconds reconnectInitial = std::chrono::milliseconds(500);
    std::chrono::nanoseconds reconnectMax = std::chrono::seconds(30);
    /// How many observed notifications a device keeps.
    std::int64_t notificationLogLimit = 500;
    /// How many element snapshots a device keeps.
    std::int64_t snapshotHistory = 16;

    bool operator==(const DeviceManagerOptions&) const = default;
};

} // namespace pexil::core
