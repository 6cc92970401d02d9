#include "PexilCore/Actor.h"
#include "PexilCore/StopState.h"
#include "support/JSONTesting.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace pexil::core {
namespace {

using testsupport::decodingError;

using platform::decodeJSON;
using platform::DecodingError;
using platform::JSON;

// The operation catalogue as published: position, raw text, required scopes, whether it changes a device.
constexpr std::string_view operationTable = R"(
| 0 | `health` | none | no |
| 1 | `version` | none | no |
| 2 | `listDevices` | devices:read | no |
| 3 | `getDevice` | devices:read | no |
| 4 | `updateDevice` | devices:control | no |
| 5 | `listApps` | devices:read | no |
| 6 | `installApp` | devices:control, apps:manage | yes |
| 7 | `uninstallApp` | devices:control, apps:manage | yes |
| 8 | `observe` | devices:read | no |
| 9 | `screenshot` | devices:read | no |
| 10 | `getScreenshot` | devices:read | no |
| 11 | `getElements` | devices:read | no |
| 12 | `findElements` | devices:read | no |
| 13 | `act` | devices:control | yes |
| 14 | `actBatch` | devices:control | yes |
| 15 | `waitFor` | devices:read | no |
| 16 | `check` | devices:read | no |
| 17 | `getClipboard` | devices:read | no |
| 18 | `setClipboard` | devices:control | yes |
| 19 | `setLocation` | devices:control | yes |
| 20 | `clearLocation` | devices:control | yes |
| 21 | `listNotifications` | devices:read | no |
| 22 | `sendTestPush` | devices:control | yes |
| 23 | `streamMjpeg` | devices:read | no |
| 24 | `fillCredential` | devices:control, credentials:fill | yes |
| 25 | `requestPersonLogin` | devices:control | no |
| 26 | `listCredentialSites` | credentials:fill | no |
| 27 | `createLease` | devices:control | no |
| 28 | `renewLease` | devices:control | no |
| 29 | `releaseLease` | devices:control | no |
| 30 | `getJob` | devices:read | no |
| 31 | `cancelJob` | devices:control | no |
| 32 | `validateScenario` | scenarios:run | no |
| 33 | `listRuns` | scenarios:run | no |
| 34 | `startRun` | scenarios:run | no |
| 35 | `getRun` | scenarios:run | no |
| 36 | `cancelRun` | scenarios:run | no |
| 37 | `getReport` | scenarios:run | no |
| 38 | `listArtifacts` | scenarios:run | no |
| 39 | `startRecording` | recordings:read | no |
| 40 | `getRecording` | recordings:read | no |
| 41 | `stopRecording` | recordings:read | no |
| 42 | `startAgentTask` | agent:run | no |
| 43 | `getAgentTask` | agent:run | no |
| 44 | `cancelAgentTask` | agent:run | no |
| 45 | `steerAgentTask` | agent:run | no |
| 46 | `takeOver` | agent:run | no |
| 47 | `handBack` | agent:run | no |
| 48 | `listRoutines` | agent:run | no |
| 49 | `saveRoutine` | agent:run | no |
| 50 | `runRoutine` | agent:run | no |
| 51 | `listApprovals` | admin | no |
| 52 | `getApproval` | devices:read | no |
| 53 | `decideApproval` | admin | no |
| 54 | `stopEverything` | none | no |
| 55 | `resume` | admin | no |
| 56 | `getPolicy` | admin | no |
| 57 | `updatePolicy` | admin | no |
| 58 | `listAudit` | admin | no |
| 59 | `listKeys` | admin | no |
| 60 | `createKey` | admin | no |
| 61 | `revokeKey` | admin | no |
| 62 | `getUsage` | admin | no |
| 63 | `streamEvents` | devices:read | no |
)";

struct OperationRow {
    std::size_t position = 0;
    std::string raw;
    std::set<std::string> scopes;
    bool mutates = false;
};

std::string trimmed(std::string text)
{
    const auto first = text.find_first_not_of(' ');
    const auto last = text.find_last_not_of(' ');
    return first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
}

std::vector<OperationRow> parseOperationTable()
{
    std::vector<OperationRow> rows;
    std::istringstream lines { std::string(operationTable) };
    for (std::string line; std::getline(lines, line);) {
        if (line.empty())
            continue;
        std::vector<std::string> cells;
        std::istringstream cellStream(line.substr(1));
        for (std::string cell; std::getline(cellStream, cell, '|');)
            cells.push_back(trimmed(cell));
        EXPECT_EQ(cells.size(), 4u) << line;
        OperationRow row;
        row.position = std::stoul(cells[0]);
        row.raw = cells[1].substr(1, cells[1].size() - 2); // drop the backticks
        if (cells[2] != "none") {
            std::istringstream scopeStream(cells[2]);
            for (std::string scope; std::getline(scopeStream, scope, ',');)
                row.scopes.insert(trimmed(scope));
        }
        row.mutates = cells[3] == "yes";
        rows.push_back(row);
    }
    return rows;
}

