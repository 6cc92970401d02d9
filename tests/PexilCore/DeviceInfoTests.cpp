#include "PexilCore/DeviceInfo.h"
#include "support/JSONTesting.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace pexil::core {
namespace {

using testsupport::decodingError;

using model::DeviceKind;
using model::DriverKind;
using model::Platform;
using platform::decodeJSON;
using platform::DecodingError;
using platform::JSON;

model::DeviceDescriptor pixel(std::vector<std::string> labels = { "android", "physical", "api-34" })
{
    return model::DeviceDescriptor { model::DeviceID { "android:R58M" }, Platform::android, DeviceKind::physical,
        DriverKind::androidDevice, "Pixel", std::nullopt, std::nullopt, { model::Transport::usb }, std::move(labels) };
}

std::vector<std::string> keysOf(const JSON& object)
{
    std::vector<std::string> keys;
    for (const auto& item : object.items())
        keys.push_back(item.key());
    return keys;
}

TEST(DeviceState, RawTextsAreTheCaseNamesInDeclarationOrder)
{
    const std::vector<std::string> names { "ready", "busy", "leased", "locked", "needsSetup", "connecting",
        "disconnected" };
    ASSERT_EQ(DeviceStateRawValues.cases().size(), names.size());
    for (std::size_t index = 0; index < names.size(); ++index) {
        const DeviceState state = DeviceStateRawValues.cases()[index].first;
        EXPECT_EQ(JSON(state).dump(), "\"" + names[index] + "\"");
        EXPECT_EQ(decodeJSON<DeviceState>("\"" + names[index] + "\""), state);
    }
    EXPECT_EQ(decodeJSON<ControlOff>(R"("stoppedOnPhone")"), ControlOff::stoppedOnPhone);
    EXPECT_EQ(
        decodingError([] { (void)decodeJSON<DeviceState>(R"("Ready")"); }).kind(), DecodingError::Kind::dataCorrupted);
}

TEST(DeviceInfo, WithOnlyRequiredFieldsCodesFiveKeys)
{
    const DeviceInfo info {
        .descriptor = pixel({}),
        .state = DeviceState::ready,
        .availableDrivers = {},
        .driverChoices = {},
        .asleep = false,
    };
    const JSON json = info;
    EXPECT_EQ(json.dump(),
        R"({"descriptor":{"id":{"rawValue":"android:R58M"},"platform":"android","kind":"physical",)"
        R"("driver":"android.device","name":"Pixel","transports":["usb"],"labels":[]},"state":"ready",)"
        R"("availableDrivers":[],"driverChoices":[],"asleep":false})");
    EXPECT_EQ(decodeJSON<DeviceInfo>(json.dump()), info);

    for (const std::string key : { "descriptor", "state", "availableDrivers", "driverChoices", "asleep" }) {
        JSON missing = json;
        missing.erase(key);
        const DecodingError error = decodingError([&] { (void)decodeJSON<DeviceInfo>(missing.dump()); });
        EXPECT_EQ(error.kind(), DecodingError::Kind::keyNotFound) << key;
        EXPECT_EQ(error.pathString(), key);
    }
}

TEST(DeviceInfo, EveryFieldRoundTripsUnderItsOwnKey)
{
    const DeviceInfo info {
        .descriptor = pixel(),
        .state = DeviceState::leased,
        .display = model::DisplayInfo { { 1080, 2400 }, { 411, 914 }, 2.625, model::Orientation::portrait, 20 },
        .capabilities = model::Capabilities {},
        .activeDriver = DriverKind::androidDevice,
        .availableDrivers = { DriverKind::androidDevice, DriverKind::remote },
        .locked = false,
        .foregroundAppID = "com.example.shop",
        .leasedBy = "CI bot",
        .agentMarks = std::vector<AgentMark> { { "agent", 0, model::Point { 0.5, 0.25 } }, { "flow", 1 } },
        .lastError = model::PexilError(model::PexilErrorCode::notTrusted, "not trusted", true, std::nullopt),
        .unpluggedAt = platform::Date::fromTimeIntervalSinceReferenceDate(700000000.5),
        .chosenDriver = DriverKind::androidDevice,
        .driverChoices = { DriverKind::androidDevice },
        .controlOff = ControlOff::stoppedOnPhone,
        .soundOnMac = true,
        .notInUse = model::NotInUse::new_,
        .soundOnPhone = false,
        .sleepWhenIdle = true,
        .asleep = true,
        .passcodeVaultID = "vault-1",
    };
    const JSON json = info;
    EXPECT_EQ(keysOf(json),
        (std::vector<std::string> { "descriptor", "state", "display", "capabilities", "activeDriver",
            "availableDrivers", "locked", "foregroundAppID", "leasedBy", "agentMarks", "lastError", "unpluggedAt",
            "chosenDriver", "driverChoices", "controlOff", "soundOnMac", "notInUse", "soundOnPhone", "sleepWhenIdle",
            "asleep", "passcodeVaultID" }));
    EXPECT_EQ(json["agentMarks"].dump(),
        R"([{"name":"agent","colour":0,"point":{"x":0.5,"y":0.25}},)"
        R"({"name":"flow","colour":1}])");
    EXPECT_EQ(json["notInUse"], "new");
    const DeviceInfo decoded = decodeJSON<DeviceInfo>(json.dump());
    EXPECT_EQ(decoded, info);
    EXPECT_EQ(std::hash<DeviceInfo> {}(decoded), std::hash<DeviceInfo> {}(info));

    DeviceInfo emptyMarks = info;
    emptyMarks.agentMarks = std::vector<AgentMark> {};
    DeviceInfo noMarks = info;
    noMarks.agentMarks.reset();
    EXPECT_NE(emptyMarks, noMarks) << "absent differs from an empty list";
    EXPECT_FALSE(JSON(noMarks).contains("agentMarks"));
    EXPECT_EQ(JSON(emptyMarks)["agentMarks"].dump(), "[]");
}

TEST(DeviceSelector, MatchesPlatformKindAndEveryLabel)
{
    const model::DeviceDescriptor descriptor = pixel({ "android", "physical", "api-34", "lab" });
    struct Case {
        std::string name;
        DeviceSelector selector;
        bool matches;
    };
    const std::vector<Case> cases {
        { "no condition", { std::nullopt, std::nullopt, {}, 1 }, true },
        { "platform", { Platform::android, std::nullopt, {}, 1 }, true },
        { "other platform", { Platform::ios, std::nullopt, {}, 1 }, false },
        { "kind", { std::nullopt, DeviceKind::physical, {}, 1 }, true },
        { "other kind", { Platform::android, DeviceKind::emulator, {}, 1 }, false },
        { "one label twice", { std::nullopt, std::nullopt, { "lab", "lab" }, 1 }, true },
        { "every label", { std::nullopt, std::nullopt, { "api-34", "lab" }, 1 }, true },
        { "a label missing", { std::nullopt, std::nullopt, { "lab", "tablet" }, 1 }, false },
        { "label case differs", { std::nullopt, std::nullopt, { "Lab" }, 1 }, false },
        { "count plays no part", { std::nullopt, std::nullopt, {}, 5 }, true },
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.selector.matches(descriptor), c.matches) << c.name;
}

TEST(DeviceSelector, CodesPlatformAndKindOnlyWhenPresent)
{
    const DeviceSelector selector { Platform::ios, DeviceKind::simulator, { "ci" }, 2 };
    EXPECT_EQ(JSON(selector).dump(), R"({"platform":"ios","kind":"simulator","labels":["ci"],"count":2})");
    EXPECT_EQ(decodeJSON<DeviceSelector>(JSON(selector).dump()), selector);
    EXPECT_EQ(JSON(DeviceSelector { std::nullopt, std::nullopt, {}, 0 }).dump(), R"({"labels":[],"count":0})");

    EXPECT_EQ(decodeJSON<DeviceSelector>(R"({"platform":"android","labels":[],"count":1})"),
        (DeviceSelector { Platform::android, std::nullopt, {}, 1 }));
    const DecodingError missingCount
        = decodingError([] { (void)decodeJSON<DeviceSelector>(R"({"platform":"ios","labels":[]})"); });
    EXPECT_EQ(missingCount.kind(), DecodingError::Kind::keyNotFound);
    EXPECT_EQ(missingCount.pathString(), "count");
    EXPECT_EQ(decodingError([] {
        (void)decodeJSON<DeviceSelector>(R"({"kind":"tablet","labels":[],"count":1})");
    }).pathString(),
        "kind");
}

} // namespace
} // namespace pexil::core
