#pragma once

#include "PexilCore/Actor.h"
#include "PexilCore/AuditSink.h"
#include "PexilCore/CoreAPI.h"
#include "PexilCore/CoreOptions.h"
#include "PexilCore/DeviceManager/DeviceManager.h"
#include "PexilCore/DeviceManager/DeviceManagerOptions.h"
#include "PexilCore/EventBus.h"
#include "PexilCore/Hooks.h"
#include "PexilCore/JobService/JobService.h"
#include "PexilCore/LeaseManager/LeaseManager.h"
#include "PexilCore/LeaseManager/LeaseOptions.h"
#include "PexilCore/LeaseManager/TeamCalls.h"
#include "PexilCore/ManagedDevice/ManagedDevice.h"
#include "PexilCore/Observing/PersonRecorders.h"
#include "PexilCore/PolicyGate.h"
#include "PexilCore/ResolvedPlan.h"
#include "PexilCore/ScreenshotCache.h"
#include "PexilCore/StopState.h"
#include "PexilCore/StopSwitch.h"
#include "PexilCore/TreeCache.h"
#include "PexilCore/Typing.h"
#include "PexilDriverKit/CallerContext.h"
#include "PexilDriverKit/DeviceDriver.h"
#include "PexilDriverKit/RackBooker.h"
#include "PexilDriverKit/Screenshot.h"
#include "PexilModel/Action.h"
#include "PexilModel/DeviceEvent.h"
#include "PexilModel/DeviceIdentity.h"
#include "PexilModel/Health.h"
#include "PexilModel/HostTime.h"
#include "PexilModel/PexilError.h"

#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace pexil::core {

/// The one object through which every caller reaches the phones. It builds the event bus, the device manager, the
/// lease manager, the job service, the screenshot cache and the stop switch, and holds the hooks and options the
/// embedding program hands in. Nothing it holds is ever replaced, so any number of threads may share it without a
/// lock; the state that changes lives in the objects it owns. Build it once with std::make_shared and keep it for
/// the life of the process.
class CoreEngine final : public PexilCoreAPI {
public:
    /// The audit record under construction for one audited call. The wrapper fills the first five fields; the
    /// operation's body may set the rest, and what it wrote stays when it fails.
    struct AuditDraft {
        /// "aud_" and 12 random characters.
        const std::string id;
        OperationID operation;
        Actor actor;
        std::optional<model::DeviceID> deviceID;
        std::string summary;
        /// Replaces "completed" as the record's outcome when the body succeeds.
        std::optional<std::string> outcome {};
        /// The approval request the call waited on.
        std::optional<std::string> approvalID {};
        /// The screenshot of the observation returned with an action.
        std::optional<std::string> screenshotID {};
        /// Time waited for and spent holding the device.
        std::optional<model::GateTime> gate {};
    };

    /// Builds the engine and its parts; starts nothing. `vision` and `credentials` may be null; the other hooks
    /// are required (std::invalid_argument otherwise).
    CoreEngine(std::vector<std::shared_ptr<driverkit::DeviceDriver>> drivers,
        std::shared_ptr<const model::EngineClock> clock, std::shared_ptr<PolicyGate> policy,
        std::shared_ptr<AuditSink> audit, std::shared_ptr<ObservationRedactor> redactor,
        std::shared_ptr<VisionFallback> vision, std::shared_ptr<CredentialBroker> credentials,
        DeviceManagerOptions deviceOptions, LeaseOptions leaseOptions, CoreOptions options);
    /// As above with the standard lease options (LeaseOptions::standard()).
    CoreEngine(std::vector<std::shared_ptr<driverkit::DeviceDriver>> drivers,
        std::shared_ptr<const model::EngineClock> clock, std::shared_ptr<PolicyGate> policy,
        std::shared_ptr<AuditSink> audit, std::shared_ptr<ObservationRedactor> redactor,
        std::shared_ptr<VisionFallback> vision, std::shared_ptr<CredentialBroker> credentials,
        DeviceManagerOptions deviceOptions, CoreOptions options);
    CoreEngine(const CoreEngine&) = delete;
    CoreEngine& operator=(const CoreEngine&) = delete;

    // The parts, fixed at construction.

