#include "PexilCore/Actor.h"

#include <stdexcept>
#include <string>

namespace pexil::core {

std::set<Scope> requiredScopes(OperationID operation)
{
    using enum OperationID;
    switch (operation) {
    case health:
    case version:
    case stopEverything:
        return {};
    case listDevices:
    case getDevice:
    case listApps:
    case observe:
    case screenshot:
    case getScreenshot:
    case getElements:
    case findElements:
    case waitFor:
    case check:
    case getClipboard:
    case listNotifications:
    case streamMjpeg:
    case getJob:
    case getApproval:
    case streamEvents:
        return { Scope::devicesRead };
    case updateDevice:
    case act:
    case actBatch:
    case setClipboard:
    case setLocation:
    case clearLocation:
    case sendTestPush:
    case requestPersonLogin:
    case createLease:
    case renewLease:
    case releaseLease:
    case cancelJob:
        return { Scope::devicesControl };
    case installApp:
    case uninstallApp:
        return { Scope::devicesControl, Scope::appsManage };
    case fillCredential:
        return { Scope::devicesControl, Scope::credentialsFill };
    case listCredentialSites:
        return { Scope::credentialsFill };
    case validateScenario:
    case listRuns:
    case startRun:
    case getRun:
    case cancelRun:
    case getReport:
    case listArtifacts:
        return { Scope::scenariosRun };
    case startRecording:
    case getRecording:
    case stopRecording:
        return { Scope::recordingsRead };
    case startAgentTask:
    case getAgentTask:
    case cancelAgentTask:
    case steerAgentTask:
    case takeOver:
    case handBack:
    case listRoutines:
    case saveRoutine:
    case runRoutine:
        return { Scope::agentRun };
    case listApprovals:
    case decideApproval:
    case resume:
    case getPolicy:
    case updatePolicy:
    case listAudit:
    case listKeys:
    case createKey:
    case revokeKey:
    case getUsage:
        return { Scope::admin };
    }
    throw std::logic_error("OperationID " + std::to_string(static_cast<int>(operation)) + " has no scopes");
}

bool mutatesDevice(OperationID operation)
{
    using enum OperationID;
    switch (operation) {
    case installApp:
    case uninstallApp:
    case act:
    case actBatch:
    case setClipboard:
    case setLocation:
    case clearLocation:
    case sendTestPush:
    case fillCredential:
        return true;
    default:
        return false;
    }
}

Actor Actor::person(std::string id, std::string displayName)
{
    std::set<Scope> everyScope;
    for (const auto& [scope, raw] : ScopeRawValues.cases())
        everyScope.insert(scope);
    return Actor { ActorKind::person, std::move(id), std::move(displayName), std::move(everyScope), "everyday", false,
        std::nullopt, std::nullopt };
}

void to_json(platform::JSON& json, const Actor& actor)
{
    platform::encodeFields(json, actor);
}

void from_json(const platform::JSON& json, Actor& actor)
{
    platform::decodeFields(platform::JSONReader(json), actor);
}

} // namespace pexil::core
