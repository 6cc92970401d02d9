#include "PexilCore/CoreEngine.h"
#include "PexilCore/Observing/PersonRecorders.h"

#include "CoreOperationsTesting.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace pexil::core {
namespace {

/// Keeps what it receives, in order.
class KeepingRecorder final : public PersonRecorder {
public:
    void record(const PersonAction& action) override
    {
        std::lock_guard guard(lock);
        actions.push_back(action);
    }

    std::vector<PersonAction> received() const
    {
        std::lock_guard guard(lock);
        return actions;
    }

private:
    mutable std::mutex lock;
    std::vector<PersonAction> actions;
};

PersonAction tapOn(const std::string& device, double x)
{
    return PersonAction { .deviceID = model::DeviceID { device },
        .action = model::Action::tap(model::Target::point(model::Point { x, 0.5 }, model::CoordinateSpace::normalized()), 1),
        .at = model::HostTime {} };
}

TEST(PersonRecorders, AttachReplaceAndDetachPerDevice)
{
    PersonRecorders recorders;
    const model::DeviceID phone { "phone" };
    const model::DeviceID other { "other" };
    auto first = std::make_shared<KeepingRecorder>();
    auto second = std::make_shared<KeepingRecorder>();

    EXPECT_EQ(recorders.recorder(phone), nullptr);
    recorders.attach(phone, first);
    recorders.attach(other, second);
    EXPECT_EQ(recorders.recorder(phone), first);
    recorders.attach(phone, second);
    EXPECT_EQ(recorders.recorder(phone), second);
    recorders.attach(phone, nullptr);
    EXPECT_EQ(recorders.recorder(phone), nullptr);
    EXPECT_EQ(recorders.recorder(other), second) << "detaching one device leaves the others";
}

TEST(PersonRecorders, DeliveriesOfOneDeviceRunInNotedOrderAndNotedWaitsForThem)
{
    PersonRecorders recorders;
    const model::DeviceID phone { "phone" };
    auto recorder = std::make_shared<KeepingRecorder>();
    std::promise<void> firstMayEnd;
    auto firstEnds = firstMayEnd.get_future().share();
    std::promise<void> firstStarted;

    recorders.note(phone, [&, recorder] {
        firstStarted.set_value();
        firstEnds.wait();
        recorder->record(tapOn("phone", 0.1));
    });
    recorders.note(phone, [recorder] { recorder->record(tapOn("phone", 0.2)); });
    firstStarted.get_future().wait();
    EXPECT_TRUE(recorder->received().empty()) << "the second delivery waits for the first";

    firstMayEnd.set_value();
    recorders.noted(phone);
    const auto received = recorder->received();
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0], tapOn("phone", 0.1));
    EXPECT_EQ(received[1], tapOn("phone", 0.2));
}

TEST(PersonRecorders, AFailingDeliveryDoesNotStopTheNextAndNotedReturnsWithoutDeliveries)
{
    PersonRecorders recorders;
    const model::DeviceID phone { "phone" };
    recorders.noted(phone); // nothing noted yet: returns at once

    auto recorder = std::make_shared<KeepingRecorder>();
    recorders.note(phone, [] { throw std::runtime_error("recorder broke"); });
    recorders.note(phone, [recorder] { recorder->record(tapOn("phone", 0.3)); });
    recorders.noted(phone);
    EXPECT_EQ(recorder->received().size(), 1u);
}

TEST(PersonRecorders, TheEngineStartsWithNoneAndAttachesThroughRecord)
{
    auto engine = std::make_shared<CoreEngine>(std::vector<std::shared_ptr<driverkit::DeviceDriver>> {},
        std::make_shared<testsupport::ManualClock>(), std::make_shared<AllowAllPolicy>(),
        std::make_shared<MemoryAuditLog>(10), std::make_shared<NoRedaction>(), nullptr, nullptr,
        DeviceManagerOptions {},
        coretesting::engineOptions(true));
    const model::DeviceID phone { "phone" };
    EXPECT_EQ(engine->personRecorders().recorder(phone), nullptr);
    auto recorder = std::make_shared<KeepingRecorder>();
    engine->record(phone, recorder);
    EXPECT_EQ(engine->personRecorders().recorder(phone), recorder);
    engine->record(phone, nullptr);
    EXPECT_EQ(engine->personRecorders().recorder(phone), nullptr);
}

} // namespace
} // namespace pexil::core