    const std::shared_ptr<const model::EngineClock>& clock() const { return clock_; }
    const std::shared_ptr<EventBus>& events() const { return events_; }
    const std::shared_ptr<DeviceManager>& deviceManager() const { return deviceManager_; }
    const std::shared_ptr<LeaseManager>& leaseManager() const { return leaseManager_; }
    const std::shared_ptr<JobService>& jobs() const { return jobs_; }
    const std::shared_ptr<ScreenshotCache>& screenshots() const { return screenshots_; }
    const std::shared_ptr<StopSwitch>& stopSwitch() const { return stopSwitch_; }
    const std::shared_ptr<PolicyGate>& policy() const { return policy_; }
    const std::shared_ptr<AuditSink>& audit() const { return audit_; }
    const std::shared_ptr<ObservationRedactor>& redactor() const { return redactor_; }
    /// Null when the engine has no picture-to-tree fallback.
    const std::shared_ptr<VisionFallback>& vision() const { return vision_; }
    /// Null when the engine has no credential broker.
    const std::shared_ptr<CredentialBroker>& credentials() const { return credentials_; }
    const CoreOptions& options() const { return options_; }
    const LeaseOptions& leaseOptions() const { return leaseOptions_; }
    /// For the core's own operations: who drives the phones of a team rack.
    TeamCalls& teamCalls() const { return *teamCalls_; }

    // Lifecycle.

    /// Starts device discovery and returns without waiting for any device. Later calls do nothing.
    void start();
    /// Cancels every unfinished job ("the engine is shutting down"), shuts the device manager down, then ends the
    /// event streams after the events already published. Never fails; a second call finds nothing left to do.
    void shutdown();

    // Stop everything.

    /// Engages the stop switch (the first stopper's name and time stay), publishes "stop.changed", cancels every
    /// unfinished job ("stopped by " and the caller's name) and releases all input on every device while running
    /// the stop handlers. Needs no scope. Returns the state after the stop.
    StopState stopEverything(const Actor& actor) override;
    /// Releases the stop switch, publishes "stop.changed" and runs the resume handlers. Needs `admin`.
    StopState resume(const Actor& actor) override;
    /// The switch's state, or, while only the policy gate reports a stop, a stop by "the safety policy" with no
    /// time. Never fails; not audited.
    StopState stopState() const override;
    /// Fails with `stopped` while the stop switch is engaged or the policy gate reports a stop; asks the gate
    /// every time.
    void checkStopped() const;
    /// checkStopped under a hold of the stop switch that the caller keeps until the guarded work has started, so
    /// that a stop cannot fall between the check and the work.
    [[nodiscard]] StopSwitch::Hold holdUnlessStopped() const;

    // Devices. Each is one audited call; the writes name the device in their record once they succeed.

    /// Every device the engine lists, in the device manager's order.
    std::vector<DeviceInfo> listDevices(const Actor& actor) override;
    /// The device's view, whether or not it is connected.
    DeviceInfo device(const model::DeviceID& deviceID, const Actor& actor) override;
    /// What the device's connected session reports of its health.
    model::DeviceHealth health(const model::DeviceID& deviceID, const Actor& actor) override;
    /// The apps the device's connected session reports.
    std::vector<model::InstalledApp> installedApps(const model::DeviceID& deviceID, const Actor& actor) override;
    /// Prepares the device's helper for quick use; does nothing while the stop switch is engaged.
    void warmUp(const model::DeviceID& deviceID, const Actor& actor) override;
    /// Asks the phone to turn its remote control back on, then refreshes the device's control flag. Refused while
    /// everything is stopped.
    void turnOnControl(const model::DeviceID& deviceID, const Actor& actor);
    /// Removes the phone from the engine until it is plugged in again.
    void removeDevice(const model::DeviceID& deviceID, const Actor& actor);
    /// Takes a removed phone back.
    void restoreDevice(const model::DeviceID& deviceID, const Actor& actor);
    /// Plays the phone's sound on this Mac, or mutes it here.
    DeviceInfo setSoundOnMac(bool on, const model::DeviceID& deviceID, const Actor& actor);
    /// Lets the phone sleep when idle, or keeps it awake.
    DeviceInfo setSleepWhenIdle(bool maySleep, const model::DeviceID& deviceID, const Actor& actor);
    /// Names the Vault item that unlocks the phone; none or empty clears it.
    DeviceInfo setDevicePasscode(
        std::optional<std::string> vaultItemID, const model::DeviceID& deviceID, const Actor& actor);
    /// Keeps the phone's sound on the phone (no cable picture), or plays it through the cable picture again.
    DeviceInfo setSoundOnPhone(bool soundOnPhone, const model::DeviceID& deviceID, const Actor& actor);
    /// Whether the engine uses the phone.
    DeviceInfo setUse(model::UseAnswer answer, const model::DeviceID& deviceID, const Actor& actor);
    /// The driver the device uses; none lets the engine pick.
    DeviceInfo chooseDriver(std::optional<model::DriverKind> kind, const model::DeviceID& deviceID, const Actor& actor);