TEST(OperationID, EveryOperationHasItsPublishedTextScopesAndDeviceEffect)
{
    const std::vector<OperationRow> rows = parseOperationTable();
    const auto& cases = OperationIDRawValues.cases();
    ASSERT_EQ(rows.size(), cases.size()) << "the catalogue and the enumeration list different operations";
    for (const OperationRow& row : rows) {
        SCOPED_TRACE(row.raw);
        const auto [operation, raw] = cases.at(row.position);
        EXPECT_EQ(raw, row.raw) << "declaration order differs at " << row.position;
        EXPECT_EQ(OperationIDRawValues.fromRaw(row.raw), operation);
        EXPECT_EQ(JSON(operation).dump(), "\"" + row.raw + "\"");
        EXPECT_EQ(decodeJSON<OperationID>(JSON(operation).dump()), operation);

        std::set<std::string> scopeTexts;
        for (const Scope scope : requiredScopes(operation))
            scopeTexts.insert(std::string(rawValue(scope)));
        EXPECT_EQ(scopeTexts, row.scopes);
        EXPECT_EQ(mutatesDevice(operation), row.mutates);
    }
}

TEST(OperationID, RawTextsAreExactlyTheCaseNames)
{
    EXPECT_EQ(OperationIDRawValues.fromRaw("ListDevices"), std::nullopt);
    EXPECT_EQ(OperationIDRawValues.fromRaw("list_devices"), std::nullopt);
    EXPECT_EQ(decodingError([] { (void)decodeJSON<OperationID>(R"("listdevices")"); }).kind(),
        DecodingError::Kind::dataCorrupted);
}

TEST(ScopeAndActorKind, RawTextsRoundTripInDeclarationOrder)
{
    const std::vector<std::pair<Scope, std::string>> scopes { { Scope::devicesRead, "devices:read" },
        { Scope::devicesControl, "devices:control" }, { Scope::appsManage, "apps:manage" },
        { Scope::scenariosRun, "scenarios:run" }, { Scope::agentRun, "agent:run" },
        { Scope::credentialsFill, "credentials:fill" }, { Scope::recordingsRead, "recordings:read" },
        { Scope::admin, "admin" } };
    ASSERT_EQ(ScopeRawValues.cases().size(), scopes.size());
    for (std::size_t index = 0; index < scopes.size(); ++index) {
        const auto& [scope, text] = scopes[index];
        EXPECT_EQ(ScopeRawValues.cases()[index].first, scope);
        EXPECT_EQ(rawValue(scope), text);
        EXPECT_EQ(decodeJSON<Scope>("\"" + text + "\""), scope);
    }
    EXPECT_EQ(ScopeRawValues.fromRaw("credentialsFill"), std::nullopt);

    const std::vector<std::string> kinds { "person", "apiKey", "clientGrant", "agentTask", "scenarioRun", "routine",
        "relayKey" };
    ASSERT_EQ(ActorKindRawValues.cases().size(), kinds.size());
    for (std::size_t index = 0; index < kinds.size(); ++index) {
        const ActorKind kind = ActorKindRawValues.cases()[index].first;
        EXPECT_EQ(rawValue(kind), kinds[index]);
        EXPECT_EQ(decodeJSON<ActorKind>("\"" + kinds[index] + "\""), kind);
    }
    EXPECT_EQ(ActorKindRawValues.fromRaw("Person"), std::nullopt);
}

TEST(Actor, PersonHoldsEveryScopeAndIsTheSameHolderUnderAnotherName)
{
    const Actor person = Actor::person("person", "Ann");
    EXPECT_EQ(person.kind, ActorKind::person);
    EXPECT_EQ(person.scopes.size(), ScopeRawValues.cases().size());
    EXPECT_TRUE(person.scopes.contains(Scope::admin));
    EXPECT_EQ(person.policyProfile, "everyday");
    EXPECT_FALSE(person.viaRelay);
    EXPECT_EQ(person.chatID, std::nullopt);
    EXPECT_EQ(person.team, std::nullopt);

    const Actor renamed = Actor::person("person", "Ann at work");
    EXPECT_TRUE(person.isSameHolder(renamed));
    EXPECT_NE(person, renamed);

    Actor sameIdOtherKind = person;
    sameIdOtherKind.kind = ActorKind::apiKey;
    EXPECT_FALSE(person.isSameHolder(sameIdOtherKind));
    Actor sameKindOtherID = person;
    sameKindOtherID.id = "someone";
    EXPECT_FALSE(person.isSameHolder(sameKindOtherID));

    Actor inChat = person;
    inChat.chatID = "";
    EXPECT_NE(person, inChat) << "an absent chat differs from an empty one";
    EXPECT_EQ(std::hash<Actor> {}(person), std::hash<Actor> {}(Actor::person("person", "Ann")));
}

