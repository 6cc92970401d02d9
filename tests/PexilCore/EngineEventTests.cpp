#include "PexilCore/EngineEvent.h"
#include "support/JSONTesting.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace pexil::core {
namespace {

using testsupport::decodingError;

using platform::decodeJSON;
using platform::DecodingError;
using platform::JSON;

const model::DeviceID pixelID { "android:R58M" };

DeviceInfo pixel()
{
    return DeviceInfo {
        .descriptor = model::DeviceDescriptor { pixelID, model::Platform::android, model::DeviceKind::physical,
            model::DriverKind::androidDevice, "Pixel", std::nullopt, std::nullopt, { model::Transport::usb }, {} },
        .state = DeviceState::ready,
    };
}

JobInfo job(std::optional<model::DeviceID> device)
{
    return JobInfo { .id = "job_abcDEF123456",
        .status = JobStatus::running,
        .operation = OperationID::actBatch,
        .deviceID = std::move(device),
        .owner = "apiKey:key_1",
        .createdAt = platform::Date::fromTimeIntervalSinceReferenceDate(100),
        .updatedAt = platform::Date::fromTimeIntervalSinceReferenceDate(101.5) };
}

EngineEvent event(EngineEventType type, EngineEventPayload payload, std::uint64_t at = 42)
{
    return EngineEvent { type, model::HostTime { at }, std::move(payload) };
}

TEST(EngineEventType, WireNamesInDeclarationOrderMatchedExactly)
{
    const std::vector<std::string> names { "device.appeared", "device.changed", "device.disappeared", "job.updated",
        "run.updated", "run.step", "approval.requested", "approval.decided", "agent.step", "agent.needsPerson",
        "stop.changed" };
    ASSERT_EQ(EngineEventTypeRawValues.cases().size(), names.size());
    for (std::size_t index = 0; index < names.size(); ++index) {
        const EngineEventType type = EngineEventTypeRawValues.cases()[index].first;
        EXPECT_EQ(rawValue(type), names[index]);
        EXPECT_EQ(EngineEventTypeRawValues.fromRaw(names[index]), type);
    }
    EXPECT_EQ(EngineEventTypeRawValues.fromRaw("Device.Appeared"), std::nullopt);
    EXPECT_EQ(EngineEventTypeRawValues.fromRaw("agent.needsperson"), std::nullopt);
    EXPECT_EQ(EngineEventTypeRawValues.fromRaw("deviceAppeared"), std::nullopt);
}

TEST(EngineEvent, CodesTypeTimeAndOneCasePayload)
{
    struct Case {
        EngineEvent event;
        std::string json;
    };
    const Case cases[] = {
        { event(EngineEventType::runStep, EngineEventPayload::fields({})),
            R"({"type":"run.step","at":{"nanoseconds":42},"payload":{"fields":{"_0":{}}}})" },
        { event(EngineEventType::agentStep, EngineEventPayload::fields({ { "step", "3" }, { "app", "Mail" } }),
              18446744073709551615u),
            R"({"type":"agent.step","at":{"nanoseconds":18446744073709551615},)"
            R"("payload":{"fields":{"_0":{"app":"Mail","step":"3"}}}})" },
        { event(EngineEventType::deviceDisappeared, EngineEventPayload::deviceRemoved(pixelID)),
            R"({"type":"device.disappeared","at":{"nanoseconds":42},)"
            R"("payload":{"deviceRemoved":{"_0":{"rawValue":"android:R58M"}}}})" },
        { event(EngineEventType::stopChanged,
              EngineEventPayload::stop(
                  StopState { true, platform::Date::fromTimeIntervalSinceReferenceDate(7), "Ada" })),
            R"({"type":"stop.changed","at":{"nanoseconds":42},)"
            R"("payload":{"stop":{"_0":{"stopped":true,"since":7.0,"stoppedBy":"Ada"}}}})" },
        { event(EngineEventType::stopChanged, EngineEventPayload::stop(StopState {})),
            R"({"type":"stop.changed","at":{"nanoseconds":42},"payload":{"stop":{"_0":{"stopped":false}}}})" },
    };
    for (const Case& test : cases) {
        EXPECT_EQ(JSON(test.event).dump(), test.json);
        EXPECT_EQ(decodeJSON<EngineEvent>(test.json), test.event) << test.json;
    }
}

TEST(EngineEvent, DevicesAndJobsTravelInTheirOwnForm)
{
    const EngineEvent device = event(EngineEventType::deviceChanged, EngineEventPayload::device(pixel()));
    const JSON deviceJSON = device;
    EXPECT_EQ(deviceJSON["payload"], (JSON { { "device", { { "_0", JSON(pixel()) } } } }));
    EXPECT_EQ(decodeJSON<EngineEvent>(deviceJSON.dump()), device);

    const EngineEvent update = event(EngineEventType::jobUpdated, EngineEventPayload::job(job(pixelID)));
    const JSON updateJSON = update;
    EXPECT_EQ(updateJSON["payload"], (JSON { { "job", { { "_0", JSON(job(pixelID)) } } } }));
    EXPECT_EQ(decodeJSON<EngineEvent>(updateJSON.dump()), update);
}

TEST(EngineEvent, DeviceIDComesFromThePayload)
{
    struct Case {
        EngineEventPayload payload;
        std::optional<model::DeviceID> deviceID;
    };
    const Case cases[] = {
        { EngineEventPayload::device(pixel()), pixelID },
        { EngineEventPayload::deviceRemoved(model::DeviceID { "ios:ABC" }), model::DeviceID { "ios:ABC" } },
        { EngineEventPayload::job(job(pixelID)), pixelID },
        { EngineEventPayload::job(job(std::nullopt)), std::nullopt },
        { EngineEventPayload::stop(StopState { true, std::nullopt, "Ada" }), std::nullopt },
        { EngineEventPayload::fields({ { "deviceID", "android:R58M" } }), std::nullopt },
    };
    for (const Case& test : cases)
        EXPECT_EQ(event(EngineEventType::deviceChanged, test.payload).deviceID(), test.deviceID)
            << JSON(test.payload).dump();
}

TEST(EngineEvent, DecodingFailuresNameTheirKindAndPath)
{
    struct Case {
        std::string json;
        DecodingError::Kind kind;
        std::string path;
    };
    const std::string at = R"("at":{"nanoseconds":1})";
    const std::string payload = R"("payload":{"fields":{"_0":{}}})";
    const Case cases[] = {
        { "{" + at + "," + payload + "}", DecodingError::Kind::keyNotFound, "type" },
        { R"({"type":"run.step",)" + payload + "}", DecodingError::Kind::keyNotFound, "at" },
        { R"({"type":"run.step",)" + at + "}", DecodingError::Kind::keyNotFound, "payload" },
        { R"({"type":"Run.Step",)" + at + "," + payload + "}", DecodingError::Kind::dataCorrupted, "type" },
        { R"({"type":"run.step",)" + at + R"(,"payload":{"stop":{"stopped":false}}})", DecodingError::Kind::keyNotFound,
            "payload.stop._0" },
        { R"({"type":"run.step",)" + at + R"(,"payload":{"fields":{"_0":{"n":1}}}})", DecodingError::Kind::typeMismatch,
            "payload.fields._0.n" },
    };
    for (const Case& test : cases) {
        const DecodingError error = decodingError([&] { (void)decodeJSON<EngineEvent>(test.json); });
        EXPECT_EQ(error.kind(), test.kind) << test.json;
        EXPECT_EQ(error.pathString(), test.path) << test.json;
    }
}

TEST(EngineEvent, APayloadNamesExactlyOneCaseAndIgnoresOtherKeys)
{
    const std::string head = R"({"type":"device.disappeared","at":{"nanoseconds":1},"payload":)";
    for (const std::string& payload : { std::string(R"({})"), std::string(R"({"extra":{"_0":{}}})"),
             std::string(R"({"deviceRemoved":{"_0":{"rawValue":"a"}},"job":{"_0":{}}})") }) {
        const DecodingError error = decodingError([&] { (void)decodeJSON<EngineEvent>(head + payload + "}"); });
        EXPECT_EQ(error.kind(), DecodingError::Kind::typeMismatch) << payload;
        EXPECT_EQ(error.pathString(), "payload") << payload;
        EXPECT_EQ(error.debugDescription(), "Invalid number of keys found, expected one.") << payload;
    }

    const EngineEvent decoded = decodeJSON<EngineEvent>(
        head + R"({"deviceRemoved":{"_0":{"rawValue":"a"},"_1":true},"unrelated":{"_0":1}}})");
    EXPECT_EQ(decoded.payload, EngineEventPayload::deviceRemoved(model::DeviceID { "a" }));
}

TEST(EngineEvent, EqualityAndHashingAreMemberwise)
{
    std::map<std::string, std::string> forwards;
    forwards["a"] = "1";
    forwards["b"] = "2";
    std::map<std::string, std::string> backwards;
    backwards["b"] = "2";
    backwards["a"] = "1";
    const EngineEvent first = event(EngineEventType::runUpdated, EngineEventPayload::fields(forwards));
    const EngineEvent second = event(EngineEventType::runUpdated, EngineEventPayload::fields(backwards));
    EXPECT_EQ(first, second);
    EXPECT_EQ(std::hash<EngineEvent> {}(first), std::hash<EngineEvent> {}(second));

    EXPECT_NE(first, event(EngineEventType::runStep, EngineEventPayload::fields(forwards)));
    EXPECT_NE(first, event(EngineEventType::runUpdated, EngineEventPayload::fields(forwards), 43));
    EXPECT_NE(first, event(EngineEventType::runUpdated, EngineEventPayload::fields({ { "a", "1" } })));
    EXPECT_NE(EngineEventPayload::deviceRemoved(pixelID), EngineEventPayload::device(pixel()));
    EXPECT_EQ(
        std::hash<EngineEventType> {}(EngineEventType::jobUpdated), std::hash<std::string_view> {}("job.updated"));
}

} // namespace
} // namespace pexil::core
