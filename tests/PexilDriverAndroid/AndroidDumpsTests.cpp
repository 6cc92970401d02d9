#include "PexilADB/ADBClient.h"
#include "PexilADB/ADBError.h"
#include "PexilADB/TCPConnector.h"
#include "PexilDriverAndroid/AndroidDumps.h"
#include "PexilDriverAndroid/AndroidElements.h"
#include "support/AdbServerTesting.h"
#include "support/FakePhone.h"
#include "support/Polling.h"

#include <gtest/gtest.h>

#include <cmath>

namespace pexil::driverandroid {
namespace {

TEST(AndroidDumps, WritesFontScalesAndReadsDisplayDescriptions)
{
    EXPECT_EQ(fontScale(model::TextSize::medium), "1.0");
    EXPECT_EQ(fontScale(model::TextSize::large), "1.15");
    EXPECT_EQ(fontScale(model::TextSize::accessibilityExtraLarge), "2.0");
    std::int64_t density = 160;
    const auto display = displayFromDescription(
        adb::JSONValue::object({ { "width", 1080 }, { "height", 2400 }, { "rotation", 1 }, { "densityDpi", 420 } }),
        density);
    ASSERT_TRUE(display);
    EXPECT_EQ(density, 420);
    EXPECT_EQ(display->scale, 2.625);
    EXPECT_NEAR(display->pointSize.width, 411.43, 0.01);
    EXPECT_EQ(display->orientation, model::Orientation::landscapeLeft);
    EXPECT_EQ(displayFromDescription(
                  adb::JSONValue::object({ { "width", 1 }, { "height", 1 }, { "rotation", 6 }, { "densityDpi", 0 } }),
                  density)
                  ->orientation,
        model::Orientation::portraitUpsideDown);
    EXPECT_EQ(density, 420);
    EXPECT_FALSE(displayFromDescription(adb::JSONValue::object({ { "width", 1 }, { "rotation", 0 } }), density));
}

class DumpOnFakePhone : public testsupport::AttachedPhoneTest {};

TEST_F(DumpOnFakePhone, ATwoThousandNodeDumpMapsToTheElementTree)
{
    std::string dump = "UI hierchary dumped to: /dev/tty\n<?xml version='1.0' encoding='UTF-8' standalone='yes' ?>"
                       "<hierarchy rotation=\"0\"><node class=\"android.widget.ScrollView\" package=\"com.app\" "
                       "bounds=\"[0,0][1080,2400]\">";
    for (int i = 0; i < 1999; ++i)
        dump += "<node class=\"android.widget.TextView\" text=\"Item " + std::to_string(i) + "\" bounds=\"[0,"
            + std::to_string(i * 24) + "][1080," + std::to_string(i * 24 + 24) + "]\"/>";
    dump += "</node></hierarchy>";
    phone_.respond("uiautomator dump /dev/tty", { dump, "", 0 });
    const adb::UIHierarchy hierarchy = uiautomatorDump(*client_, phone_.serial());
    const model::UIElement tree = AndroidElements::tree(hierarchy, 1080, 2400, false);
    EXPECT_EQ(tree.flattened().size(), 2001u);
    const model::UIElement& item = tree.children.at(0).children.at(50);
    EXPECT_EQ(item.label, "Item 50");
    EXPECT_DOUBLE_EQ(item.frame.origin.y, 1200.0 / 2400);
    EXPECT_DOUBLE_EQ(item.frame.size.height, 24.0 / 2400);
    EXPECT_EQ(item.appID, std::nullopt);
    EXPECT_EQ(tree.appID, "com.app");
    EXPECT_EQ(AndroidElements::tree(hierarchy, 1080, 2400, true).children.at(0).children.size(), 100u);
}

TEST_F(DumpOnFakePhone, RetriesUnreadableDumpsFiveTimes)
{
    int calls = 0;
    phone_.setShellScript([&](const std::string& command, const std::function<std::string()>&) {
        if (command != "uiautomator dump /dev/tty")
            return testsupport::FakePhone::ShellReply { "", "", 127 };
        return testsupport::FakePhone::ShellReply {
            ++calls < 5 ? "ERROR: could not get idle state." : "<hierarchy><node/></hierarchy>", "", 0
        };
    });
    std::vector<std::chrono::milliseconds> waits;
    const auto hierarchy
        = uiautomatorDump(*client_, phone_.serial(), [&](std::chrono::milliseconds pause) { waits.push_back(pause); });
    EXPECT_EQ(hierarchy.roots.size(), 1u);
    EXPECT_EQ(waits,
        (std::vector<std::chrono::milliseconds> { std::chrono::milliseconds(300), std::chrono::milliseconds(600),
            std::chrono::milliseconds(900), std::chrono::milliseconds(1200) }));

    calls = -100;
    waits.clear();
    try {
        uiautomatorDump(*client_, phone_.serial(), [&](std::chrono::milliseconds pause) { waits.push_back(pause); });
        ADD_FAILURE() << "an unreadable dump passed";
    } catch (const adb::ADBError& error) {
        EXPECT_EQ(error.message().rfind("no <hierarchy> in the UI dump", 0), 0u);
    }
    EXPECT_EQ(waits.size(), 5u);
}

} // namespace
} // namespace pexil::driverandroid
