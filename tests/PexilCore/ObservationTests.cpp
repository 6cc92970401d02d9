#include "PexilCore/Observation.h"
#include "support/JSONTesting.h"

#include <gtest/gtest.h>

#include <string>

namespace pexil::core {
namespace {

using testsupport::expectDecodingFailure;
using testsupport::encode;

using platform::decodeJSON;
using platform::DecodingError;
using platform::JSON;
using Kind = DecodingError::Kind;

TEST(ElementDetailCoding, ReadsOnlyItsExactRawValues)
{
    ASSERT_EQ(ElementDetailRawValues.cases().size(), 3u);
    EXPECT_EQ(ElementDetailRawValues.cases()[0].first, ElementDetail::none);
    EXPECT_EQ(ElementDetailRawValues.cases()[1].first, ElementDetail::interactive);
    EXPECT_EQ(ElementDetailRawValues.cases()[2].first, ElementDetail::all);
    EXPECT_EQ(ElementDetailRawValues.fromRaw("interactive"), ElementDetail::interactive);
    EXPECT_EQ(ElementDetailRawValues.fromRaw("Interactive"), std::nullopt);
    EXPECT_EQ(ElementDetailRawValues.fromRaw(""), std::nullopt);
}

TEST(ReturnSpecCoding, NothingIsTheSingleElementsKey)
{
    EXPECT_EQ(encode(ReturnSpec::nothing()), R"({"elements":"none"})");
    EXPECT_EQ(decodeJSON<ReturnSpec>(R"({"elements":"none"})"), ReturnSpec::nothing());
}

TEST(ReturnSpecCoding, FullSpecKeepsKeyOrderAndRoundTrips)
{
    const ReturnSpec spec { driverkit::ImageFormat::jpeg, 1344, ElementDetail::interactive };
    const std::string text = R"({"screenshot":"jpeg","maxLongEdge":1344,"elements":"interactive"})";
    EXPECT_EQ(encode(spec), text);
    EXPECT_EQ(decodeJSON<ReturnSpec>(text), spec);
}

TEST(ReturnSpecCoding, RejectsMissingElementsAndUnknownRawValues)
{
    expectDecodingFailure<ReturnSpec>(R"({"screenshot":"jpeg"})", Kind::keyNotFound, "elements");
    expectDecodingFailure<ReturnSpec>(R"({"elements":"ALL"})", Kind::dataCorrupted, "elements");
    expectDecodingFailure<ReturnSpec>(R"({"screenshot":"JPEG","elements":"none"})", Kind::dataCorrupted, "screenshot");
    expectDecodingFailure<ReturnSpec>(R"({"maxLongEdge":"1344","elements":"none"})", Kind::typeMismatch, "maxLongEdge");
}

TEST(ReturnSpec, IsEmptyOnlyWithoutPictureAndElements)
{
    const struct {
        ReturnSpec spec;
        bool empty;
    } cases[] = {
        { ReturnSpec::nothing(), true },
        { ReturnSpec { std::nullopt, 800, ElementDetail::none }, true },
        { ReturnSpec { driverkit::ImageFormat::png, std::nullopt, ElementDetail::none }, false },
        { ReturnSpec { std::nullopt, std::nullopt, ElementDetail::interactive }, false },
        { ReturnSpec { std::nullopt, std::nullopt, ElementDetail::all }, false },
    };
    for (const auto& entry : cases)
        EXPECT_EQ(entry.spec.isEmpty(), entry.empty) << encode(entry.spec);
}

TEST(CompactElementCoding, WritesOptionalTextsOnlyWhenPresent)
{
    const CompactElement bare { "e3@snap_a_1", model::ElementRole::secureTextField, std::nullopt, std::nullopt,
        std::nullopt, { 236, 639 }, true };
    EXPECT_EQ(encode(bare),
        R"({"ref":"e3@snap_a_1","role":"secureTextField","center":{"x":236.0,"y":639.0},)"
        R"("enabled":true})");

    const CompactElement full { "e4@snap_a_1", model::ElementRole::switchControl, "Wi-Fi", "On", "wifi.toggle",
        { 0.2, 0.25 }, false };
    const std::string text = R"({"ref":"e4@snap_a_1","role":"switchControl","text":"Wi-Fi","value":"On",)"
                             R"("identifier":"wifi.toggle","center":{"x":0.2,"y":0.25},"enabled":false})";
    EXPECT_EQ(encode(full), text);
    EXPECT_EQ(decodeJSON<CompactElement>(text), full);

    expectDecodingFailure<CompactElement>(
        R"({"ref":"e4@snap_a_1","role":"button","center":{"x":1,"y":2}})", Kind::keyNotFound, "enabled");
    expectDecodingFailure<CompactElement>(
        R"({"ref":"e4@snap_a_1","role":"Button","center":{"x":1,"y":2},"enabled":true})", Kind::dataCorrupted, "role");
}

Observation observationWithoutPicture()
{
    Observation observation;
    observation.deviceID = model::DeviceID { "ios:5A1B" };
    observation.capturedAt = model::HostTime { 42 };
    return observation;
}

TEST(ObservationCoding, WithoutPictureOrTreeHasOnlyTheRequiredKeys)
{
    // The device id is the bare string here, not the device id's {"rawValue": ...} object.
    const std::string text = R"({"deviceID":"ios:5A1B","capturedAt":{"nanoseconds":42},"masked":false})";
    EXPECT_EQ(encode(observationWithoutPicture()), text);
    EXPECT_EQ(decodeJSON<Observation>(text), observationWithoutPicture());
}

TEST(ObservationCoding, TreeReadWithoutElementsKeepsSnapshotButNoElementsKey)
{
    Observation observation = observationWithoutPicture();
    observation.snapshotID = "snap_a_7";
    observation.treeSource = model::TreeSource::vision;
    EXPECT_EQ(encode(observation),
        R"({"deviceID":"ios:5A1B","capturedAt":{"nanoseconds":42},"snapshotID":"snap_a_7","treeSource":"vision",)"
        R"("masked":false})");

    // Elements asked for on an empty screen: the list is there, empty.
    observation.elements.emplace();
    const std::string withEmptyList = encode(observation);
    EXPECT_NE(withEmptyList.find(R"("elements":[])"), std::string::npos) << withEmptyList;
    EXPECT_EQ(decodeJSON<Observation>(withEmptyList), observation);
}

TEST(ObservationCoding, FullObservationKeepsKeyOrderAndRoundTrips)
{
    const Observation observation { model::DeviceID { "android:R58M" }, model::HostTime { 1'000'000'007 },
        "shot_Ab3dE5gH7jK9", model::Size { 1179, 2556 }, "com.example.mail", "Mail", "snap_x_3",
        std::vector<CompactElement> {
            { "e1@snap_x_3", model::ElementRole::button, "Send", std::nullopt, "send", { 236, 639 }, true } },
        model::TreeSource::accessibility, true, "the app's tree came with gaps", true };
    const std::string text
        = R"({"deviceID":"android:R58M","capturedAt":{"nanoseconds":1000000007},"screenshotID":"shot_Ab3dE5gH7jK9",)"
          R"("imageSize":{"width":1179.0,"height":2556.0},"foregroundAppID":"com.example.mail",)"
          R"("foregroundAppName":"Mail","snapshotID":"snap_x_3","elements":[{"ref":"e1@snap_x_3","role":"button",)"
          R"("text":"Send","identifier":"send","center":{"x":236.0,"y":639.0},"enabled":true}],)"
          R"("treeSource":"accessibility","masked":true,"treeNote":"the app's tree came with gaps",)"
          R"("keyboardOpen":true})";
    EXPECT_EQ(encode(observation), text);
    EXPECT_EQ(decodeJSON<Observation>(text), observation);
    EXPECT_EQ(std::hash<Observation> {}(decodeJSON<Observation>(text)), std::hash<Observation> {}(observation));
}

TEST(ObservationCoding, RejectsMissingRequiredKeysAndTheObjectDeviceForm)
{
    expectDecodingFailure<Observation>(
        R"({"deviceID":"ios:5A1B","capturedAt":{"nanoseconds":42}})", Kind::keyNotFound, "masked");
    expectDecodingFailure<Observation>(R"({"deviceID":{"rawValue":"ios:5A1B"},"capturedAt":{"nanoseconds":42},)"
                                       R"("masked":false})",
        Kind::typeMismatch, "deviceID");
    expectDecodingFailure<Observation>(
        R"({"deviceID":"ios:5A1B","capturedAt":42,"masked":false})", Kind::typeMismatch, "capturedAt");
    expectDecodingFailure<Observation>(
        R"({"deviceID":"ios:5A1B","capturedAt":{"nanoseconds":42},"masked":false,"elements":[{"ref":"e1"}]})",
        Kind::keyNotFound, "elements[0].role");
}

} // namespace
} // namespace pexil::core
