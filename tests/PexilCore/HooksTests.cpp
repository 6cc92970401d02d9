#include "PexilCore/Hooks.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace pexil::core {
namespace {

driverkit::Screenshot picture()
{
    return driverkit::Screenshot { .id = "shot_abcdefghijkl",
        .capturedAt = model::HostTime { 42 },
        .format = driverkit::ImageFormat::png,
        .imageSize = model::Size { 3, 2 },
        .data = platform::Bytes { 1, 2, 3 } };
}

TEST(NoRedaction, HandsThePictureBackUnmaskedWhateverTheTree)
{
    NoRedaction redactor;
    EXPECT_FALSE(redactor.needsElementTree());
    model::UIElement root { .id = "root", .role = model::ElementRole::secureTextField, .value = "hunter2" };
    const model::ElementSnapshot snapshot(
        "snap_a_1", model::HostTime { 1 }, model::TreeSource::accessibility, {}, std::nullopt, root);
    for (const auto& tree : { std::optional<model::ElementSnapshot> {}, std::optional(snapshot) }) {
        const RedactionResult result = redactor.redact(picture(), tree, model::DeviceID { "ios:ABC" });
        EXPECT_EQ(result.screenshot, picture());
        EXPECT_FALSE(result.masked);
    }
}

// A broker that answers but does not list.
class HandingOverBroker : public CredentialBroker {
public:
    CredentialDecision secret(const CredentialRequest&) override { return CredentialDecision::awaitingPerson(); }
};

TEST(CredentialBroker, ListingDefaultsToEmpty)
{
    HandingOverBroker broker;
    EXPECT_TRUE(broker.listing().empty());
    const CredentialRequest request { .actor = Actor::person("person", "Me"),
        .deviceID = model::DeviceID { "ios:ABC" },
        .site = "bank",
        .field = CredentialField::password,
        .foregroundAppConfidence = 1 };
    EXPECT_TRUE(broker.secret(request).is<CredentialDecision::AwaitingPerson>());
}

} // namespace
} // namespace pexil::core
