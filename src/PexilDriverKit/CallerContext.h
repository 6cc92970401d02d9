#pragma once

#include "PexilPlatform/Hash.h"
#include "PexilPlatform/JSON.h"
#include "PexilPlatform/TaskLocal.h"

#include <cstddef>
#include <optional>
#include <string>

namespace pexil::driverkit {

/// Whether a person or an agent drives a device.
enum class DeviceCallerKind { person, agent };
PEXIL_RAW_VALUE_ENUM(DeviceCallerKind, { DeviceCallerKind::person, "person" }, { DeviceCallerKind::agent, "agent" })

/// Who drives a device at the moment, as named to other Macs of the team when it drives their shared phones.
struct DeviceCaller {
    using Kind = DeviceCallerKind;

    Kind kind = Kind::person;
    /// For an agent, the name it is shown under.
    std::optional<std::string> agent;
    /// The id of the task that drives the device, when there is one.
    std::optional<std::string> task;

    /// A person, with no agent name and no task.
    static const DeviceCaller person;

    /// The caller of the device operation running in this task; absent unless bound. The core engine binds it
    /// around every device operation so that sessions and the team link see who asked without an argument.
    static const platform::TaskLocal<std::optional<DeviceCaller>> current;

    bool operator==(const DeviceCaller&) const = default;
};

/// Holds the app window the current operation is limited to, for the running task and the tasks it starts.
struct WindowScope {
    WindowScope() = delete;

    /// The identifier of the app whose window the current operation is limited to (the app one agent works in
    /// while agents take turns on a shared device); absent unless bound.
    static const platform::TaskLocal<std::optional<std::string>> app;
};

} // namespace pexil::driverkit

template <> struct std::hash<pexil::driverkit::DeviceCaller> {
    std::size_t operator()(const pexil::driverkit::DeviceCaller& v) const noexcept
    {
        return pexil::platform::hashValues(rawValue(v.kind), v.agent, v.task);
    }
};
