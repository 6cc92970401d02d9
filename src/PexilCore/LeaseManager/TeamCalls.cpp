#include "PexilCore/LeaseManager/TeamCalls.h"

#include "PexilPlatform/Text.h"

#include <string_view>

namespace pexil::core {

namespace {

constexpr std::size_t taskLimit = 80;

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
        if (const auto found = tasks_.find(device); found != tasks_.end() && found->second.holder == actor.id)
            task = found->second.task;
    }
    return driverkit::DeviceCaller { .kind = driverkit::DeviceCallerKind::agent, .agent = name, .task = task };
}

void TeamCalls::claimed(const std::vector<model::DeviceID>& devices, const Actor& by, std::optional<std::string> task)
{
    if (task) {
        task = platform::graphemePrefix(platform::trimmingWhitespaceAndNewlines(*task), taskLimit);
        if (task->empty())
            task.reset();
    }
    std::lock_guard lock(mutex_);
    for (const auto& device : devices) {
        if (task)
            tasks_[device] = TaskRecord { by.id, *task };
        else
            tasks_.erase(device);
    }
}

void TeamCalls::useRackBooker(std::shared_ptr<driverkit::RackBooker> booker)
{
    std::lock_guard lock(mutex_);
    booker_ = std::move(booker);
}

std::shared_ptr<driverkit::RackBooker> TeamCalls::booker() const
{
    std::lock_guard lock(mutex_);
    return booker_;
}

} // namespace pexil::core
