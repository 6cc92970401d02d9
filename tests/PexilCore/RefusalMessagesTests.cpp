#include "PexilCore/RefusalMessages.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace pexil::core {
namespace {

using model::Action;
using model::PexilError;
using model::PexilErrorCode;

const std::string summary = "tap the \u201CPay\u201D button on iPhone";

ApprovalRequest request()
{
    ApprovalRequest result;
    result.id = "apr_1";
    result.actor = Actor {};
    result.summary = summary;
    result.reason = "payments need a yes";
    result.expiresAt = platform::Date::fromTimeIntervalSinceReferenceDate(1000);
    return result;
}

PexilError thrownBy(const std::function<void()>& body)
{
    try {
        body();
    } catch (const PexilError& error) {
        return error;
    }
    ADD_FAILURE() << "nothing was thrown";
    return {};
}

TEST(RefusalMessages, DeclinedOrExpiredByTheRequestsExpiry)
{
    const std::string declined = "the person did not approve \u201C" + summary + "\u201D";
    const std::string expired = "nobody answered \u201C" + summary + "\u201D before the approval expired";
    const std::map<std::string, std::string> declinedDetails { { "approvalId", "apr_1" }, { "summary", summary } };
    const std::map<std::string, std::string> expiredDetails { { "approvalId", "apr_1" }, { "expired", "true" } };
    const struct {
        double now;
        std::string message;
        std::map<std::string, std::string> details;
    } cases[] = {
        { 940, declined, declinedDetails },
        { 998.9, declined, declinedDetails },
        { 999, expired, expiredDetails },
        { 999.5, expired, expiredDetails },
        { 1060, expired, expiredDetails },
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.now);
        const PexilError error = RefusalMessages::refusal(
            request(), summary, platform::Date::fromTimeIntervalSinceReferenceDate(entry.now));
        EXPECT_EQ(error, PexilError(PexilErrorCode::approvalDenied, entry.message, false, std::nullopt, entry.details));
    }
}

TEST(RefusalMessages, CapabilityCheck)
{
    model::Capabilities capabilities;
    capabilities.actions = { model::ActionKind::tap, model::ActionKind::multiTouch, model::ActionKind::openSurface,
        model::ActionKind::pressButton };
    capabilities.surfaces = { model::SystemSurface::notificationCenter };
    capabilities.buttons = { model::HardwareButton::volumeDown };
    capabilities.multiTouch = false;
    const auto point = model::Target::point({ 0.5, 0.5 }, model::CoordinateSpace::normalized());

    const struct {
        const char* name;
        Action action;
        std::optional<std::string> refusal;
    } cases[] = {
        { "single tap", Action::tap(point, 1), std::nullopt },
        { "double tap", Action::tap(point, 2), "doubleTap is not supported on this device" },
        { "triple tap", Action::tap(point, 3), "tripleTap is not supported on this device" },
        { "gesture without the flag", Action::gesture({ model::GesturePath {} }),
            "multi-touch is not supported on this device" },
        { "surface missing", Action::open(model::SystemSurface::controlCenter),
            "controlCenter is not supported on this device" },
        { "surface present", Action::open(model::SystemSurface::notificationCenter), std::nullopt },
        { "button missing", Action::pressButton(model::HardwareButton::home, std::nullopt),
            "the home button is not supported on this device" },
        { "button present", Action::pressButton(model::HardwareButton::volumeDown, 300), std::nullopt },
        { "kind missing", Action::rotate(model::Orientation::landscapeLeft), "rotate is not supported on this device" },
        { "typing is never refused", Action::typeText("abc", std::nullopt, false, false), std::nullopt },
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.name);
        if (!entry.refusal) {
            EXPECT_NO_THROW(RefusalMessages::checkSupported(entry.action, capabilities));
            continue;
        }
        EXPECT_EQ(thrownBy([&] { RefusalMessages::checkSupported(entry.action, capabilities); }),
            PexilError(PexilErrorCode::capabilityUnsupported, *entry.refusal, false, std::nullopt, {}));
    }

    // Without the kind, a gesture fails on the kind before the flag is looked at.
    capabilities.actions.erase(model::ActionKind::multiTouch);
    capabilities.multiTouch = true;
    EXPECT_EQ(thrownBy([&] { RefusalMessages::checkSupported(Action::gesture({}), capabilities); }).message,
        "multiTouch is not supported on this device");
    EXPECT_NO_THROW(
        RefusalMessages::checkSupported(Action::typeText("abc", std::nullopt, false, false), model::Capabilities {}));
}

/// Records what the approval wait asked of its collaborators.
struct WaitProbe {
    std::optional<bool> answer;
    bool stopped = false;
    std::vector<std::chrono::milliseconds> limits;
    int stopChecks = 0;

    void run(std::int64_t waitMs)
    {
        RefusalMessages::awaitApproval(
            request(), summary, waitMs, 300000,
            [this](std::chrono::milliseconds limit) {
                limits.push_back(limit);
                return answer;
            },
            [this] {
                ++stopChecks;
                if (stopped)
                    throw PexilError(PexilErrorCode::stopped, "stop-everything is on", false, std::nullopt, {});
            },
            [] { return platform::Date::fromTimeIntervalSinceReferenceDate(500); });
    }
};

TEST(RefusalMessages, ApprovalWait)
{
    const PexilError needed(PexilErrorCode::approvalRequired, "\u201C" + summary + "\u201D needs the person's approval",
        true, std::nullopt, { { "approvalId", "apr_1" }, { "reason", "payments need a yes" } });

    for (const std::int64_t waitMs : { 0, -20 }) {
        SCOPED_TRACE(waitMs);
        WaitProbe probe { .answer = true };
        EXPECT_EQ(thrownBy([&] { probe.run(waitMs); }), needed);
        EXPECT_TRUE(probe.limits.empty());
    }

    WaitProbe timedOut { .answer = std::nullopt };
    EXPECT_EQ(thrownBy([&] { timedOut.run(900000); }), needed);
    EXPECT_EQ(timedOut.limits, (std::vector { std::chrono::milliseconds(300000) }));

    WaitProbe approved { .answer = true };
    EXPECT_NO_THROW(approved.run(1500));
    EXPECT_EQ(approved.limits, (std::vector { std::chrono::milliseconds(1500) }));
    EXPECT_EQ(approved.stopChecks, 0);

    WaitProbe declined { .answer = false };
    EXPECT_EQ(thrownBy([&] { declined.run(1500); }),
        RefusalMessages::refusal(request(), summary, platform::Date::fromTimeIntervalSinceReferenceDate(500)));
    EXPECT_EQ(declined.stopChecks, 1);

    WaitProbe declinedWhileStopped { .answer = false, .stopped = true };
    EXPECT_EQ(thrownBy([&] { declinedWhileStopped.run(1500); }).code, PexilErrorCode::stopped);

    EXPECT_EQ(RefusalMessages::approvalWaitMs(-1, 300000), 0);
    EXPECT_EQ(RefusalMessages::approvalWaitMs(42, 300000), 42);
    EXPECT_EQ(RefusalMessages::approvalWaitMs(400000, 300000), 300000);
}

} // namespace
} // namespace pexil::core
