#include "PexilDriverKit/LockedPhoneUnlocker.h"

#include <gtest/gtest.h>

#include <optional>

namespace pexil::driverkit {
namespace {

const model::DeviceID phone { "ios:00008110-001A" };

class UnlockOnly : public LockedPhoneUnlocker {
public:
    PasscodeUnlockOutcome unlock(const model::DeviceID&) override { return PasscodeUnlockOutcome::typed(); }
};

model::PexilError error(std::string message)
{
    return model::PexilError(model::PexilErrorCode::actionFailed, std::move(message), false, std::nullopt);
}

TEST(LockedPhoneUnlocker, DefaultsSayNotConfiguredWithoutLooking)
{
    UnlockOnly unlocker;
    EXPECT_FALSE(unlocker.canUnlock(phone));
    int pictures = 0;
    const LockedPhoneUnlocker::Picture picture = [&](bool) -> std::optional<platform::Bytes> {
        ++pictures;
        return platform::Bytes { 0x89 };
    };
    EXPECT_EQ(unlocker.answerPasscodeBox(phone, picture), PasscodeBoxOutcome::notConfigured());
    EXPECT_EQ(pictures, 0);
    EXPECT_NO_THROW(unlocker.passcodeDidNotWork(phone));
    EXPECT_EQ(unlocker.unlock(phone), PasscodeUnlockOutcome::typed());
}

TEST(PasscodeOutcomes, FailedOutcomesAreEqualOnlyWithEqualErrors)
{
    EXPECT_EQ(
        PasscodeUnlockOutcome::failed(error("keyboard gone")), PasscodeUnlockOutcome::failed(error("keyboard gone")));
    EXPECT_NE(
        PasscodeUnlockOutcome::failed(error("keyboard gone")), PasscodeUnlockOutcome::failed(error("wrong code")));
    EXPECT_NE(PasscodeUnlockOutcome::failed(error("keyboard gone")), PasscodeUnlockOutcome::notConfigured());

    EXPECT_EQ(PasscodeBoxOutcome::failed(error("keyboard gone")), PasscodeBoxOutcome::failed(error("keyboard gone")));
    EXPECT_NE(PasscodeBoxOutcome::failed(error("keyboard gone")), PasscodeBoxOutcome::failed(error("wrong code")));
}

TEST(PasscodeOutcomes, CasesWithoutPayloadDiffer)
{
    const PasscodeBoxOutcome cases[] = { PasscodeBoxOutcome::notShown(), PasscodeBoxOutcome::notConfigured(),
        PasscodeBoxOutcome::answered(), PasscodeBoxOutcome::refused() };
    for (std::size_t i = 0; i < std::size(cases); ++i)
        for (std::size_t j = 0; j < std::size(cases); ++j)
            EXPECT_EQ(cases[i] == cases[j], i == j) << i << " " << j;
    EXPECT_NE(PasscodeUnlockOutcome::typed(), PasscodeUnlockOutcome::notConfigured());
}

} // namespace
} // namespace pexil::driverkit
