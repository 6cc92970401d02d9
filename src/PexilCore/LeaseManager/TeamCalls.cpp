#include "PexilCore/LeaseManager/TeamCalls.h"

#include <string_view>

namespace pexil::core {

namespace {

std::string agentName(const std::string& displayName)
{
    constexpr std::string_view suffix = " on this Mac";
    std::string name = displayName;
    if (name.ends_with(suffix))
        name.erase(name.size() - suffix.size());
    return name.empty() ? "agent" : name;
}

} // namespace

driverkit::DeviceCaller TeamCalls::caller(const Actor& actor, const model::DeviceID& device) const
{
    std::string name;
    switch (actor.kind) {
    case ActorKind::person:
        return driverkit::DeviceCaller::person;
    case ActorKind::apiKey:
    case ActorKind::clientGrant:
    case ActorKind::relayKey:
        name = agentName(actor.displayName);
        break;
    case ActorKind::scenarioRun:
    case ActorKind::routine:
        name = "flow";
        break;
    case ActorKind::agentTask:
        name = "agent";
        break;
    }
    std::optional<std::string> task;
    {
        std::lock_guard lock(mutex_);
        if (const auto found = tasks_.find(device); found != tasks_.end() && found->second.holderID == actor.id)
            task = found->second.taskID;
    }
    return driverkit::DeviceCaller { .kind = driverkit::DeviceCallerKind::agent, .agent = name, .task = task };
}

void TeamCalls::noteTask(const model::DeviceID& device, const std::string& holderID, std::optional<std::string> taskID)
{
    std::lock_guard lock(mutex_);
    if (taskID)
        tasks_[device] = TaskRecord { holderID, std::move(*taskID) };
    else
        tasks_.erase(device);
}

} // namespace pexil::core
