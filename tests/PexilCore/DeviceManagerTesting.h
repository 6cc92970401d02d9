#pragma once

// A device manager over scripted drivers and a manual clock, with a log of what its event bus published, for the
// device manager's tests.

#include "PexilCore/DeviceManager/DeviceManager.h"
#include "PexilCore/EventBus.h"

#include "support/ManualClock.h"
#include "support/ScriptedDriver.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace pexil::core::devicetesting {

/// Whether the manager keeps an unplugged record of `id`: the phone was dropped and its drop is complete.
inline bool isUnplugged(const DeviceManager& manager, const model::DeviceID& id)
{
    for (const auto& record : manager.unpluggedDevices())
        if (record.descriptor.id == id)
            return true;
    return false;
}

/// Everything the bus published since the log was made, read on a task of its own.
class EventLog {
public:
    explicit EventLog(EventBus& bus)
        : bus_(bus)
        , stream_(bus.subscribe())
        , reader_([this] {
            while (const auto event = stream_.next()) {
                {
                    std::lock_guard lock(mutex_);
                    events_.push_back(*event);
                }
                signal_.changed();
            }
        })
    {
    }

    std::vector<EngineEvent> events() const
    {
        std::lock_guard lock(mutex_);
        return events_;
    }

    /// The events of `type` about `id`.
    std::vector<EngineEvent> of(EngineEventType type, const model::DeviceID& id) const
    {
        std::vector<EngineEvent> found;
        for (const auto& event : events())
            if (event.type == type && event.deviceID() == id)
                found.push_back(event);
        return found;
    }

    int count(EngineEventType type, const model::DeviceID& id) const { return static_cast<int>(of(type, id).size()); }

    /// The device view carried by the latest event of `type` about `id`.
    std::optional<DeviceInfo> latestView(EngineEventType type, const model::DeviceID& id) const
    {
        const auto found = of(type, id);
        if (found.empty())
            return std::nullopt;
        const auto* view = found.back().payload.get_if<EngineEventPayload::Device>();
        return view ? std::optional<DeviceInfo>(view->_0) : std::nullopt;
    }

    /// The arrivals ("+id") and departures ("-id") of `id`, in order.
    std::vector<std::string> arrivals(const model::DeviceID& id) const
    {
        std::vector<std::string> seen;
        for (const auto& event : events()) {
            if (event.deviceID() != id)
                continue;
            if (event.type == EngineEventType::deviceAppeared)
                seen.push_back("+" + id.rawValue);
            else if (event.type == EngineEventType::deviceDisappeared)
                seen.push_back("-" + id.rawValue);
        }
        return seen;
    }

    bool waitUntil(const std::function<bool()>& condition) const
    {
        return signal_.waitUntil(condition, std::chrono::seconds(10));
    }

    /// Publishes a marker and waits until it is read: every event published before the call is in the log then.
    /// False when the marker never came.
    bool settle()
    {
        // Unique across logs, so that a log on the same bus never takes another's marker for its own.
        static std::atomic<int> markers = 0;
        const auto marker = EngineEventPayload::fields({ { "marker", std::to_string(++markers) } });
        bus_.publish(EngineEventType::runStep, marker);
        return waitUntil([&] {
            for (const auto& event : events())
                if (event.payload == marker)
                    return true;
            return false;
        });
    }

    /// How many events of `type` about `id` were published before now.
    int settledCount(EngineEventType type, const model::DeviceID& id)
    {
        EXPECT_TRUE(settle());
        return count(type, id);
    }

private:
    EventBus& bus_;
    mutable std::mutex mutex_;
    std::vector<EngineEvent> events_;
    testsupport::ChangeSignal signal_;
    platform::AsyncStream<EngineEvent> stream_;
    platform::Task<void> reader_;
};

/// The parts every device manager fixture starts from: a manual clock, the bus with its log, the developer and
/// zero-setup drivers and the manager the test makes, shut down at the end.
class DeviceManagerFixture : public ::testing::Test {
protected:
    void TearDown() override
    {
        if (manager)
            manager->shutdown();
    }

    std::shared_ptr<testsupport::ManualClock> clock = std::make_shared<testsupport::ManualClock>();
    std::shared_ptr<EventBus> bus = std::make_shared<EventBus>(clock);
    EventLog log { *bus };
    std::shared_ptr<testsupport::ScriptedDriver> developer
        = std::make_shared<testsupport::ScriptedDriver>(model::DriverKind::iosDeveloper);
    std::shared_ptr<testsupport::ScriptedDriver> simple
        = std::make_shared<testsupport::ScriptedDriver>(model::DriverKind::iosZeroSetup);
    std::shared_ptr<DeviceManager> manager;

    const model::DeviceID phone { "ios:PHONE" };
};

} // namespace pexil::core::devicetesting