TEST(Actor, CodesItsFieldsAndLeavesOutAbsentChatAndTeam)
{
    const Actor key { ActorKind::apiKey, "key_1", "CI bot", { Scope::devicesControl, Scope::devicesRead }, "strict",
        false };
    constexpr std::string_view keyText = R"({"kind":"apiKey","id":"key_1","displayName":"CI bot",)"
                                         R"("scopes":["devices:read","devices:control"],)"
                                         R"("policyProfile":"strict","viaRelay":false})";
    EXPECT_EQ(JSON(key).dump(), keyText);
    EXPECT_EQ(decodeJSON<Actor>(keyText), key);

    Actor teammate = key;
    teammate.kind = ActorKind::relayKey;
    teammate.viaRelay = true;
    teammate.chatID = "chat_9";
    teammate.team = "blue";
    EXPECT_EQ(decodeJSON<Actor>(JSON(teammate).dump()), teammate);

    // Scopes are a set: any order and repeats read the same; null optionals and unknown keys read as absent.
    EXPECT_EQ(decodeJSON<Actor>(R"({"kind":"apiKey","id":"key_1","displayName":"CI bot",)"
                                R"("scopes":["devices:control","devices:read","devices:control"],)"
                                R"("policyProfile":"strict","viaRelay":false,"chatID":null,"extra":1})"),
        key);
}

TEST(Actor, DecodingRefusesMissingKeysAndUnknownTexts)
{
    struct Case {
        std::string text;
        DecodingError::Kind kind;
        std::string path;
    };
    const std::vector<Case> cases {
        { R"({"kind":"person","id":"p","displayName":"P","scopes":[],"policyProfile":"everyday"})",
            DecodingError::Kind::keyNotFound, "viaRelay" },
        { R"({"kind":"person","id":"p","displayName":"P","policyProfile":"everyday","viaRelay":false})",
            DecodingError::Kind::keyNotFound, "scopes" },
        { R"({"kind":"person","id":"p","displayName":"P","scopes":["admin","credentialsFill"],)"
          R"("policyProfile":"everyday","viaRelay":false})",
            DecodingError::Kind::dataCorrupted, "scopes[1]" },
        { R"({"kind":"robot","id":"p","displayName":"P","scopes":[],"policyProfile":"everyday","viaRelay":false})",
            DecodingError::Kind::dataCorrupted, "kind" },
        { R"({"kind":"person","id":"p","displayName":"P","scopes":[],"policyProfile":"everyday","viaRelay":"no"})",
            DecodingError::Kind::typeMismatch, "viaRelay" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const DecodingError error = decodingError([&] { (void)decodeJSON<Actor>(c.text); });
        EXPECT_EQ(error.kind(), c.kind);
        EXPECT_EQ(error.pathString(), c.path);
    }
}

TEST(StopState, NotStoppedCodesAsTheFlagAlone)
{
    EXPECT_EQ(JSON(StopState {}).dump(), R"({"stopped":false})");
    EXPECT_EQ(decodeJSON<StopState>(R"({"stopped":false})"), StopState {});

    const StopState stopped { true, platform::Date::fromTimeIntervalSinceReferenceDate(12.5), "Ann" };
    EXPECT_EQ(JSON(stopped).dump(), R"({"stopped":true,"since":12.5,"stoppedBy":"Ann"})");
    EXPECT_EQ(decodeJSON<StopState>(JSON(stopped).dump()), stopped);
    EXPECT_EQ(std::hash<StopState> {}(stopped), std::hash<StopState> {}(decodeJSON<StopState>(JSON(stopped).dump())));

    const DecodingError error = decodingError([] { (void)decodeJSON<StopState>(R"({"stoppedBy":"Ann"})"); });
    EXPECT_EQ(error.kind(), DecodingError::Kind::keyNotFound);
    EXPECT_EQ(error.pathString(), "stopped");
}

} // namespace
} // namespace pexil::core
