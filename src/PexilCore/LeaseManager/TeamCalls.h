#pragma once

#include "PexilCore/Actor.h"
#include "PexilDriverKit/CallerContext.h"
#include "PexilDriverKit/RackBooker.h"
#include "PexilModel/DeviceIdentity.h"

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace pexil::core {

/// Tells the layers below who drives a phone: which person or named agent, and the task it claimed the phone for;
/// and holds the booker of team-rack phones. One per engine; safe to use from any thread.
class TeamCalls {
public:
    /// The device caller for `actor` on `device`: keys, grants and relay keys are agents named by their display
    /// name (without one trailing " on this Mac", "agent" when nothing is left); scenario runs and routines are the
    /// agent "flow"; agent tasks the agent "agent"; a person is the person. An agent carries the task text recorded
    /// for the device when this actor made that record.
    driverkit::DeviceCaller caller(const Actor& actor, const model::DeviceID& device) const;

    /// Records that `by` claimed `devices` for `task` (trimmed, at most 80 characters); without a text, or with one
    /// that is empty once trimmed, forgets the devices' records.
    void claimed(const std::vector<model::DeviceID>& devices, const Actor& by, std::optional<std::string> task);

    /// Installs the booker of team-rack phones, replacing any earlier one.
    void useRackBooker(std::shared_ptr<driverkit::RackBooker> booker);
    /// The installed booker, or null before one is installed.
    std::shared_ptr<driverkit::RackBooker> booker() const;

private:
    struct TaskRecord {
        std::string holder;
        std::string task;
    };

    mutable std::mutex mutex_;
    std::shared_ptr<driverkit::RackBooker> booker_;
    std::map<model::DeviceID, TaskRecord> tasks_;
};

} // namespace pexil::core
