#include "PexilCore/Lease.h"
#include "support/JSONTesting.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace pexil::core {
namespace {

using testsupport::decodingError;

using platform::decodeJSON;
using platform::DecodingError;
using platform::JSON;

const Lease sampleLease {
    "lease_AbC123xyz789",
    "dl_0123456789abcdefghijABCDEFGHIJkl",
    { model::DeviceID { "ios:SIM-2" }, model::DeviceID { "android:R58M" } },
    Actor { ActorKind::scenarioRun, "run_7", "Checkout flow", { Scope::devicesControl }, "strict", false },
    platform::Date::fromTimeIntervalSinceReferenceDate(1000),
    platform::Date::fromTimeIntervalSinceReferenceDate(1600),
    false,
};

constexpr std::string_view sampleLeaseText
    = R"({"id":"lease_AbC123xyz789","token":"dl_0123456789abcdefghijABCDEFGHIJkl",)"
      R"("deviceIDs":[{"rawValue":"ios:SIM-2"},{"rawValue":"android:R58M"}],)"
      R"("holder":{"kind":"scenarioRun","id":"run_7","displayName":"Checkout flow","scopes":["devices:control"],)"
      R"("policyProfile":"strict","viaRelay":false},"acquiredAt":1000.0,"expiresAt":1600.0,"implicit":false})";

TEST(Lease, CodesAllSevenKeysAndRequiresEach)
{
    EXPECT_EQ(JSON(sampleLease).dump(), sampleLeaseText);
    EXPECT_EQ(decodeJSON<Lease>(sampleLeaseText), sampleLease);

    const JSON json = JSON::parse(sampleLeaseText);
    for (const std::string key : { "id", "token", "deviceIDs", "holder", "acquiredAt", "expiresAt", "implicit" }) {
        JSON missing = json;
        missing.erase(key);
        const DecodingError error = decodingError([&] { (void)decodeJSON<Lease>(missing.dump()); });
        EXPECT_EQ(error.kind(), DecodingError::Kind::keyNotFound) << key;
        EXPECT_EQ(error.pathString(), key);
    }
    JSON badHolder = json;
    badHolder["holder"].erase("viaRelay");
    EXPECT_EQ(decodingError([&] { (void)decodeJSON<Lease>(badHolder.dump()); }).pathString(), "holder.viaRelay");
}

TEST(Lease, EqualityCoversTheWholeHolderAndDeviceOrder)
{
    Lease renamedHolder = sampleLease;
    renamedHolder.holder.displayName = "Checkout";
    EXPECT_TRUE(renamedHolder.holder.isSameHolder(sampleLease.holder));
    EXPECT_NE(renamedHolder, sampleLease);

    Lease reordered = sampleLease;
    std::swap(reordered.deviceIDs[0], reordered.deviceIDs[1]);
    EXPECT_NE(reordered, sampleLease);

    EXPECT_EQ(std::hash<Lease> {}(decodeJSON<Lease>(sampleLeaseText)), std::hash<Lease> {}(sampleLease));
}

TEST(LeaseRequest, EveryFieldIsOptional)
{
    EXPECT_EQ(decodeJSON<LeaseRequest>("{}"), LeaseRequest {});
    EXPECT_EQ(JSON(LeaseRequest {}).dump(), "{}");
    EXPECT_EQ(decodeJSON<LeaseRequest>(R"({"deviceIDs":null,"selector":null,"extra":true})"), LeaseRequest {});

    const LeaseRequest byIDs { std::vector { model::DeviceID { "ios:SIM-2" } }, std::nullopt, 60, -5, "checkout" };
    constexpr std::string_view byIDsText
        = R"({"deviceIDs":[{"rawValue":"ios:SIM-2"}],"ttlSeconds":60,"waitMs":-5,"task":"checkout"})";
    EXPECT_EQ(JSON(byIDs).dump(), byIDsText);
    EXPECT_EQ(decodeJSON<LeaseRequest>(byIDsText), byIDs);

    // Decoding never judges the content: both ways of naming devices at once still read.
    const LeaseRequest both { std::vector<model::DeviceID> {},
        DeviceSelector { model::Platform::android, std::nullopt, {}, 2 } };
    EXPECT_EQ(JSON(both).dump(), R"({"deviceIDs":[],"selector":{"platform":"android","labels":[],"count":2}})");
    EXPECT_EQ(decodeJSON<LeaseRequest>(JSON(both).dump()), both);

    const DecodingError error = decodingError([] { (void)decodeJSON<LeaseRequest>(R"({"selector":{"labels":[]}})"); });
    EXPECT_EQ(error.kind(), DecodingError::Kind::keyNotFound);
    EXPECT_EQ(error.pathString(), "selector.count");
    EXPECT_EQ(decodingError([] { (void)decodeJSON<LeaseRequest>(R"({"ttlSeconds":"60"})"); }).kind(),
        DecodingError::Kind::typeMismatch);
}

} // namespace
} // namespace pexil::core
