#pragma once
// Who acts and what is being done, as the safety policy sees it: actor kinds, scopes, actors, the operations the
// policy knows and the traits of each.

#include "PexilModel/DeviceIdentity.h"
#include "PexilPlatform/Hash.h"
#include "PexilPlatform/JSON.h"

#include <array>
#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace pexil::policy {

enum class ActorKind { person, apiKey, clientGrant, agentTask, scenarioRun, routine, relayKey };

PEXIL_RAW_VALUE_ENUM(ActorKind, { ActorKind::person, "person" }, { ActorKind::apiKey, "apiKey" },
    { ActorKind::clientGrant, "clientGrant" }, { ActorKind::agentTask, "agentTask" },
    { ActorKind::scenarioRun, "scenarioRun" }, { ActorKind::routine, "routine" }, { ActorKind::relayKey, "relayKey" })

enum class Scope {
    devicesRead,
    devicesControl,
    appsManage,
    scenariosRun,
    agentRun,
    credentialsFill,
    recordingsRead,
    admin,
};

PEXIL_RAW_VALUE_ENUM(Scope, { Scope::devicesRead, "devices:read" }, { Scope::devicesControl, "devices:control" },
    { Scope::appsManage, "apps:manage" }, { Scope::scenariosRun, "scenarios:run" }, { Scope::agentRun, "agent:run" },
    { Scope::credentialsFill, "credentials:fill" }, { Scope::recordingsRead, "recordings:read" },
    { Scope::admin, "admin" })

/// Every scope but credentials:fill and admin.
const std::set<Scope>& defaultGrantScopes();
/// credentials:fill and admin.
const std::set<Scope>& neverByDefaultScopes();
/// The raw values of `scopes`, sorted by text.
std::vector<std::string> sortedScopeTexts(const std::set<Scope>& scopes);

/// A caller of the engine.
struct Actor {
    ActorKind kind = ActorKind::person;
    std::string id;
    std::string displayName;
    std::set<Scope> scopes;
    /// The name of the safety profile that decides for this caller.
    std::string policyProfile;
    /// Reaches this machine through the relay that links teammates' machines.
    bool viaRelay = false;
    /// When present, the only devices the caller may use.
    std::optional<std::set<model::DeviceID>> deviceIDs;
    std::optional<std::string> taskID;
    std::optional<std::string> chatID;

    /// The person: every scope, the "everyday" profile, no device restriction.
    static Actor person(std::string id, std::string displayName, bool viaRelay);

    bool isPerson() const { return kind == ActorKind::person; }
    /// The person holds every scope; anyone else holds what `scopes` lists (admin implies nothing else).
    bool has(Scope scope) const;
    bool mayUse(const std::optional<model::DeviceID>& device) const;
    /// The holder of chat and site grants: one shared holder for all local agent tasks, scenario runs and
    /// routines; the actor's own id otherwise.
    std::string rememberedAs() const;

    bool operator==(const Actor&) const = default;
};

void to_json(platform::JSON& json, const Actor& actor);
void from_json(const platform::JSON& json, Actor& actor);

enum class OperationID {
    health,
    version,
    streamEvents,
    listDevices,
    getDevice,
    updateDevice,
    listApps,
    installApp,
    uninstallApp,
    observe,
    screenshot,
    getScreenshot,
    getElements,
    findElements,
    streamMjpeg,
    act,
    actBatch,
    waitFor,
    check,
    getClipboard,
    setClipboard,
    setLocation,
    clearLocation,
    listNotifications,
    sendTestPush,
    fillCredential,
    requestPersonLogin,
    listCredentialSites,
    createLease,
    renewLease,
    releaseLease,
    getJob,
    cancelJob,
    validateScenario,
    listRuns,
    startRun,
    getRun,
    cancelRun,
    getReport,
    listArtifacts,
    startRecording,
    getRecording,
    stopRecording,
    startAgentTask,
    getAgentTask,
    cancelAgentTask,
    steerAgentTask,
    takeOver,
    handBack,
    listRoutines,
    saveRoutine,
    runRoutine,
    listApprovals,
    getApproval,
    decideApproval,
    stopEverything,
    resume,
    getPolicy,
    updatePolicy,
    listAudit,
    listKeys,
    createKey,
    revokeKey,
    getUsage,
};

