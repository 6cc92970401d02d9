#pragma once

#include "PexilCore/ActRequest.h"
#include "PexilCore/Actor.h"
#include "PexilCore/CredentialFill.h"
#include "PexilCore/CredentialListing.h"
#include "PexilCore/DeviceInfo.h"
#include "PexilCore/FindResult.h"
#include "PexilCore/JobInfo.h"
#include "PexilCore/Lease.h"
#include "PexilCore/Observation.h"
#include "PexilCore/StopState.h"
#include "PexilCore/SystemBoxProbe.h"
#include "PexilCore/WaitCondition.h"
#include "PexilModel/DeviceEvent.h"
#include "PexilModel/DeviceIdentity.h"
#include "PexilModel/ElementQuery.h"
#include "PexilModel/ElementTree.h"
#include "PexilModel/Health.h"
#include "PexilModel/HostTime.h"
#include "PexilDriverKit/Screenshot.h"
#include "PexilPlatform/JSON.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace pexil::core {

/// How the agent's tool host and the scenario runtime reach the core engine without depending on its concrete
/// type. Every operation may block for a long time (waits, approvals, lease queues) and is called from many
/// threads at once; an implementation serialises its own state. Unless marked "never fails", an operation fails
/// by throwing model::PexilError. `actor` is always the caller; checking its scopes and auditing the call are the
/// implementation's business.
///
/// A class that overrides the five-argument waitFor hides the convenience overload below: add
/// `using PexilCoreAPI::waitFor;` to keep it callable through the derived type.
class PexilCoreAPI {
public:
    /// The background work of a job: produces the operation's result as JSON, or throws model::PexilError.
    using JobWork = std::function<platform::JSON()>;

    virtual ~PexilCoreAPI() = default;

    // Devices

    /// Every device the engine lists.
    virtual std::vector<DeviceInfo> listDevices(const Actor& actor) = 0;
    virtual DeviceInfo device(const model::DeviceID& deviceID, const Actor& actor) = 0;
    virtual model::DeviceHealth health(const model::DeviceID& deviceID, const Actor& actor) = 0;
    virtual std::vector<model::InstalledApp> installedApps(const model::DeviceID& deviceID, const Actor& actor) = 0;

    // Leases

    virtual Lease createLease(const LeaseRequest& request, const Actor& actor) = 0;
    /// One lease per device. With `queue`, waits in line for devices others hold instead of failing at once.
    virtual std::vector<Lease> claimEach(
        const std::vector<model::DeviceID>& deviceIDs, std::int64_t ttlSeconds, bool queue, const Actor& actor)
        = 0;
    /// `lease` is the lease's token, or its id when the caller holds the lease or has the admin scope. Without
    /// `ttlSeconds` the lease keeps its time-to-live; either way it then expires one time-to-live from now.
    virtual Lease renewLease(const std::string& lease, std::optional<std::int64_t> ttlSeconds, const Actor& actor) = 0;
    /// `lease` as for renewLease.
    virtual void releaseLease(const std::string& lease, const Actor& actor) = 0;
    /// Gives the lease named as for renewLease to `receiver`; returns it as the receiver now holds it. By default
    /// refused with capabilityUnsupported.
    virtual Lease handOverLease(const std::string& lease, const Actor& receiver, const Actor& actor);
    /// Gives up the caller's implicit lease on the device, if it holds one. Never fails.
    virtual void yieldImplicitLease(const model::DeviceID& deviceID, const Actor& actor) = 0;
    /// Who holds a lease on the device, if anyone. Never fails; absent by default.
    virtual std::optional<Actor> leaseHolder(const model::DeviceID& deviceID);

    // Jobs

    /// Registers a job owned by `actor` that runs `work` in the background, and returns as soon as it is
    /// registered.
    virtual JobInfo startJob(
        OperationID operation, const std::optional<model::DeviceID>& deviceID, const Actor& actor, JobWork work)
        = 0;
    virtual JobInfo job(const std::string& jobID, const Actor& actor) = 0;
    /// The job as it stands after cancelling.
    virtual JobInfo cancelJob(const std::string& jobID, const Actor& actor) = 0;

    // Acting and observing

    virtual ActResult act(const ActRequest& request, const Actor& actor) = 0;
    virtual std::vector<ActResult> actBatch(const ActBatchRequest& request, const Actor& actor) = 0;
    virtual Observation observe(const model::DeviceID& deviceID, const ReturnSpec& returning, const Actor& actor) = 0;
    virtual driverkit::Screenshot screenshot(
        const model::DeviceID& deviceID, const driverkit::ScreenshotOptions& options, const Actor& actor)
        = 0;
    /// The picture kept under a screenshot id.
    virtual driverkit::Screenshot storedScreenshot(const std::string& screenshotID, const Actor& actor) = 0;
    virtual model::ElementSnapshot elements(const model::DeviceID& deviceID, bool visibleOnly, const Actor& actor) = 0;
    virtual FindResult findElements(
        const model::DeviceID& deviceID, const model::ElementQuery& query, const Actor& actor)
        = 0;

    // Waits and checks

    virtual WaitOutcome waitFor(const model::DeviceID& deviceID, const WaitCondition& condition, std::int64_t timeoutMs,
        const WaitOptions& options, const Actor& actor)
        = 0;
    /// Waits with notifications counted from the start, a JPEG of at most 1344 pixels on its long edge and the
    /// interactive elements observed at the end, and no frozen-picture watch.
    WaitOutcome waitFor(
        const model::DeviceID& deviceID, const WaitCondition& condition, std::int64_t timeoutMs, const Actor& actor);
    virtual CheckOutcome check(const model::DeviceID& deviceID, const WaitCondition& condition,
        const ReturnSpec& returning, const Actor& actor)
        = 0;
    virtual std::vector<model::ObservedNotification> notifications(const model::DeviceID& deviceID,
        const std::optional<model::HostTime>& since, const std::optional<std::string>& appID, const Actor& actor)
        = 0;

    // Credentials

    virtual CredentialFill fillCredential(const model::DeviceID& deviceID, const std::string& site,
        CredentialField field, const std::optional<std::string>& leaseToken, std::int64_t waitForApprovalMs,
        const Actor& actor)
        = 0;
    /// The fillable credentials that may be shown to callers. Never fails.
    virtual std::vector<CredentialListing> credentialListing() = 0;

    // Stop and resume

    /// The stop state after stopping.
    virtual StopState stopEverything(const Actor& actor) = 0;
    /// The stop state after resuming.
    virtual StopState resume(const Actor& actor) = 0;
    /// Never fails.
    virtual StopState stopState() const = 0;

    // Screen surroundings and preparation

    /// Looks for a system alert box; with `picture`, also reads the screen's text from a fresh picture. By default
    /// refused with capabilityUnsupported.
    virtual SystemBoxProbe systemBoxProbe(const model::DeviceID& deviceID, bool picture, const Actor& actor);
    /// Which apps are on the screen. By default refused with capabilityUnsupported.
    virtual model::ScreenApps screenApps(const model::DeviceID& deviceID, const Actor& actor);
    /// Prepares the device's session ahead of use; by default does nothing.
    virtual void warmUp(const model::DeviceID& deviceID, const Actor& actor);
};

} // namespace pexil::core
