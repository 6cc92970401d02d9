#pragma once

#include "PexilCore/Actor.h"
#include "PexilDriverKit/CallerContext.h"
#include "PexilModel/DeviceIdentity.h"

#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace pexil::core {

/// Tells the layers below who drives a phone of a team rack: which person or named agent, and the agent task
/// behind it. Safe to use from any thread.
class TeamCalls {
public:
    /// The device caller for `actor` on `device`: keys, grants and relay keys are agents named by their display
    /// name (without a trailing " on this Mac", "agent" when nothing is left); scenario runs and routines are the
    /// agent "flow"; agent tasks the agent "agent"; a person is the person. An agent carries the task recorded for
    /// the device when that record's holder is this actor.
    driverkit::DeviceCaller caller(const Actor& actor, const model::DeviceID& device) const;

    /// Records that `holderID` drives `device` for task `taskID`, or forgets the record with no task.
    void noteTask(const model::DeviceID& device, const std::string& holderID, std::optional<std::string> taskID);

private:
    struct TaskRecord {
        std::string holderID;
        std::string taskID;
    };

    mutable std::mutex mutex_;
    std::map<model::DeviceID, TaskRecord> tasks_;
};

} // namespace pexil::core