    // Leases. None of them is held back by the stop switch.

    /// Claims the named devices or those matching the selector (exactly one of the two), for the request's ttl
    /// (the lease options' default without one), waiting up to its waitMs; then books the lease's phones at their
    /// team rack. Fails with invalidRequest "name deviceIds or give a selector, not both".
    Lease createLease(const LeaseRequest& request, const Actor& actor) override;
    /// One lease per device in the listed order; with `queue`, waits in line for devices others hold.
    std::vector<Lease> claimEach(
        const std::vector<model::DeviceID>& deviceIDs, std::int64_t ttlSeconds, bool queue, const Actor& actor);
    /// Counts the lease's time to live again from now (`ttlSeconds` replaces it when given).
    Lease renewLease(const std::string& token, std::optional<std::int64_t> ttlSeconds, const Actor& actor) override;
    /// Ends the caller's part of the lease; the record names the first released device.
    void releaseLease(const std::string& token, const Actor& actor) override;
    /// Hands the lease to `receiver`: recorded as takeOver for a person and handBack for anyone else, checked
    /// against the scopes of releaseLease.
    Lease handOverLease(const std::string& token, const Actor& receiver, const Actor& actor) override;
    /// Gives up the actor's implicit lease on the device, if it holds one. No scope check; never fails.
    void yieldImplicitLease(const model::DeviceID& device, const Actor& actor) override;
    /// The holder of the device's current lease, or none when it is free. Never fails.
    std::optional<Actor> leaseHolder(const model::DeviceID& device) override;

    /// Installs the booker of team-rack phones, replacing any earlier one.
    void useRackBooker(std::shared_ptr<driverkit::RackBooker> booker);
    /// Records the request's task for the lease's devices, then, with a booker installed, books each device in
    /// the lease's order for the actor, waiting up to `waitMs`. When a booking fails the lease is released and the
    /// booker's error thrown; later devices are not booked and earlier bookings stay.
    void bookAtRacks(const Lease& lease, const LeaseRequest& request, const Actor& actor, std::int64_t waitMs);

    // Jobs.

    /// The job, for its owner or an admin; checks the scopes of getJob and leaves no record.
    JobInfo job(const std::string& jobID, const Actor& actor) override;
    /// Cancels the job; the job as it stands afterwards.
    JobInfo cancelJob(const std::string& jobID, const Actor& actor) override;

    // Acting. Each action is one audited call under the action's own operation, naming the request's device.

    /// Carries out one action on the device: lease, turn, policy and approval, the device's slot, the driver.
    ActResult act(const ActRequest& request, const Actor& actor) override;
    /// Refuses a batch of fewer than 1 or more than `maxBatchActions` actions, checks the scopes of actBatch, then
    /// runs the actions in order through `act`, each checked and recorded on its own; the batch leaves no record.
    /// Only the last action returns what `returning` asks; the first failure ends the batch with its error.
    std::vector<ActResult> actBatch(const ActBatchRequest& request, const Actor& actor) override;
    /// The pause between two actions of a batch: `pauseMs`, none when 0 or less, at most ten seconds.
    static std::chrono::milliseconds batchPause(std::int64_t pauseMs);
    /// Fills one credential field on the device with a secret the credential broker hands out; recorded as
    /// "fill the <field> for site <site>", never with the secret.
    CredentialFill fillCredential(const model::DeviceID& deviceID, const std::string& site, CredentialField field,
        const std::optional<std::string>& leaseToken, std::int64_t waitForApprovalMs, const Actor& actor) override;

    // Observing. Each is one audited read naming the device.

