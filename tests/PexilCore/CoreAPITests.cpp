#include "PexilCore/CoreAPI.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace pexil::core {
namespace {

using model::DeviceID;
using model::PexilError;
using model::PexilErrorCode;

/// A core that provides only the operations without a default; each fails loudly when it is not expected, and
/// the one full wait records what it is given.
class MinimalCore : public PexilCoreAPI {
public:
    struct WaitCall {
        DeviceID deviceID;
        WaitCondition condition;
        std::int64_t timeoutMs = 0;
        WaitOptions options;
        Actor actor;
    };
    std::vector<WaitCall> waits;
    std::function<WaitOutcome()> answerWait = [] { return WaitOutcome {}; };

    using PexilCoreAPI::waitFor;

    std::vector<DeviceInfo> listDevices(const Actor&) override { unexpected(); }
    DeviceInfo device(const DeviceID&, const Actor&) override { unexpected(); }
    model::DeviceHealth health(const DeviceID&, const Actor&) override { unexpected(); }
    std::vector<model::InstalledApp> installedApps(const DeviceID&, const Actor&) override { unexpected(); }
    Lease createLease(const LeaseRequest&, const Actor&) override { unexpected(); }
    std::vector<Lease> claimEach(const std::vector<DeviceID>&, std::int64_t, bool, const Actor&) override
    {
        unexpected();
    }
    Lease renewLease(const std::string&, std::optional<std::int64_t>, const Actor&) override { unexpected(); }
    void releaseLease(const std::string&, const Actor&) override { unexpected(); }
    void yieldImplicitLease(const DeviceID&, const Actor&) override { unexpected(); }
    JobInfo startJob(OperationID, const std::optional<DeviceID>&, const Actor&, JobWork) override { unexpected(); }
    JobInfo job(const std::string&, const Actor&) override { unexpected(); }
    JobInfo cancelJob(const std::string&, const Actor&) override { unexpected(); }
    ActResult act(const ActRequest&, const Actor&) override { unexpected(); }
    std::vector<ActResult> actBatch(const ActBatchRequest&, const Actor&) override { unexpected(); }
    Observation observe(const DeviceID&, const ReturnSpec&, const Actor&) override { unexpected(); }
    driverkit::Screenshot screenshot(const DeviceID&, const driverkit::ScreenshotOptions&, const Actor&) override
    {
        unexpected();
    }
    driverkit::Screenshot storedScreenshot(const std::string&, const Actor&) override { unexpected(); }
    model::ElementSnapshot elements(const DeviceID&, bool, const Actor&) override { unexpected(); }
    FindResult findElements(const DeviceID&, const model::ElementQuery&, const Actor&) override { unexpected(); }
    WaitOutcome waitFor(const DeviceID& deviceID, const WaitCondition& condition, std::int64_t timeoutMs,
        const WaitOptions& options, const Actor& actor) override
    {
        waits.push_back({ deviceID, condition, timeoutMs, options, actor });
        return answerWait();
    }
    CheckOutcome check(const DeviceID&, const WaitCondition&, const ReturnSpec&, const Actor&) override
    {
        unexpected();
    }
    std::vector<model::ObservedNotification> notifications(const DeviceID&, const std::optional<model::HostTime>&,
        const std::optional<std::string>&, const Actor&) override
    {
        unexpected();
    }
    CredentialFill fillCredential(const DeviceID&, const std::string&, CredentialField,
        const std::optional<std::string>&, std::int64_t, const Actor&) override
    {
        unexpected();
    }
    std::vector<CredentialListing> credentialListing() override { unexpected(); }
    StopState stopEverything(const Actor&) override { unexpected(); }
    StopState resume(const Actor&) override { unexpected(); }
    StopState stopState() const override { unexpected(); }

private:
    [[noreturn]] static void unexpected() { throw std::logic_error("the defaults must not call this operation"); }
};

const DeviceID simulator { "ios:SIM-1" };
const Actor person = Actor::person("person", "Ann");

TEST(PexilCoreAPI, DefaultsSucceedQuietlyOrRefuseAsUnsupported)
{
    MinimalCore core;
    EXPECT_NO_THROW(core.warmUp(simulator, person));
    EXPECT_EQ(core.leaseHolder(simulator), std::nullopt);
    EXPECT_EQ(core.leaseHolder(DeviceID { "android:other" }), std::nullopt);

    struct Refusal {
        std::string message;
        std::function<void()> call;
    };
    const std::vector<Refusal> refusals {
        { "this core cannot hand a lease to someone else",
            [&] { (void)core.handOverLease("dl_token", Actor::person("other", "Bo"), person); } },
        { "this core cannot look for system boxes", [&] { (void)core.systemBoxProbe(simulator, true, person); } },
        { "this core cannot tell which apps are on a screen", [&] { (void)core.screenApps(simulator, person); } },
    };
    for (const Refusal& refusal : refusals) {
        try {
            refusal.call();
            ADD_FAILURE() << "no refusal: " << refusal.message;
        } catch (const PexilError& error) {
            EXPECT_EQ(error, PexilError(PexilErrorCode::capabilityUnsupported, refusal.message, false, std::nullopt));
        }
    }
}

TEST(PexilCoreAPI, ConvenienceWaitAsksForAPictureAndInteractiveElementsWithoutFreezeWatch)
{
    MinimalCore core;
    WaitOutcome answer;
    answer.matched = true;
    answer.elapsedMs = 120;
    core.answerWait = [&] { return answer; };

    const WaitCondition condition = WaitCondition::screenStable(500);
    EXPECT_EQ(core.waitFor(simulator, condition, 2000, person), answer);

    ASSERT_EQ(core.waits.size(), 1u);
    const MinimalCore::WaitCall& call = core.waits.front();
    EXPECT_EQ(call.deviceID, simulator);
    EXPECT_EQ(call.condition, condition);
    EXPECT_EQ(call.timeoutMs, 2000);
    EXPECT_EQ(call.actor, person);
    EXPECT_EQ(call.options.since, std::nullopt);
    EXPECT_EQ(call.options.returning, (ReturnSpec { driverkit::ImageFormat::jpeg, 1344, ElementDetail::interactive }));
    EXPECT_EQ(call.options.frozenAfter, std::nullopt);

    core.answerWait = []() -> WaitOutcome {
        throw PexilError(PexilErrorCode::invalidRequest, "timeoutMs must be between 0 and 600000", false, std::nullopt);
    };
    try {
        (void)core.waitFor(simulator, condition, -1, person);
        ADD_FAILURE() << "the wait's error was swallowed";
    } catch (const PexilError& error) {
        EXPECT_EQ(error.message, "timeoutMs must be between 0 and 600000");
    }
}

// The values only this interface returns: their coding as the engine's clients read them.
TEST(CoreResults, JobsListingsAndProbesCodeAsTheirClientsReadThem)
{
    JobInfo job { "job_abcDEF123456", JobStatus::completed, OperationID::actBatch, simulator, "apiKey:key_1",
        platform::Date::fromTimeIntervalSinceReferenceDate(10),
        platform::Date::fromTimeIntervalSinceReferenceDate(12.5), platform::bytesFromString("[]") };
    constexpr std::string_view jobText = R"({"id":"job_abcDEF123456","status":"completed","operation":"actBatch",)"
                                         R"("deviceID":{"rawValue":"ios:SIM-1"},"owner":"apiKey:key_1",)"
                                         R"("createdAt":10.0,"updatedAt":12.5,"result":"W10="})";
    EXPECT_EQ(platform::JSON(job).dump(), jobText);
    EXPECT_EQ(platform::decodeJSON<JobInfo>(jobText), job);
    EXPECT_EQ(job.decodedResult<std::vector<int>>(), std::vector<int> {});
    EXPECT_THROW((void)job.decodedResult<std::string>(), platform::DecodingError);

    JobInfo failed = job;
    failed.status = JobStatus::failed;
    failed.deviceID.reset();
    failed.result.reset();
    failed.error = PexilError(PexilErrorCode::cancelled, "the batch was cancelled", false, std::nullopt);
    EXPECT_EQ(platform::decodeJSON<JobInfo>(platform::JSON(failed).dump()), failed);
    EXPECT_FALSE(platform::JSON(failed).contains("deviceID"));
    EXPECT_EQ(failed.decodedResult<std::vector<int>>(), std::nullopt);
    EXPECT_THROW((void)platform::decodeJSON<JobInfo>(R"({"id":"job_1","status":"done","operation":"act",)"
                                                     R"("owner":"person:person","createdAt":0,"updatedAt":0})"),
        platform::DecodingError);

    const CredentialListing listing { "Shop login", "staging account", CredentialField::oneTimeCode };
    EXPECT_EQ(
        platform::JSON(listing).dump(), R"({"name":"Shop login","note":"staging account","field":"oneTimeCode"})");
    EXPECT_EQ(platform::decodeJSON<CredentialListing>(platform::JSON(listing).dump()), listing);
    EXPECT_THROW((void)platform::decodeJSON<CredentialListing>(R"({"name":"a","note":"b","field":"pin"})"),
        platform::DecodingError);

    EXPECT_EQ(platform::JSON(SystemBoxProbe {}).dump(), "{}");
    const SystemBoxProbe probe { model::SystemAlert { "Allow access?", { "Allow", "Don't Allow" } },
        std::vector<ScreenTextLine> { { "Allow access?", { 200, 400.5 } } }, "com.example.shop" };
    EXPECT_EQ(platform::JSON(probe).dump(),
        R"({"alert":{"text":"Allow access?","buttons":["Allow","Don't Allow"]},)"
        R"("screenText":[{"text":"Allow access?","center":{"x":200.0,"y":400.5}}],"foregroundAppID":"com.example.shop"})");
    EXPECT_EQ(platform::decodeJSON<SystemBoxProbe>(platform::JSON(probe).dump()), probe);
}

} // namespace
} // namespace pexil::core
