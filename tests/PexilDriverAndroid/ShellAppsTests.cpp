#include "PexilADB/ADBClient.h"
#include "PexilADB/TCPConnector.h"
#include "PexilDriverAndroid/ShellApps.h"
#include "PexilModel/PexilError.h"
#include "support/AdbServerTesting.h"
#include "support/FakePhone.h"
#include "support/Polling.h"
#include "support/TempDirectory.h"

#include <gtest/gtest.h>

#include <fstream>

namespace pexil::driverandroid {
namespace {

class ShellAppsOnFakePhone : public testsupport::AttachedPhoneTest {
protected:
    template <typename F> model::PexilError refusal(F&& call)
    {
        try {
            call();
        } catch (const model::PexilError& error) {
            return error;
        }
        ADD_FAILURE() << "no refusal";
        return {};
    }
};

TEST_F(ShellAppsOnFakePhone, LaunchesWithArgumentsAsExtras)
{
    phone_.respondToPrefix("cmd package resolve-activity", { "priority=0 preferredOrder=0\ncom.app/.Main\n", "", 0 });
    phone_.respondToPrefix("am start", { "Starting: Intent { cmp=com.app/.Main }\nStatus: ok\n", "", 0 });
    ShellApps::launch(*client_, phone_.serial(), "com.app", { "a b", "c" });
    ShellApps::launch(*client_, phone_.serial(), "com.app", {});
    const std::vector<std::string> commands = phone_.commands();
    ASSERT_EQ(commands.size(), 4u);
    EXPECT_EQ(commands[0],
        "cmd package resolve-activity --brief -a android.intent.action.MAIN -c "
        "android.intent.category.LAUNCHER com.app");
    EXPECT_EQ(commands[1],
        "am start -W -n com.app/.Main -a android.intent.action.MAIN -c android.intent.category.LAUNCHER --ei "
            + ShellApps::argumentCountKey() + " 2 --es " + ShellApps::argumentKey(0) + " 'a b' --es "
            + ShellApps::argumentKey(1) + " c");
    EXPECT_EQ(commands[3].find("--ei"), std::string::npos);

    phone_.respondToPrefix("am start", { "Error: Activity not started, unable to resolve Intent\n", "", 0 });
    EXPECT_EQ(refusal([&] { ShellApps::launch(*client_, phone_.serial(), "com.app", {}); }).message,
        "could not launch com.app: Error: Activity not started, unable to resolve Intent");
    phone_.respondToPrefix("cmd package resolve-activity", { "No activity found\n", "", 0 });
    const auto before = phone_.commands().size();
    EXPECT_EQ(refusal([&] { ShellApps::launch(*client_, phone_.serial(), "com.none", {}); }).message,
        "com.none has no launcher activity");
    EXPECT_EQ(phone_.commands().size(), before + 1);
}

TEST_F(ShellAppsOnFakePhone, ResolvesOnlyExactlyListedPackages)
{
    phone_.respondToPrefix("pm list packages", { "package:com.example.app.debug\npackage:com.other\n", "", 0 });
    EXPECT_EQ(refusal([&] { ShellApps::resolveBundleID(*client_, phone_.serial(), "com.example.app"); }).message,
        "com.example.app is not installed");
    EXPECT_EQ(ShellApps::resolveBundleID(*client_, phone_.serial(), "com.other"), "com.other");
    const auto before = phone_.commands().size();
    for (const std::string bad : { "com.example/app", "has space", "", "a;rm" })
        EXPECT_EQ(refusal([&] { ShellApps::resolveBundleID(*client_, phone_.serial(), bad); }).code,
            model::PexilErrorCode::invalidRequest)
            << bad;
    EXPECT_EQ(phone_.commands().size(), before);
}

TEST_F(ShellAppsOnFakePhone, InstallsApkFilesAndRemovesPackages)
{
    testsupport::TempDirectory folder;
    std::ofstream(folder / "App.APK") << "PK apk";
    std::ofstream(folder / "app.zip") << "PK zip";
    phone_.respondToPrefix("pm install -r -t /data/local/tmp/pexil-install-", { "Success\n", "", 0 });
    phone_.respondToPrefix("rm -f ", { "", "", 0 });
    ShellApps::install(*client_, phone_.serial(), (folder / "App.APK").string());
    EXPECT_EQ(phone_.commands().front().rfind("pm install -r -t /data/local/tmp/pexil-install-", 0), 0u);
    const auto before = phone_.commands().size();
    EXPECT_EQ(refusal([&] { ShellApps::install(*client_, phone_.serial(), (folder / "app.zip").string()); }).message,
        "Android installs .apk files; " + (folder / "app.zip").string() + " is not one");
    EXPECT_EQ(refusal([&] { ShellApps::install(*client_, phone_.serial(), (folder / "gone.apk").string()); }).message,
        "cannot read " + (folder / "gone.apk").string());
    EXPECT_EQ(phone_.commands().size(), before);
    phone_.respondToPrefix("pm install -r -t /data/local/tmp/pexil-install-",
        { "", "Failure [INSTALL_FAILED_UPDATE_INCOMPATIBLE: signatures differ]\n", 1 });
    EXPECT_EQ(refusal([&] { ShellApps::install(*client_, phone_.serial(), (folder / "App.APK").string()); }).message,
        "a copy with a different signature is installed; uninstall it first (pm install: Failure "
        "[INSTALL_FAILED_UPDATE_INCOMPATIBLE: signatures differ])");

    phone_.respond("pm uninstall com.app", { "Success\n", "", 1 });
    ShellApps::uninstall(*client_, phone_.serial(), "com.app");
    phone_.respond("pm uninstall com.android.settings", { "", "Failure [DELETE_FAILED_INTERNAL_ERROR]\n", 1 });
    EXPECT_EQ(refusal([&] { ShellApps::uninstall(*client_, phone_.serial(), "com.android.settings"); }).message,
        "com.android.settings is a system app and cannot be removed");
    phone_.respond("pm uninstall com.none", { "Failure [DELETE_FAILED_NOT_INSTALLED]\n", "", 1 });
    EXPECT_EQ(refusal([&] { ShellApps::uninstall(*client_, phone_.serial(), "com.none"); }).message,
        "pm uninstall: Failure [DELETE_FAILED_NOT_INSTALLED]");
}

TEST_F(ShellAppsOnFakePhone, ReadsBatteryLockAndInstalledApps)
{
    phone_.respond("dumpsys battery",
        { "Current Battery Service state:\n  AC powered: true\n  status: 2\n  level: 85\n  scale: 100\n", "", 0 });
    phone_.respond("dumpsys window",
        { "WINDOW MANAGER\n    mDreamingLockscreen=false\n  isKeyguardShowing=true mOccluded=false\n", "", 0 });
    const ShellApps::ShellDeviceState state = ShellApps::deviceState(*client_, phone_.serial());
    EXPECT_EQ(state, (ShellApps::ShellDeviceState { 0.85, true, true }));
    EXPECT_EQ(ShellApps::lockState("nothing here"), std::nullopt);
    EXPECT_EQ(ShellApps::lockState("  mKeyguardShowing=false\nisKeyguardShowing=true"), false);

    phone_.respond("pm list packages -3", { "package:com.b\npackage:com.a\n", "", 0 });
    phone_.respondToPrefix(
        "cmd package query-activities", { "priority=0\ncom.android.settings/.Settings\ncom.a/.Main\n/\n", "", 0 });
    const auto apps = ShellApps::installedApps(*client_, phone_.serial());
    ASSERT_EQ(apps.size(), 3u);
    EXPECT_EQ(apps[0], (model::InstalledApp { "com.a", "com.a", std::nullopt, false }));
    EXPECT_EQ(apps[1].appID, "com.android.settings");
    EXPECT_TRUE(apps[1].isSystem);
    EXPECT_FALSE(apps[2].isSystem);
}

TEST_F(ShellAppsOnFakePhone, OpensSurfacesThroughTheShell)
{
    phone_.respondToPrefix("cmd statusbar", { "", "", 0 });
    phone_.respondToPrefix("input keyevent", { "", "", 0 });
    ShellApps::openSurface(*client_, phone_.serial(), model::SystemSurface::controlCenter);
    ShellApps::openSurface(*client_, phone_.serial(), model::SystemSurface::notificationCenter);
    ShellApps::openSurface(*client_, phone_.serial(), model::SystemSurface::appSwitcher);
    EXPECT_EQ(phone_.commands(),
        (std::vector<std::string> {
            "cmd statusbar expand-settings", "cmd statusbar expand-notifications", "input keyevent 187" }));
    EXPECT_EQ(
        refusal([&] { ShellApps::openSurface(*client_, phone_.serial(), model::SystemSurface::lockScreen); }).message,
        "lockScreen needs the Pexil automation service");
}

} // namespace
} // namespace pexil::driverandroid
