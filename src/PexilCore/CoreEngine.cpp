#include "PexilCore/CoreEngine.h"

#include <stdexcept>

namespace pexil::core {

namespace {

constexpr auto jobRetention = std::chrono::seconds(3600);
constexpr std::size_t finishedJobLimit = 1000;
constexpr auto screenshotLifetime = std::chrono::seconds(600);
constexpr std::int64_t screenshotByteLimit = 500LL * 1024 * 1024;

template <class T> std::shared_ptr<T> required(std::shared_ptr<T> hook, const char* name)
{
    if (!hook)
        throw std::invalid_argument(std::string("CoreEngine needs a ") + name);
    return hook;
}

} // namespace

CoreEngine::CoreEngine(std::vector<std::shared_ptr<driverkit::DeviceDriver>> drivers,
    std::shared_ptr<const model::EngineClock> clock, std::shared_ptr<PolicyGate> policy,
    std::shared_ptr<AuditSink> audit, std::shared_ptr<ObservationRedactor> redactor,
    std::shared_ptr<VisionFallback> vision, std::shared_ptr<CredentialBroker> credentials,
    DeviceManagerOptions deviceOptions, LeaseOptions leaseOptions, CoreOptions options)
    : clock_(required(std::move(clock), "clock"))
    , stopSwitch_(std::make_shared<StopSwitch>())
    , teamCalls_(std::make_shared<TeamCalls>())
    , events_(std::make_shared<EventBus>(clock_))
    , deviceManager_(std::make_shared<DeviceManager>(std::move(drivers), clock_, events_, std::move(deviceOptions)))
    , leaseOptions_(std::move(leaseOptions))
    , leaseManager_(std::make_shared<LeaseManager>(clock_, leaseOptions_, deviceManager_,
          // Asked anew each time; weak so the lease manager does not keep the device manager alive.
          [devices = std::weak_ptr<DeviceManager>(deviceManager_)] {
              const auto manager = devices.lock();
              return manager ? manager->usable() : std::vector<model::DeviceDescriptor> {};
          }))
    , jobs_(std::make_shared<JobService>(clock_, events_, jobRetention, finishedJobLimit))
    , screenshots_(std::make_shared<ScreenshotCache>(clock_, screenshotLifetime, screenshotByteLimit))
    , policy_(required(std::move(policy), "policy gate"))
    , audit_(required(std::move(audit), "audit sink"))
    , redactor_(required(std::move(redactor), "redactor"))
    , vision_(std::move(vision))
    , credentials_(std::move(credentials))
    , options_(std::move(options))
    , personRecorders_(std::make_shared<PersonRecorders>())
{
}

CoreEngine::CoreEngine(std::vector<std::shared_ptr<driverkit::DeviceDriver>> drivers,
    std::shared_ptr<const model::EngineClock> clock, std::shared_ptr<PolicyGate> policy,
    std::shared_ptr<AuditSink> audit, std::shared_ptr<ObservationRedactor> redactor,
    std::shared_ptr<VisionFallback> vision, std::shared_ptr<CredentialBroker> credentials,
    DeviceManagerOptions deviceOptions, CoreOptions options)
    : CoreEngine(std::move(drivers), std::move(clock), std::move(policy), std::move(audit), std::move(redactor),
        std::move(vision), std::move(credentials), std::move(deviceOptions), LeaseOptions::standard(),
        std::move(options))
{
}

void CoreEngine::start()
{
    deviceManager_->start();
}

void CoreEngine::shutdown()
{
    jobs_->cancelAll("the engine is shutting down");
    deviceManager_->shutdown();
    events_->finish();
}

} // namespace pexil::core
