#pragma once

#include "PexilCore/DeviceInfo.h"
#include "PexilCore/JobInfo.h"
#include "PexilCore/StopState.h"
#include "PexilModel/DeviceIdentity.h"
#include "PexilModel/HostTime.h"
#include "PexilPlatform/Hash.h"
#include "PexilPlatform/JSON.h"

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>

namespace pexil::core {

/// What an engine event reports, named by its dotted wire name.
enum class EngineEventType {
    deviceAppeared,
    deviceChanged,
    deviceDisappeared,
    jobUpdated,
    runUpdated,
    runStep,
    approvalRequested,
    approvalDecided,
    agentStep,
    agentNeedsPerson,
    stopChanged,
};
PEXIL_RAW_VALUE_ENUM(EngineEventType, { EngineEventType::deviceAppeared, "device.appeared" },
    { EngineEventType::deviceChanged, "device.changed" }, { EngineEventType::deviceDisappeared, "device.disappeared" },
    { EngineEventType::jobUpdated, "job.updated" }, { EngineEventType::runUpdated, "run.updated" },
    { EngineEventType::runStep, "run.step" }, { EngineEventType::approvalRequested, "approval.requested" },
    { EngineEventType::approvalDecided, "approval.decided" }, { EngineEventType::agentStep, "agent.step" },
    { EngineEventType::agentNeedsPerson, "agent.needsPerson" }, { EngineEventType::stopChanged, "stop.changed" })

/// The data an engine event carries: exactly one of five kinds of value.
struct EngineEventPayload {
    /// The full description of one device.
    struct Device {
        static constexpr std::string_view caseName = "device";
        DeviceInfo _0;
        static auto codingKeys() { return std::tuple { platform::field("_0", &Device::_0) }; }
        bool operator==(const Device&) const = default;
    };
    /// The device that is gone.
    struct DeviceRemoved {
        static constexpr std::string_view caseName = "deviceRemoved";
        model::DeviceID _0;
        static auto codingKeys() { return std::tuple { platform::field("_0", &DeviceRemoved::_0) }; }
        bool operator==(const DeviceRemoved&) const = default;
    };
    /// A job in its current state.
    struct Job {
        static constexpr std::string_view caseName = "job";
        JobInfo _0;
        static auto codingKeys() { return std::tuple { platform::field("_0", &Job::_0) }; }
        bool operator==(const Job&) const = default;
    };
    /// The current stop-everything state.
    struct Stop {
        static constexpr std::string_view caseName = "stop";
        StopState _0;
        static auto codingKeys() { return std::tuple { platform::field("_0", &Stop::_0) }; }
        bool operator==(const Stop&) const = default;
    };
    /// Free texts by name. Compared as a map, whatever order it was filled in.
    struct Fields {
        static constexpr std::string_view caseName = "fields";
        std::map<std::string, std::string> _0;
        static auto codingKeys() { return std::tuple { platform::field("_0", &Fields::_0) }; }
        bool operator==(const Fields&) const = default;
    };

    std::variant<Device, DeviceRemoved, Job, Stop, Fields> value;

    static EngineEventPayload device(DeviceInfo info) { return { Device { std::move(info) } }; }
    static EngineEventPayload deviceRemoved(model::DeviceID id) { return { DeviceRemoved { std::move(id) } }; }
    static EngineEventPayload job(JobInfo info) { return { Job { std::move(info) } }; }
    static EngineEventPayload stop(StopState state) { return { Stop { std::move(state) } }; }
    static EngineEventPayload fields(std::map<std::string, std::string> fields)
    {
        return { Fields { std::move(fields) } };
    }

    /// The case's value when the payload holds `Case`, else nullptr.
    template <class Case> const Case* get_if() const { return std::get_if<Case>(&value); }

    bool operator==(const EngineEventPayload&) const = default;
};

void to_json(platform::JSON& json, const EngineEventPayload& payload);
/// Only keys naming a case count, and exactly one must; typeMismatch "Invalid number of keys found, expected one."
void from_json(const platform::JSON& json, EngineEventPayload& payload);

/// One thing that changed in the engine, stamped with the host time at which it was published.
struct EngineEvent {
    EngineEventType type = EngineEventType::deviceAppeared;
    /// When the event bus published it, on the monotonic host clock.
    model::HostTime at;
    EngineEventPayload payload;

    /// The device the event concerns: the described device, the removed one or the job's device; absent for stop
    /// and field events and for a job without a device.
    std::optional<model::DeviceID> deviceID() const;

    bool operator==(const EngineEvent&) const = default;

    static auto codingKeys()
    {
        using platform::field;
        return std::tuple { field("type", &EngineEvent::type), field("at", &EngineEvent::at),
            field("payload", &EngineEvent::payload) };
    }
};

void to_json(platform::JSON& json, const EngineEvent& event);
void from_json(const platform::JSON& json, EngineEvent& event);

} // namespace pexil::core

template <> struct std::hash<pexil::core::EngineEventType> {
    /// As its wire name.
    std::size_t operator()(pexil::core::EngineEventType type) const noexcept
    {
        return std::hash<std::string_view> {}(pexil::core::rawValue(type));
    }
};

template <> struct std::hash<pexil::core::EngineEventPayload> {
    std::size_t operator()(const pexil::core::EngineEventPayload& v) const noexcept
    {
        std::size_t seed = v.value.index();
        pexil::platform::hashCombine(
            seed, std::visit([](const auto& current) { return pexil::platform::hashValue(current._0); }, v.value));
        return seed;
    }
};

template <> struct std::hash<pexil::core::EngineEvent> {
    std::size_t operator()(const pexil::core::EngineEvent& v) const noexcept
    {
        return pexil::platform::hashValues(std::hash<pexil::core::EngineEventType> {}(v.type), v.at, v.payload);
    }
};
