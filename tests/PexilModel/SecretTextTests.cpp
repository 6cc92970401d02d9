#include "PexilModel/SecretText.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <span>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

namespace pexil::model {
namespace {

std::string readBack(const SecretText& secret)
{
    return secret.withString([](const std::string& text) { return text; });
}

TEST(SecretText, WithStringPassesTheTextAndReturnsTheBodysResult)
{
    const SecretText secret("hunter2");
    std::string seen;
    const auto length = secret.withString([&](const std::string& text) {
        seen = text;
        return text.size();
    });
    EXPECT_EQ(seen, "hunter2");
    EXPECT_EQ(length, 7u);
}

template <class Body>
concept Readable = requires(const SecretText& secret, Body body)
{
    secret.withString(body);
};

TEST(SecretText, BodiesThatWouldHandOutTheWipedCopyDoNotCompile)
{
    const auto owned = [](const std::string& text) { return std::string(text); };
    const auto counted = [](const std::string& text) { return text.size(); };
    const auto viewed = [](const std::string& text) { return std::string_view(text); };
    const auto referenced = [](const std::string& text) -> const std::string& { return text; };
    const auto pointed = [](const std::string& text) { return text.c_str(); };
    const auto spanned = [](const std::string& text) { return std::span<const char>(text.data(), text.size()); };
    static_assert(Readable<decltype(owned)> && Readable<decltype(counted)>);
    static_assert(!Readable<decltype(viewed)>);
    static_assert(!Readable<decltype(referenced)>);
    static_assert(!Readable<decltype(pointed)>);
    static_assert(!Readable<decltype(spanned)>);
    const SecretText secret("hunter2");
    EXPECT_EQ(secret.withString(counted), 7u);
}

TEST(SecretText, KeepsTextOutsideASCIIAndTheEmptyText)
{
    for (const std::string text : { "päss wörd ✓ 🔑", "" }) {
        const SecretText secret(text);
        EXPECT_EQ(readBack(secret), text);
    }
}

TEST(SecretText, IllFormedUTF8ComesBackAsReplacementCharacter)
{
    const SecretText secret(std::string_view("ab\xFF"
                                             "c"));
    EXPECT_EQ(readBack(secret),
        "ab\xEF\xBF\xBD"
        "c");
}

TEST(SecretText, WipeLeavesTheEmptyTextAndCanBeRepeated)
{
    SecretText secret("123456");
    secret.wipe();
    EXPECT_EQ(readBack(secret), "");
    secret.wipe();
    EXPECT_EQ(readBack(secret), "");
}

TEST(SecretText, ErrorOfTheBodyPassesThroughAndReleasesTheLock)
{
    SecretText secret("otp-0042");
    EXPECT_THROW(secret.withString([](const std::string&) -> int { throw std::runtime_error("typing failed"); }),
        std::runtime_error);
    // A lock left held would hang here (the test's time-out would catch it).
    EXPECT_EQ(readBack(secret), "otp-0042");
    secret.wipe();
    EXPECT_EQ(readBack(secret), "");
}

TEST(SecretText, WipeFromAnotherThreadWaitsForTheBodyToFinish)
{
    const auto secret = std::make_shared<SecretText>("passcode");
    std::promise<void> bodyStarted;
    std::promise<void> wipeCalled;
    bool bodyFinished = false;

    std::thread wiper([&] {
        bodyStarted.get_future().wait();
        wipeCalled.set_value();
        secret->wipe();
        // The lock makes the body's write visible here, and the wipe could only run after it.
        EXPECT_TRUE(bodyFinished);
    });
    const std::string seen = secret->withString([&](const std::string& text) {
        bodyStarted.set_value();
        wipeCalled.get_future().wait();
        const std::string copy = text; // still the secret although a wipe was asked for
        bodyFinished = true;
        return copy;
    });
    wiper.join();
    EXPECT_EQ(seen, "passcode");
    EXPECT_EQ(readBack(*secret), "");
}

TEST(SecretText, DescriptionIsOnlyTheTypeName)
{
    const SecretText secret("correct horse battery staple");
    std::ostringstream line;
    line << "typing " << secret;
    EXPECT_EQ(line.str(), "typing SecretText");
}

} // namespace
} // namespace pexil::model
