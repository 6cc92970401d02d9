#include "PexilModel/DeviceIdentity.h"
#include "support/JSONTesting.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <unordered_set>

namespace pexil::model {
namespace {

using testsupport::decodingError;

using platform::decodeJSON;
using platform::DecodingError;
using platform::JSON;
using Kind = DecodingError::Kind;

const DeviceDescriptor pixel { DeviceID { "android:emulator-5554" }, Platform::android, DeviceKind::emulator,
    DriverKind::androidEmulator, "Pixel 8", "sdk_gphone64", "14", { Transport::local },
    { "android", "emulator", "api-34" } };

TEST(DeviceID, CodesAsAnObjectWithRawValue)
{
    EXPECT_EQ(JSON(DeviceID { "ios:ABC" }).dump(), R"({"rawValue":"ios:ABC"})");
    EXPECT_EQ(decodeJSON<DeviceID>(R"({"rawValue":"ios:ABC","other":1})"), DeviceID { "ios:ABC" });
    EXPECT_EQ(decodingError([] { (void)decodeJSON<DeviceID>("\"ios:ABC\""); }).kind(), Kind::typeMismatch);
    EXPECT_EQ(decodingError([] { (void)decodeJSON<DeviceID>("{}"); }).kind(), Kind::keyNotFound);
}

TEST(DeviceID, EqualityOrderingAndHashAgreeUnderCanonicalEquivalence)
{
    const DeviceID decomposed { "ios:Cafe\xCC\x81" }; // e + combining acute accent
    const DeviceID precomposed { "ios:Caf\xC3\xA9" }; // é
    EXPECT_EQ(decomposed, precomposed);
    EXPECT_EQ(std::hash<DeviceID> {}(decomposed), std::hash<DeviceID> {}(precomposed));
    EXPECT_TRUE(std::is_eq(decomposed <=> precomposed));

    // As map keys, the two spellings find the same device.
    std::map<DeviceID, int> byID { { decomposed, 1 } };
    EXPECT_EQ(byID.count(precomposed), 1u);
    std::unordered_set<DeviceID> set { decomposed };
    EXPECT_EQ(set.count(precomposed), 1u);

    EXPECT_NE(DeviceID { "ios:abc" }, DeviceID { "ios:ABC" });
    EXPECT_NE(DeviceID { "IOS:abc" }, DeviceID { "ios:abc" });
    EXPECT_EQ(DeviceID {}, DeviceID { "" });
    EXPECT_NE(DeviceID {}, DeviceID { " " });
    EXPECT_LT(DeviceID { "android:z" }, DeviceID { "ios:a" });
    // Ordered by the canonical form: a decomposed é sorts after z, as the precomposed one does.
    EXPECT_LT(DeviceID { "ios:z" }, DeviceID { "ios:e\xCC\x81" });
    EXPECT_EQ(DeviceID { "ios:x" }.description(), "ios:x");
}

TEST(DeviceID, TakingApart)
{
    EXPECT_EQ(iosUDID(DeviceID { "ios:0000-AB" }), "0000-AB");
    EXPECT_EQ(iosUDID(DeviceID { "ios:" }), std::nullopt);
    EXPECT_EQ(iosUDID(DeviceID { "IOS:0000" }), std::nullopt);
    EXPECT_EQ(iosUDID(DeviceID { "android:0000" }), std::nullopt);

    EXPECT_EQ(platformOf(DeviceID { "android:serial" }), Platform::android);
    EXPECT_EQ(platformOf(DeviceID { "ios:udid" }), Platform::ios);
    EXPECT_EQ(platformOf(DeviceID { "Android:serial" }), Platform::ios);
    EXPECT_EQ(platformOf(DeviceID { "serial" }), Platform::ios);
}

TEST(RemoteDeviceID, SplitsAtFirstColonThenFirstSlash)
{
    const auto parsed = RemoteDeviceID::parse(DeviceID { "android:mac-1/avd-Pixel/x" });
    ASSERT_TRUE(parsed);
    EXPECT_EQ(*parsed, (RemoteDeviceID { "android", "mac-1", "avd-Pixel/x" }));
    EXPECT_EQ(parsed->localID(), DeviceID { "android:avd-Pixel/x" });
    EXPECT_EQ(parsed->id(), DeviceID { "android:mac-1/avd-Pixel/x" });

    for (const std::string_view text : { "ios:UDID", "ios:/UDID", "ios:mac/", "nocolon/x", "" })
        EXPECT_EQ(RemoteDeviceID::parse(DeviceID { std::string(text) }), std::nullopt) << text;
}

TEST(RemoteDeviceID, NamesAPhoneOfAnotherMac)
{
    EXPECT_EQ(RemoteDeviceID::forPhone(DeviceID { "ios:UDID" }, "mac-1", Platform::android).id(),
        DeviceID { "ios:mac-1/UDID" });
    // Without a platform word the listing's platform is used and the whole ID is the native id.
    EXPECT_EQ(
        RemoteDeviceID::forPhone(DeviceID { "UDID" }, "mac-1", Platform::ios).id(), DeviceID { "ios:mac-1/UDID" });
    EXPECT_EQ(RemoteDeviceID::forPhone(DeviceID { ":x" }, "m", Platform::android).id(), DeviceID { "android:m/:x" });

    const auto roundTrip
        = RemoteDeviceID::parse(RemoteDeviceID::forPhone(DeviceID { "ios:U" }, "m", Platform::ios).id());
    ASSERT_TRUE(roundTrip);
    EXPECT_EQ(roundTrip->localID(), DeviceID { "ios:U" });
}

TEST(DeviceDescriptor, CodesEveryFieldAndLeavesOutAbsentOptionals)
{
    EXPECT_EQ(JSON(pixel).dump(),
        R"({"id":{"rawValue":"android:emulator-5554"},"platform":"android","kind":"emulator",)"
        R"("driver":"android.emulator","name":"Pixel 8","model":"sdk_gphone64","osVersion":"14",)"
        R"("transports":["local"],"labels":["android","emulator","api-34"]})");
    EXPECT_EQ(decodeJSON<DeviceDescriptor>(JSON(pixel).dump()), pixel);

    const DeviceDescriptor bare { DeviceID { "ios:U" }, Platform::ios, DeviceKind::physical, DriverKind::iosZeroSetup,
        "Phone", std::nullopt, std::nullopt, {}, {} };
    EXPECT_EQ(JSON(bare).dump(),
        R"({"id":{"rawValue":"ios:U"},"platform":"ios","kind":"physical","driver":"ios.zero-setup",)"
        R"("name":"Phone","transports":[],"labels":[]})");
    EXPECT_EQ(decodeJSON<DeviceDescriptor>(
                  R"({"id":{"rawValue":"ios:U"},"platform":"ios","kind":"physical","driver":"ios.zero-setup",)"
                  R"("name":"Phone","model":null,"osVersion":null,"transports":[],"labels":[]})"),
        bare);
}

TEST(DeviceDescriptor, DecodingFailuresNameKindAndPath)
{
    struct Case {
        std::string_view pointer;
        std::optional<std::string_view> replacement; ///< nullopt removes the member
        Kind kind;
        std::string_view path;
    };
    const Case cases[] = {
        { "/transports", std::nullopt, Kind::keyNotFound, "transports" },
        { "/labels", std::nullopt, Kind::keyNotFound, "labels" },
        { "/name", std::nullopt, Kind::keyNotFound, "name" },
        { "/id", R"("android:emulator-5554")", Kind::typeMismatch, "id" },
        { "/id/rawValue", std::nullopt, Kind::keyNotFound, "id.rawValue" },
        { "/platform", R"("Android")", Kind::dataCorrupted, "platform" },
        { "/kind", R"("device")", Kind::dataCorrupted, "kind" },
        { "/driver", R"("androidEmulator")", Kind::dataCorrupted, "driver" },
        { "/transports/0", R"("USB")", Kind::dataCorrupted, "transports[0]" },
        { "/model", "1", Kind::typeMismatch, "model" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.pointer));
        JSON json = JSON(pixel);
        const JSON::json_pointer pointer { std::string(c.pointer) };
        if (c.replacement)
            json[pointer] = JSON::parse(*c.replacement);
        else
            json[pointer.parent_pointer()].erase(pointer.back());
        const DecodingError error = decodingError([&] { (void)platform::JSONReader(json).as<DeviceDescriptor>(); });
        EXPECT_EQ(error.kind(), c.kind);
        EXPECT_EQ(error.pathString(), c.path);
    }
}

TEST(DeviceDescriptor, EqualityAndHashCompareListsInOrder)
{
    DeviceDescriptor swapped = pixel;
    std::swap(swapped.labels[0], swapped.labels[1]);
    EXPECT_NE(swapped, pixel);
    DeviceDescriptor copy = pixel;
    EXPECT_EQ(std::hash<DeviceDescriptor> {}(copy), std::hash<DeviceDescriptor> {}(pixel));
    copy.osVersion.reset();
    EXPECT_NE(copy, pixel);
}

TEST(DeviceEnumerations, RawValuesAreExact)
{
    EXPECT_EQ(DriverKindRawValues.fromRaw("android.emulator"), DriverKind::androidEmulator);
    EXPECT_EQ(DriverKindRawValues.fromRaw("androidEmulator"), std::nullopt);
    EXPECT_EQ(rawValue(DriverKind::iosZeroSetup), "ios.zero-setup");
    EXPECT_EQ(rawValue(NotInUse::new_), "new");
    EXPECT_EQ(NotInUseRawValues.fromRaw("new_"), std::nullopt);
    EXPECT_EQ(decodeJSON<UseAnswer>("\"dontUse\""), UseAnswer::dontUse);
    EXPECT_EQ(decodingError([] { (void)decodeJSON<Transport>("\"Wifi\""); }).kind(), Kind::dataCorrupted);
}

TEST(NotInUse, MarkAtPlugInAndFromAnswers)
{
    for (const DeviceKind kind : { DeviceKind::simulator, DeviceKind::emulator, DeviceKind::remote })
        for (const std::optional<bool> kept : { std::optional<bool>(), std::optional(true), std::optional(false) })
            EXPECT_EQ(notInUseAtPlugIn(kept, kind), std::nullopt) << rawValue(kind);

    EXPECT_EQ(notInUseAtPlugIn(std::nullopt, DeviceKind::physical), NotInUse::new_);
    EXPECT_EQ(notInUseAtPlugIn(true, DeviceKind::physical), std::nullopt);
    EXPECT_EQ(notInUseAtPlugIn(false, DeviceKind::physical), NotInUse::off);

    EXPECT_EQ(notInUse(UseAnswer::dontUse), NotInUse::off);
    EXPECT_EQ(notInUse(UseAnswer::use), std::nullopt);
    EXPECT_TRUE(kept(UseAnswer::use));
    EXPECT_FALSE(kept(UseAnswer::dontUse));
}

} // namespace
} // namespace pexil::model
