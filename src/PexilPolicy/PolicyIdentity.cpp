#include "PexilPolicy/PolicyIdentity.h"

#include <algorithm>
#include <cstdint>

namespace pexil::policy {

const std::set<Scope>& defaultGrantScopes()
{
    static const std::set<Scope> scopes { Scope::devicesRead, Scope::devicesControl, Scope::appsManage,
        Scope::scenariosRun, Scope::agentRun, Scope::recordingsRead };
    return scopes;
}

const std::set<Scope>& neverByDefaultScopes()
{
    static const std::set<Scope> scopes { Scope::credentialsFill, Scope::admin };
    return scopes;
}

std::vector<std::string> sortedScopeTexts(const std::set<Scope>& scopes)
{
    std::vector<std::string> texts;
    texts.reserve(scopes.size());
    for (const Scope scope : scopes)
        texts.emplace_back(rawValue(scope));
    std::sort(texts.begin(), texts.end());
    return texts;
}

Actor Actor::person(std::string id, std::string displayName, bool viaRelay)
{
    Actor actor;
    actor.kind = ActorKind::person;
    actor.id = std::move(id);
    actor.displayName = std::move(displayName);
    for (const auto& [scope, raw] : ScopeRawValues.cases())
        actor.scopes.insert(scope);
    actor.policyProfile = "everyday";
    actor.viaRelay = viaRelay;
    return actor;
}

bool Actor::has(Scope scope) const
{
    return isPerson() || scopes.contains(scope);
}

bool Actor::mayUse(const std::optional<model::DeviceID>& device) const
{
    if (!device || !deviceIDs)
        return true;
    return deviceIDs->contains(*device);
}

std::string Actor::rememberedAs() const
{
    if (!viaRelay) {
        switch (kind) {
        case ActorKind::agentTask:
            return "pexil.agent";
        case ActorKind::scenarioRun:
            return "pexil.runs";
        case ActorKind::routine:
            return "pexil.routines";
        default:
            break;
        }
    }
    return id;
}

void to_json(platform::JSON& json, const Actor& actor)
{
    json = platform::JSON::object();
    json["kind"] = actor.kind;
    json["id"] = actor.id;
    json["displayName"] = actor.displayName;
    json["scopes"] = sortedScopeTexts(actor.scopes);
    json["policyProfile"] = actor.policyProfile;
    json["viaRelay"] = actor.viaRelay;
    if (actor.deviceIDs) {
        // A set of DeviceID is ordered canonically; the written order is by the identifier's text.
        std::vector<const model::DeviceID*> devices;
        for (const auto& device : *actor.deviceIDs)
            devices.push_back(&device);
        std::sort(devices.begin(), devices.end(),
            [](const model::DeviceID* a, const model::DeviceID* b) { return a->rawValue < b->rawValue; });
        platform::JSON array = platform::JSON::array();
        for (const auto* device : devices)
            array.push_back(*device);
        json["deviceIDs"] = std::move(array);
    }
    platform::writeOptional(json, "taskID", actor.taskID);
    platform::writeOptional(json, "chatID", actor.chatID);
}

void from_json(const platform::JSON& json, Actor& actor)
{
    const platform::JSONReader reader(json);
    reader.expectObject();
    actor.kind = reader.required<ActorKind>("kind");
    actor.id = reader.required<std::string>("id");
    actor.displayName = reader.required<std::string>("displayName");
    actor.scopes = reader.required<std::set<Scope>>("scopes");
    actor.policyProfile = reader.required<std::string>("policyProfile");
    actor.viaRelay = reader.required<bool>("viaRelay");
    actor.deviceIDs = reader.optional<std::set<model::DeviceID>>("deviceIDs");
    actor.taskID = reader.optional<std::string>("taskID");
    actor.chatID = reader.optional<std::string>("chatID");
}

namespace {

constexpr std::uint8_t bit(Scope scope)
{
    return static_cast<std::uint8_t>(1u << static_cast<unsigned>(scope));
}

constexpr std::uint8_t none = 0;
constexpr std::uint8_t read = bit(Scope::devicesRead);
constexpr std::uint8_t control = bit(Scope::devicesControl);
constexpr std::uint8_t apps = bit(Scope::appsManage);
constexpr std::uint8_t runs = bit(Scope::scenariosRun);
constexpr std::uint8_t agent = bit(Scope::agentRun);
constexpr std::uint8_t fill = bit(Scope::credentialsFill);
constexpr std::uint8_t recordings = bit(Scope::recordingsRead);
constexpr std::uint8_t admin = bit(Scope::admin);

struct TraitRow {
    std::uint8_t scopes;
    bool readOnly;
    bool mutatesDevice;
    bool changesSafety;
    bool blockedWhileStopped;
};

constexpr bool Y = true;
constexpr bool N = false;

// In the declaration order of OperationID.
constexpr std::array<TraitRow, 64> traitTable { {
    { none, Y, N, N, N }, // health
    { none, Y, N, N, N }, // version
    { read, Y, N, N, N }, // streamEvents
    { read, Y, N, N, N }, // listDevices
    { read, Y, N, N, N }, // getDevice
    { control, N, N, N, N }, // updateDevice
    { read, Y, N, N, N }, // listApps
    { control | apps, N, Y, N, Y }, // installApp
    { control | apps, N, Y, N, Y }, // uninstallApp
    { read, Y, N, N, N }, // observe
    { read, Y, N, N, N }, // screenshot
    { read, Y, N, N, N }, // getScreenshot
    { read, Y, N, N, N }, // getElements
    { read, Y, N, N, N }, // findElements
    { read, Y, N, N, N }, // streamMjpeg
    { control, N, Y, N, Y }, // act
    { control, N, Y, N, Y }, // actBatch
    { read, Y, N, N, N }, // waitFor
    { read, Y, N, N, N }, // check
    { read, Y, N, N, N }, // getClipboard
    { control, N, Y, N, Y }, // setClipboard
    { control, N, Y, N, Y }, // setLocation
    { control, N, Y, N, Y }, // clearLocation
    { read, Y, N, N, N }, // listNotifications
    { control, N, Y, N, Y }, // sendTestPush
    { control | fill, N, Y, N, Y }, // fillCredential
    { control, N, Y, N, Y }, // requestPersonLogin
    { fill, Y, N, N, N }, // listCredentialSites
    { control, N, N, N, N }, // createLease
    { control, N, N, N, N }, // renewLease
    { control, N, N, N, N }, // releaseLease
    { read, Y, N, N, N }, // getJob
    { control, N, N, N, N }, // cancelJob
    { runs, Y, N, N, N }, // validateScenario
    { runs, Y, N, N, N }, // listRuns
    { runs, N, N, N, Y }, // startRun
    { runs, Y, N, N, N }, // getRun
    { runs, N, N, N, N }, // cancelRun
    { runs, Y, N, N, N }, // getReport
    { runs, Y, N, N, N }, // listArtifacts
    { recordings, N, N, N, N }, // startRecording
    { recordings, Y, N, N, N }, // getRecording
    { recordings, N, N, N, N }, // stopRecording
    { agent, N, N, N, Y }, // startAgentTask
    { agent, Y, N, N, N }, // getAgentTask
    { agent, N, N, N, N }, // cancelAgentTask
    { agent, N, N, N, Y }, // steerAgentTask
    { agent, N, N, N, N }, // takeOver
    { agent, N, N, N, Y }, // handBack
    { agent, Y, N, N, N }, // listRoutines
    { agent, N, N, N, N }, // saveRoutine
    { agent, N, N, N, Y }, // runRoutine
    { admin, Y, N, N, N }, // listApprovals
    { read, Y, N, N, N }, // getApproval
    { admin, N, N, Y, N }, // decideApproval
    { none, N, N, N, N }, // stopEverything
    { admin, N, N, Y, N }, // resume
    { admin, Y, N, N, N }, // getPolicy
    { admin, N, N, Y, N }, // updatePolicy
    { admin, Y, N, N, N }, // listAudit
    { admin, Y, N, N, N }, // listKeys
    { admin, N, N, Y, N }, // createKey
    { admin, N, N, Y, N }, // revokeKey
    { admin, Y, N, N, N }, // getUsage
} };

static_assert(OperationIDRawValues.cases().size() == traitTable.size());

} // namespace

OperationTraits traits(OperationID operation)
{
    const TraitRow& row = traitTable.at(static_cast<std::size_t>(operation));
    OperationTraits result;
    for (const auto& [scope, raw] : ScopeRawValues.cases())
        if ((row.scopes & bit(scope)) != 0)
            result.requiredScopes.insert(scope);
    result.readOnly = row.readOnly;
    result.mutatesDevice = row.mutatesDevice;
    result.changesSafety = row.changesSafety;
    result.blockedWhileStopped = row.blockedWhileStopped;
    return result;
}

std::set<Scope> requiredScopes(OperationID operation)
{
    return traits(operation).requiredScopes;
}

} // namespace pexil::policy

std::size_t std::hash<pexil::policy::Actor>::operator()(const pexil::policy::Actor& actor) const noexcept
{
    return pexil::platform::hashValues(actor.kind, actor.id, actor.displayName, actor.scopes, actor.policyProfile,
        actor.viaRelay, actor.deviceIDs, actor.taskID, actor.chatID);
}