PEXIL_RAW_VALUE_ENUM(OperationID, { OperationID::health, "health" }, { OperationID::version, "version" },
    { OperationID::streamEvents, "streamEvents" }, { OperationID::listDevices, "listDevices" },
    { OperationID::getDevice, "getDevice" }, { OperationID::updateDevice, "updateDevice" },
    { OperationID::listApps, "listApps" }, { OperationID::installApp, "installApp" },
    { OperationID::uninstallApp, "uninstallApp" }, { OperationID::observe, "observe" },
    { OperationID::screenshot, "screenshot" }, { OperationID::getScreenshot, "getScreenshot" },
    { OperationID::getElements, "getElements" }, { OperationID::findElements, "findElements" },
    { OperationID::streamMjpeg, "streamMjpeg" }, { OperationID::act, "act" }, { OperationID::actBatch, "actBatch" },
    { OperationID::waitFor, "waitFor" }, { OperationID::check, "check" }, { OperationID::getClipboard, "getClipboard" },
    { OperationID::setClipboard, "setClipboard" }, { OperationID::setLocation, "setLocation" },
    { OperationID::clearLocation, "clearLocation" }, { OperationID::listNotifications, "listNotifications" },
    { OperationID::sendTestPush, "sendTestPush" }, { OperationID::fillCredential, "fillCredential" },
    { OperationID::requestPersonLogin, "requestPersonLogin" },
    { OperationID::listCredentialSites, "listCredentialSites" }, { OperationID::createLease, "createLease" },
    { OperationID::renewLease, "renewLease" }, { OperationID::releaseLease, "releaseLease" },
    { OperationID::getJob, "getJob" }, { OperationID::cancelJob, "cancelJob" },
    { OperationID::validateScenario, "validateScenario" }, { OperationID::listRuns, "listRuns" },
    { OperationID::startRun, "startRun" }, { OperationID::getRun, "getRun" }, { OperationID::cancelRun, "cancelRun" },
    { OperationID::getReport, "getReport" }, { OperationID::listArtifacts, "listArtifacts" },
    { OperationID::startRecording, "startRecording" }, { OperationID::getRecording, "getRecording" },
    { OperationID::stopRecording, "stopRecording" }, { OperationID::startAgentTask, "startAgentTask" },
    { OperationID::getAgentTask, "getAgentTask" }, { OperationID::cancelAgentTask, "cancelAgentTask" },
    { OperationID::steerAgentTask, "steerAgentTask" }, { OperationID::takeOver, "takeOver" },
    { OperationID::handBack, "handBack" }, { OperationID::listRoutines, "listRoutines" },
    { OperationID::saveRoutine, "saveRoutine" }, { OperationID::runRoutine, "runRoutine" },
    { OperationID::listApprovals, "listApprovals" }, { OperationID::getApproval, "getApproval" },
    { OperationID::decideApproval, "decideApproval" }, { OperationID::stopEverything, "stopEverything" },
    { OperationID::resume, "resume" }, { OperationID::getPolicy, "getPolicy" },
    { OperationID::updatePolicy, "updatePolicy" }, { OperationID::listAudit, "listAudit" },
    { OperationID::listKeys, "listKeys" }, { OperationID::createKey, "createKey" },
    { OperationID::revokeKey, "revokeKey" }, { OperationID::getUsage, "getUsage" })

/// What an operation needs and what it does.
struct OperationTraits {
    /// Every one of these is needed.
    std::set<Scope> requiredScopes;
    bool readOnly = false;
    /// Changes a phone; every such operation is also blocked while stopped.
    bool mutatesDevice = false;
    /// Changes safety state (approvals, resuming, the policy, keys).
    bool changesSafety = false;
    /// Refused to everybody but the person while Stop everything is on.
    bool blockedWhileStopped = false;

    bool operator==(const OperationTraits&) const = default;
};

OperationTraits traits(OperationID operation);
std::set<Scope> requiredScopes(OperationID operation);

} // namespace pexil::policy

template <> struct std::hash<pexil::policy::Actor> {
    std::size_t operator()(const pexil::policy::Actor& actor) const noexcept;
};

template <> struct std::hash<pexil::policy::OperationTraits> {
    std::size_t operator()(const pexil::policy::OperationTraits& traits) const noexcept
    {
        return pexil::platform::hashValues(traits.requiredScopes, traits.readOnly, traits.mutatesDevice,
            traits.changesSafety, traits.blockedWhileStopped);
    }
};