    /// Looks at the screen: a masked, stored picture and the elements, as `returning` asks.
    Observation observe(const model::DeviceID& deviceID, const ReturnSpec& returning, const Actor& actor) override;
    /// A masked picture of the screen, kept in the screenshot cache under the returned picture's id.
    driverkit::Screenshot screenshot(
        const model::DeviceID& deviceID, const driverkit::ScreenshotOptions& options, const Actor& actor) override;
    model::ElementSnapshot elements(const model::DeviceID& deviceID, bool visibleOnly, const Actor& actor) override;
    /// Recorded as "find " and the query in words.
    FindResult findElements(
        const model::DeviceID& deviceID, const model::ElementQuery& query, const Actor& actor) override;
    using PexilCoreAPI::waitFor;
    /// Recorded as "wait for " and the condition in words.
    WaitOutcome waitFor(const model::DeviceID& deviceID, const WaitCondition& condition, std::int64_t timeoutMs,
        const WaitOptions& options, const Actor& actor) override;
    /// Recorded as "check " and the condition in words.
    CheckOutcome check(const model::DeviceID& deviceID, const WaitCondition& condition, const ReturnSpec& returning,
        const Actor& actor) override;
    std::vector<model::ObservedNotification> notifications(const model::DeviceID& deviceID,
        const std::optional<model::HostTime>& since, const std::optional<std::string>& appID,
        const Actor& actor) override;
    /// Recorded under observe as "look for a system box".
    SystemBoxProbe systemBoxProbe(const model::DeviceID& deviceID, bool picture, const Actor& actor) override;
    /// Recorded under observe as "look for other apps on the screen".
    model::ScreenApps screenApps(const model::DeviceID& deviceID, const Actor& actor) override;

    // Planning one action for one device: run by acting while it holds the device's action slot.

    /// The driver steps of `action` on `device`, with its arguments checked first and its targets resolved
    /// against one tree through `trees`; `checksFocus` makes typing without a target check that a field can take
    /// the text.
    ResolvedPlan resolve(const model::Action& action, ManagedDevice& device, const model::Capabilities& caps,
        const model::DisplayInfo& display, model::Platform platform, TreeCache& trees, bool checksFocus);
    /// One target resolved against the right tree of the device.
    ResolvedTarget resolveTarget(const model::Target& target, ManagedDevice& device, const model::Capabilities& caps,
        const model::DisplayInfo& display, TreeCache& trees);
    /// What typing left in its field, read back from a fresh or recent tree; nullopt when it cannot tell.
    std::optional<TypedField> typedField(const model::Action& action, const std::optional<model::UIElement>& target,
        ManagedDevice& device, const model::Capabilities& caps);

    /// Whether the screen changed between the settled signature of the screen the caller saw and a fresh one,
    /// leaving out the status bar, the two side strips, small luminance changes and caret-shaped regions.
    static bool seenScreenChanged(const ScreenSignature& seen, const ScreenSignature& now,
        std::optional<model::Platform> platform, double pointHeight);

    /// The on-screen keyboard of a tree (visible, with a frame of positive size) and the window nearest above it
    /// (the keyboard itself when there is none).
    struct KeyboardHost {
        model::UIElement keyboard;
        model::UIElement window;
    };
    static std::optional<KeyboardHost> keyboardHost(const model::UIElement& root);
    /// Refuses a touch whose element lies under the on-screen keyboard without being part of it.
    static void refuseUnderKeyboard(const ResolvedTarget& target);
    /// The title of the system alert's button that a one-tap query names, if exactly one.
    static std::optional<std::string> alertButton(
        const model::ElementQuery& query, const std::optional<model::SystemAlert>& alert);
    /// The launch of the platform's browser that stands for opening a web address; nullopt for other addresses.
    static std::optional<model::Action> launch(const std::string& url, model::Platform platform);
    /// The installed app that bears `name`, by bundle id; the name itself when the device cannot list apps.
    model::AppRef app(const std::string& name, ManagedDevice& device, const model::Capabilities& caps);

    // Recording what the person does.

    /// Attaches `recorder` to the device, or detaches the device's recorder when it is null; returns at once.
    void record(const model::DeviceID& deviceID, std::shared_ptr<PersonRecorder> recorder);
    /// The recorders attached to devices; for the core's own acting and observing steps.
    PersonRecorders& personRecorders() const { return *personRecorders_; }

    // Operations that run outside the audited wrapper and leave no record.

