#include "PexilModel/DeviceEvent.h"

#include "PexilModel/SecretMasking.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace pexil::model {
namespace {

using platform::decodeJSON;
using platform::DecodingError;
using platform::JSON;
using Kind = DecodingError::Kind;

const std::string hidden(hiddenText);

template <class T> void expectDecodingFailure(const std::string& text, Kind kind, const std::string& path)
{
    SCOPED_TRACE(text);
    try {
        (void)decodeJSON<T>(text);
        ADD_FAILURE() << "decoding succeeded";
    } catch (const DecodingError& error) {
        EXPECT_EQ(error.kind(), kind) << error.what();
        EXPECT_EQ(error.pathString(), path) << error.what();
    }
}

ObservedNotification bannerAt(std::uint64_t nanoseconds)
{
    return ObservedNotification { std::nullopt, std::nullopt, std::nullopt, "banner", HostTime { nanoseconds } };
}

DisplayInfo portraitDisplay()
{
    return DisplayInfo { Size { 1170, 2532 }, Size { 390, 844 }, 3, Orientation::portrait, std::nullopt };
}

TEST(DeviceEvent, EqualityComparesTheCaseThenItsValues)
{
    const HostTime at { 100 };
    const HostTime later { 101 };
    Capabilities withMultiTouch;
    withMultiTouch.multiTouch = true;
    const struct {
        const char* name;
        DeviceEvent first;
        DeviceEvent second;
        bool equal;
    } cases[] = {
        { "same lock change", DeviceEvent::lockStateChanged(true, at), DeviceEvent::lockStateChanged(true, at), true },
        { "lock changes at other times", DeviceEvent::lockStateChanged(true, at),
            DeviceEvent::lockStateChanged(true, later), false },
        { "locked and unlocked", DeviceEvent::lockStateChanged(true, at), DeviceEvent::lockStateChanged(false, at),
            false },
        { "lock and sleep with the same values", DeviceEvent::lockStateChanged(true, at),
            DeviceEvent::sleepStateChanged(true, at), false },
        { "absent and empty app id", DeviceEvent::foregroundAppChanged(std::nullopt, at),
            DeviceEvent::foregroundAppChanged("", at), false },
        { "same foreground app", DeviceEvent::foregroundAppChanged("com.example", at),
            DeviceEvent::foregroundAppChanged("com.example", at), true },
        { "other capabilities", DeviceEvent::capabilitiesChanged(Capabilities {}),
            DeviceEvent::capabilitiesChanged(withMultiTouch), false },
        { "same display", DeviceEvent::displayChanged(portraitDisplay(), at),
            DeviceEvent::displayChanged(portraitDisplay(), at), true },
        { "other notification time", DeviceEvent::notificationObserved(bannerAt(1)),
            DeviceEvent::notificationObserved(bannerAt(2)), false },
        { "same disconnection",
            DeviceEvent::disconnected(
                PexilError(PexilErrorCode::deviceDisconnected, "the cable was pulled", true, std::nullopt)),
            DeviceEvent::disconnected(
                PexilError(PexilErrorCode::deviceDisconnected, "the cable was pulled", true, std::nullopt)),
            true },
        { "other disconnection reason",
            DeviceEvent::disconnected(
                PexilError(PexilErrorCode::deviceDisconnected, "the cable was pulled", true, std::nullopt)),
            DeviceEvent::disconnected(
                PexilError(PexilErrorCode::deviceDisconnected, "the cable was pulled", false, std::nullopt)),
            false },
        { "log level and message kept apart", DeviceEvent::log("warning", "x"), DeviceEvent::log("warningx", ""),
            false },
    };
    for (const auto& entry : cases) {
        EXPECT_EQ(entry.first == entry.second, entry.equal) << entry.name;
        if (entry.equal) {
            EXPECT_EQ(std::hash<DeviceEvent> {}(entry.first), std::hash<DeviceEvent> {}(entry.second)) << entry.name;
        }
    }
}

TEST(DeviceEvent, CaseAccess)
{
    const DeviceEvent event = DeviceEvent::foregroundAppChanged("com.example.mail", HostTime { 7 });
    EXPECT_TRUE(event.is<DeviceEvent::ForegroundAppChanged>());
    EXPECT_EQ(event.getIf<DeviceEvent::LockStateChanged>(), nullptr);
    ASSERT_NE(event.getIf<DeviceEvent::ForegroundAppChanged>(), nullptr);
    EXPECT_EQ(event.getIf<DeviceEvent::ForegroundAppChanged>()->appID, "com.example.mail");
    EXPECT_EQ(event.getIf<DeviceEvent::ForegroundAppChanged>()->at, HostTime { 7 });
}

TEST(ObservedNotification, CodesOptionalKeysOnlyWhenPresent)
{
    EXPECT_EQ(JSON(bannerAt(5)).dump(), R"({"surface":"banner","observedAt":{"nanoseconds":5}})");
    EXPECT_EQ(decodeJSON<ObservedNotification>(R"({"surface":"banner","observedAt":{"nanoseconds":5},"title":null})"),
        bannerAt(5));

    const ObservedNotification full { "com.example.chat", "Ada", "See you at 5", "lockScreen", HostTime { 42 } };
    const std::string text = JSON(full).dump();
    EXPECT_EQ(text,
        R"({"appID":"com.example.chat","title":"Ada","body":"See you at 5","surface":"lockScreen",)"
        R"("observedAt":{"nanoseconds":42}})");
    EXPECT_EQ(decodeJSON<ObservedNotification>(text), full);

    expectDecodingFailure<ObservedNotification>(R"({"observedAt":{"nanoseconds":5}})", Kind::keyNotFound, "surface");
    expectDecodingFailure<ObservedNotification>(R"({"surface":"banner"})", Kind::keyNotFound, "observedAt");
    expectDecodingFailure<ObservedNotification>(
        R"({"surface":"banner","observedAt":5})", Kind::typeMismatch, "observedAt");
}

TEST(SystemAlert, CodesBothKeys)
{
    const SystemAlert alert { "Allow “Maps” to use your location?", { "Allow Once", "Don’t Allow" } };
    const std::string text = JSON(alert).dump();
    EXPECT_EQ(text, R"({"text":"Allow “Maps” to use your location?","buttons":["Allow Once","Don’t Allow"]})");
    EXPECT_EQ(decodeJSON<SystemAlert>(text), alert);
    EXPECT_EQ(JSON(SystemAlert { "Done", {} }).dump(), R"({"text":"Done","buttons":[]})");
    expectDecodingFailure<SystemAlert>(R"({"text":"Done"})", Kind::keyNotFound, "buttons");
    expectDecodingFailure<SystemAlert>(R"({"buttons":[]})", Kind::keyNotFound, "text");
    expectDecodingFailure<SystemAlert>(R"({"text":"Done","buttons":["OK",1]})", Kind::typeMismatch, "buttons[1]");
}

TEST(SystemAlert, MasksLineByLine)
{
    const struct {
        const char* name;
        std::string text;
        std::string masked;
    } cases[] = {
        { "a line showing part of a secret", "Enter the code\nCode: ••••12\nThank you",
            "Enter the code\n" + hidden + "\nThank you" },
        { "a final empty line stays", "Saved\nabc•••\n", "Saved\n" + hidden + "\n" },
        { "empty lines stay", "\n\n", "\n\n" },
        { "a card number within a line", "Card\nCharge 4111 1111 1111 1111 now?", "Card\nCharge " + hidden + " now?" },
        { "dots alone show nothing", "Passcode\n••••", "Passcode\n••••" },
        { "empty text", "", "" },
    };
    for (const auto& entry : cases) {
        const SystemAlert masked = SystemAlert { entry.text, {} }.maskingSecrets();
        EXPECT_EQ(masked.text, entry.masked) << entry.name;
        EXPECT_TRUE(masked.buttons.empty()) << entry.name;
    }
}

TEST(SystemAlert, MasksEachButtonTitleInOrder)
{
    const SystemAlert alert { "Pay?", { "Pay with 4111 1111 1111 1111", "Use 4111 1111 1111 1112", "Cancel" } };
    const SystemAlert masked = alert.maskingSecrets();
    EXPECT_EQ(masked.text, "Pay?");
    EXPECT_EQ(masked.buttons, (std::vector<std::string> { "Pay with " + hidden, "Use 4111 1111 1111 1112", "Cancel" }));
    EXPECT_EQ(alert.buttons[0], "Pay with 4111 1111 1111 1111") << "the receiver is left unchanged";
}

} // namespace
} // namespace pexil::model
