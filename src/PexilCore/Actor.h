#pragma once

#include "PexilPlatform/Hash.h"
#include "PexilPlatform/JSON.h"

#include <optional>
#include <set>
#include <string>

namespace pexil::core {

/// The kinds of caller the engine tells apart.
enum class ActorKind {
    person, ///< the person at this computer, through the app or the command-line tool
    apiKey, ///< a program using an API key
    clientGrant, ///< a local client app admitted by a consent grant
    agentTask, ///< one of the engine's own agent tasks
    scenarioRun, ///< a running test scenario
    routine, ///< saved agent or replay work
    relayKey, ///< a caller that reaches the engine through the relay with a key
};
PEXIL_RAW_VALUE_ENUM(ActorKind, { ActorKind::person, "person" }, { ActorKind::apiKey, "apiKey" },
    { ActorKind::clientGrant, "clientGrant" }, { ActorKind::agentTask, "agentTask" },
    { ActorKind::scenarioRun, "scenarioRun" }, { ActorKind::routine, "routine" }, { ActorKind::relayKey, "relayKey" })

/// Permission scopes. None implies another: `admin` does not include the rest.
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

/// The named engine operations; jobs and audit records carry the one that made them.
enum class OperationID {
    health,
    version,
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
    streamMjpeg,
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
    streamEvents,
};
PEXIL_RAW_VALUE_ENUM(OperationID, { OperationID::health, "health" }, { OperationID::version, "version" },
    { OperationID::listDevices, "listDevices" }, { OperationID::getDevice, "getDevice" },
    { OperationID::updateDevice, "updateDevice" }, { OperationID::listApps, "listApps" },
    { OperationID::installApp, "installApp" }, { OperationID::uninstallApp, "uninstallApp" },
    { OperationID::observe, "observe" }, { OperationID::screenshot, "screenshot" },
    { OperationID::getScreenshot, "getScreenshot" }, { OperationID::getElements, "getElements" },
    { OperationID::findElements, "findElements" }, { OperationID::act, "act" }, { OperationID::actBatch, "actBatch" },
    { OperationID::waitFor, "waitFor" }, { OperationID::check, "check" }, { OperationID::getClipboard, "getClipboard" },
    { OperationID::setClipboard, "setClipboard" }, { OperationID::setLocation, "setLocation" },
    { OperationID::clearLocation, "clearLocation" }, { OperationID::listNotifications, "listNotifications" },
    { OperationID::sendTestPush, "sendTestPush" }, { OperationID::streamMjpeg, "streamMjpeg" },
    { OperationID::fillCredential, "fillCredential" }, { OperationID::requestPersonLogin, "requestPersonLogin" },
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
    { OperationID::revokeKey, "revokeKey" }, { OperationID::getUsage, "getUsage" },
    { OperationID::streamEvents, "streamEvents" })

/// The scopes a caller must all hold to run `operation`; empty means anyone may run it.
std::set<Scope> requiredScopes(OperationID operation);

/// Whether `operation` counts as work done on a phone (installing, acting, changing clipboard, location, pushes,
/// filling credentials). Leases, device settings and asking the person to log in do not.
bool mutatesDevice(OperationID operation);

/// One caller of the engine: who it is, what it may do and which safety profile applies to it.
struct Actor {
    ActorKind kind = ActorKind::person;
    /// The caller's id within its kind; the person speaking through the app or the command-line tool is "person".
    std::string id;
    /// Shown to people, used in refusals and recorded as whoever stopped everything.
    std::string displayName;
    std::set<Scope> scopes;
    /// The safety profile the policy applies to this caller; the person's is "everyday".
    std::string policyProfile;
    /// The call came through the relay from another computer.
    bool viaRelay = false;
    /// The chat the caller acts in, when it acts in one.
    std::optional<std::string> chatID {};
    /// The team the caller belongs to, when it is a teammate.
    std::optional<std::string> team {};

    /// The person: every scope, profile "everyday", not via relay, no chat or team.
    static Actor person(std::string id, std::string displayName);

    /// Same kind and id: the same holder of a lease or job, whatever its name, scopes or profile now are.
    bool isSameHolder(const Actor& other) const { return kind == other.kind && id == other.id; }

    bool operator==(const Actor&) const = default;

    static auto codingKeys()
    {
        using platform::field;
        return std::tuple { field("kind", &Actor::kind), field("id", &Actor::id),
            field("displayName", &Actor::displayName), field("scopes", &Actor::scopes),
            field("policyProfile", &Actor::policyProfile), field("viaRelay", &Actor::viaRelay),
            field("chatID", &Actor::chatID), field("team", &Actor::team) };
    }
};

void to_json(platform::JSON& json, const Actor& actor);
void from_json(const platform::JSON& json, Actor& actor);

} // namespace pexil::core

template <> struct std::hash<pexil::core::Actor> {
    std::size_t operator()(const pexil::core::Actor& v) const noexcept
    {
        return pexil::platform::hashValues(
            v.kind, v.id, v.displayName, v.scopes, v.policyProfile, v.viaRelay, v.chatID, v.team);
    }
};