    /// Checks the actor's scopes for `operation`, refuses while stopped, then submits `work` as a job of
    /// `operation` on `device` owned by the actor and returns it at once.
    JobInfo startJob(OperationID operation, const std::optional<model::DeviceID>& device, const Actor& actor,
        PexilCoreAPI::JobWork work) override;
    /// Checks the actor's scopes for getScreenshot, then answers the picture kept under `id`; fails with
    /// invalidRequest "screenshot <id> is unknown or older than ten minutes" when none is kept.
    driverkit::Screenshot storedScreenshot(const std::string& id, const Actor& actor) override;
    /// The credential broker's listing, or nothing without a broker. Never fails.
    std::vector<CredentialListing> credentialListing() override;

    /// The operation an action is checked and audited under: its own for installing and uninstalling apps,
    /// clipboard, location (clearLocation without a location) and test pushes; `act` for every other action.
    static OperationID operation(const model::Action& action);

    // The audited wrapper.

    /// Runs `body(draft)` as one audited call of `operation` by `actor`: marks the use of `device` around the
    /// call, checks the actor's scopes, binds the device caller (and a team member's app window) for the layers
    /// below, and hands one audit record to the sink, except after a successful read that set no outcome while
    /// reads are not audited. Returns the body's value or throws its error as a model::PexilError (any other
    /// exception becomes one: cancellation `cancelled`, the rest `internalError`).
    template <class Body>
    auto audited(OperationID operation, const Actor& actor, const std::optional<model::DeviceID>& device,
        std::string summary, bool isRead, Body&& body) -> std::invoke_result_t<Body&, AuditDraft&>;

    /// Fails with `forbidden` "<name> may not <operation>: missing scope <sorted scopes>" when the actor lacks a
    /// scope the operation requires, with the missing scopes under "missingScopes".
    static void authorize(const Actor& actor, OperationID operation);
    /// "denied" for a policy or approval denial, else "failed:" and the code's wire string.
    static std::string outcome(const model::PexilError& error);
    /// Hands the record of `draft` with `outcome` to the audit sink, stamped with the clock's now. Never fails: an
    /// error of the sink is dropped.
    void record(const AuditDraft& draft, const std::string& outcome) const;
    /// `gate` (none counts as zero) plus the whole milliseconds, truncated, of `waited` and `held`.
    static model::GateTime adding(
        const std::optional<model::GateTime>& gate, std::chrono::nanoseconds waited, std::chrono::nanoseconds held);

private:
    // The inner work of the audited operations, each inside its wrapper's call; the observing steps live under
    // Observing/, the acting steps under Acting/.

    Observation observeScreen(const model::DeviceID& deviceID, const ReturnSpec& returning);
    driverkit::Screenshot takeScreenshot(
        const model::DeviceID& deviceID, const driverkit::ScreenshotOptions& options, const Actor& actor);
    model::ElementSnapshot readElements(const model::DeviceID& deviceID, bool visibleOnly);
    FindResult findMatches(const model::DeviceID& deviceID, const model::ElementQuery& query);
    WaitOutcome runWait(const model::DeviceID& deviceID, const WaitCondition& condition, std::int64_t timeoutMs,
        const WaitOptions& options);
    CheckOutcome runCheck(const model::DeviceID& deviceID, const WaitCondition& condition, const ReturnSpec& returning);
    std::vector<model::ObservedNotification> readNotifications(const model::DeviceID& deviceID,
        const std::optional<model::HostTime>& since, const std::optional<std::string>& appID);
    SystemBoxProbe probeSystemBox(const model::DeviceID& deviceID, bool picture);
    model::ScreenApps readScreenApps(const model::DeviceID& deviceID);

    /// One action's private steps, inside its audited call.
    ActResult runAction(const ActRequest& request, const Actor& actor, AuditDraft& draft);

    // Trees for target resolution: the one element references resolve against (the seen screen while it has not
    // changed), the one queries run against, and the check that typing without a target lands in a field.
    model::ElementSnapshot refTree(
        ManagedDevice& device, const model::Capabilities& caps, const model::DisplayInfo& display, TreeCache& trees);
    model::ElementSnapshot currentTree(ManagedDevice& device, const model::Capabilities& caps, TreeCache& trees);
    void checkFocus(
        ManagedDevice& device, const model::Capabilities& caps, const model::DisplayInfo& display, TreeCache& trees);
    /// One small screen capture for comparing screens, stopped at `until`: its signature or why it failed.
    TreeCache::Capture settleCapture(ManagedDevice& device, model::HostTime until);
    /// One credential fill, inside its audited call.
    CredentialFill runFill(const model::DeviceID& deviceID, const std::string& site, CredentialField field,
        const std::optional<std::string>& leaseToken, std::int64_t waitForApprovalMs, const Actor& actor,
        AuditDraft& draft);
    /// Asks the gate about `context`: a denial is thrown unchanged, an approval request is waited for through
    /// awaitApproval with the context's summary, an allowance returns.
    void applyPolicy(const PolicyContext& context, std::int64_t waitMs, AuditDraft& draft);
    /// Writes the request's id into the draft, then waits up to `waitMs` (cut to 0...maxApprovalWaitMs) for the
    /// person's answer: a yes returns; no answer in time fails with approvalRequired; a no with the refusal (or
    /// `stopped` while everything is stopped).
    void awaitApproval(
        const ApprovalRequest& request, const std::string& summary, std::int64_t waitMs, AuditDraft& draft);

    /// The managed device, window and epoch of a team member's call on a device.
    struct TeamLook {
        std::shared_ptr<ManagedDevice> device;
        std::optional<std::string> window;
        std::uint64_t epoch = 0;
    };

    /// Steps that open an audited call: the draft, the start of the device's use and the scope check (recorded
    /// and rethrown when it fails).
    AuditDraft admit(OperationID operation, const Actor& actor, const std::optional<model::DeviceID>& device,
        std::string summary) const;
    std::optional<driverkit::DeviceCaller> callerFor(
        const Actor& actor, const std::optional<model::DeviceID>& device) const;
    std::optional<TeamLook> teamLook(const Actor& actor, const std::optional<model::DeviceID>& device) const;
    static void noteLook(const TeamLook& look, const Actor& actor, OperationID operation);
    /// Ends the use of `device` (the one the call started with, whatever the body made of the draft's) and records
    /// the call; rethrows `failure` when there is one.
    void conclude(const AuditDraft& draft, const std::optional<model::DeviceID>& device, bool isRead,
        const std::optional<model::PexilError>& failure) const;
    /// The exception being handled, as the system's error.
    static model::PexilError currentError();

    const std::shared_ptr<const model::EngineClock> clock_;
    const std::shared_ptr<StopSwitch> stopSwitch_;
    const std::shared_ptr<TeamCalls> teamCalls_;
    const std::shared_ptr<EventBus> events_;
    const std::shared_ptr<DeviceManager> deviceManager_;
    const LeaseOptions leaseOptions_;
    const std::shared_ptr<LeaseManager> leaseManager_;
    const std::shared_ptr<JobService> jobs_;
    const std::shared_ptr<ScreenshotCache> screenshots_;
    const std::shared_ptr<PolicyGate> policy_;
    const std::shared_ptr<AuditSink> audit_;
    const std::shared_ptr<ObservationRedactor> redactor_;
    const std::shared_ptr<VisionFallback> vision_;
    const std::shared_ptr<CredentialBroker> credentials_;
    const CoreOptions options_;
    const std::shared_ptr<PersonRecorders> personRecorders_;
};

template <class Body>
auto CoreEngine::audited(OperationID operation, const Actor& actor, const std::optional<model::DeviceID>& device,
    std::string summary, bool isRead, Body&& body) -> std::invoke_result_t<Body&, AuditDraft&>
{
    using T = std::invoke_result_t<Body&, AuditDraft&>;
    AuditDraft draft = admit(operation, actor, device, std::move(summary));

    std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> value {};
    std::optional<model::PexilError> failure;
    // Everything between admit and conclude fails into `failure`, so the use always ends and the call is recorded.
    try {
        const auto look = teamLook(actor, device);
        auto run = [&] {
            if constexpr (std::is_void_v<T>) {
                body(draft);
                value = true;
            } else {
                value.emplace(body(draft));
            }
        };
        driverkit::DeviceCaller::current.withValue(callerFor(actor, device), [&] {
            // Without a team look no window is bound, so an outer binding stays visible.
            if (look)
                driverkit::WindowScope::app.withValue(look->window, run);
            else
                run();
        });
        if (look)
            noteLook(*look, actor, operation);
    } catch (...) {
        failure = currentError();
    }

    conclude(draft, device, isRead, failure);
    if constexpr (!std::is_void_v<T>)
        return std::move(*value);
}

} // namespace pexil::core
