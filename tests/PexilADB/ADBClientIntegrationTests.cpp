// The host client and the fake phone, through Debian's real adb server on a private port.
#include "PexilADB/ADBClient.h"
#include "PexilADB/ADBError.h"
#include "PexilADB/ByteStream.h"
#include "PexilADB/TCPConnector.h"
#include "support/AdbServerTesting.h"
#include "support/FakePhone.h"
#include "support/Polling.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace pexil::adb {
namespace {

using testsupport::AdbServer;
using testsupport::FakePhone;

class RealAdbServer : public testsupport::AdbServerTest { };

TEST_F(RealAdbServer, AnswersItsVersionAndListsTheAttachedPhoneWithItsDetails)
{
    EXPECT_EQ(client_->version(), 41);
    FakePhone phone;
    EXPECT_FALSE(listed(phone.serial()));
    attach(phone);
    const ADBDevice device = *listed(phone.serial());
    EXPECT_EQ(device.model, "Fake_Phone");
    EXPECT_EQ(device.product, "fakeproduct");
    EXPECT_EQ(device.device, "fakedevice");
    EXPECT_TRUE(device.transportID.has_value());
    EXPECT_TRUE(device.isNetwork());
    EXPECT_FALSE(device.isEmulator());
    const std::set<std::string> features = client_->features(phone.serial());
    EXPECT_TRUE(features.count("shell_v2"));
    EXPECT_EQ(client_->state(phone.serial()), ADBDevice::State("device"));
}

TEST_F(RealAdbServer, TracksThePhoneComingAndGoing)
{
    FakePhone phone;
    auto lists = client_->trackDevices();
    auto contains = [&](const std::vector<ADBDevice>& devices) {
        return std::any_of(devices.begin(), devices.end(),
            [&](const ADBDevice& d) { return d.serial == phone.serial() && d.state == ADBDevice::State("device"); });
    };
    std::optional<std::vector<ADBDevice>> list = lists.next();
    ASSERT_TRUE(list);
    EXPECT_FALSE(contains(*list));
    server_->attach(phone);
    do {
        list = lists.next();
        ASSERT_TRUE(list);
    } while (!contains(*list));
    server_->detach(phone);
    do {
        list = lists.next();
        ASSERT_TRUE(list);
    } while (std::any_of(list->begin(), list->end(), [&](const ADBDevice& d) { return d.serial == phone.serial(); }));
}

TEST_F(RealAdbServer, RunsShellCommandsWithOutputsAndExitCodes)
{
    FakePhone phone;
    phone.respond("getprop ro.build.version.sdk", { "34\n", "", 0 });
    phone.respond("pm path nothing", { "", "Error: no package\n", 3 });
    phone.setShellScript([](const std::string& command, const std::function<std::string()>& readStdin) {
        if (command == "cat")
            return FakePhone::ShellReply { readStdin(), "", 0 };
        return FakePhone::ShellReply { "", "unknown\n", 127 };
    });
    attach(phone);

    const ShellResult sdk = client_->shell(phone.serial(), "getprop ro.build.version.sdk");
    EXPECT_EQ(sdk.output(), "34\n");
    EXPECT_EQ(sdk.exitCode, 0);
    const ShellResult missing = client_->shell(phone.serial(), "pm path nothing");
    EXPECT_EQ(missing.exitCode, 3);
    EXPECT_EQ(missing.errorOutput(), "Error: no package\n");

    platform::Bytes input(70000);
    for (std::size_t i = 0; i < input.size(); ++i)
        input[i] = static_cast<std::uint8_t>(i * 7);
    EXPECT_EQ(client_->shell(phone.serial(), "cat", input).stdout, input);
    EXPECT_EQ(client_->shell(phone.serial(), "cat", platform::Bytes {}).stdout, platform::Bytes {});

    phone.respond("screencap -p", { std::string("\x89PNG\r\n\x1a\n", 8), "", 0 });
    EXPECT_EQ(
        client_->exec(phone.serial(), "screencap -p"), platform::bytesFromString(std::string("\x89PNG\r\n\x1a\n", 8)));
    EXPECT_EQ(client_->legacyShell(phone.serial(), "getprop ro.build.version.sdk"), platform::bytesFromString("34\n"));
    const std::vector<std::string> commands = phone.commands();
    EXPECT_EQ(commands.front(), "getprop ro.build.version.sdk");
}

TEST_F(RealAdbServer, CopiesFilesBothWays)
{
    FakePhone phone;
    phone.setReadOnlyFolder("/system/");
    attach(phone);
    platform::Bytes content(65537 + 100);
    for (std::size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<std::uint8_t>(i);
    client_->push(phone.serial(), content, "/data/local/tmp/f.bin", 0644,
        platform::Date::fromTimeIntervalSince1970(1700000000.9));
    const auto stored = phone.file("/data/local/tmp/f.bin");
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->modifiedAt, 1700000000u);
    EXPECT_EQ(stored->content.size(), content.size());
    EXPECT_EQ(client_->pull(phone.serial(), "/data/local/tmp/f.bin"), content);
    const FileStat stat = client_->stat(phone.serial(), "/data/local/tmp/f.bin");
    EXPECT_TRUE(stat.isRegularFile());
    EXPECT_EQ(stat.size, content.size());
    EXPECT_FALSE(client_->stat(phone.serial(), "/nothing").exists());

    try {
        client_->pull(phone.serial(), "/nothing");
        ADD_FAILURE() << "pulled a missing file";
    } catch (const ADBError& error) {
        EXPECT_EQ(error.kind(), ADBError::Kind::failed);
        EXPECT_EQ(error.message().rfind("pull /nothing: ", 0), 0u) << error.message();
    }
    try {
        client_->push(phone.serial(), content, "/system/x", 0644, platform::Date::now());
        ADD_FAILURE() << "pushed into a read-only folder";
    } catch (const ADBError& error) {
        EXPECT_EQ(error.description(), "adb: push /system/x: couldn't create file: Read-only file system");
    }
}

TEST_F(RealAdbServer, InstallsThroughTheStagingFileAndJudgesThePackageManager)
{
    FakePhone phone;
    std::string staged;
    phone.setShellScript([&](const std::string& command, const std::function<std::string()>&) {
        if (command.rfind("pm install -r -g /data/local/tmp/pexil-install-", 0) == 0) {
            staged = command.substr(command.rfind(' ') + 1);
            return FakePhone::ShellReply { "Performing Streamed Install\nSuccess\n", "", 0 };
        }
        if (command.rfind("pm install /data/local/tmp/", 0) == 0)
            return FakePhone::ShellReply { "", "Failure [INSTALL_FAILED_OLDER_SDK]\n", 1 };
        if (command.rfind("rm -f ", 0) == 0)
            return FakePhone::ShellReply { "", "", 0 };
        return FakePhone::ShellReply { "", "unexpected\n", 127 };
    });
    attach(phone);
    const platform::Bytes apk = platform::bytesFromString("PK fake package");
    client_->install(phone.serial(), apk, true, true, false);
    ASSERT_FALSE(staged.empty());
    const auto file = phone.file(staged);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->content, "PK fake package");
    EXPECT_EQ(file->mode & 0777, 0644u);
    const std::vector<std::string> commands = phone.commands();
    EXPECT_EQ(commands.back(), "rm -f " + staged);

    try {
        client_->install(phone.serial(), apk, false, false, false);
        ADD_FAILURE() << "a refused install succeeded";
    } catch (const ADBError& error) {
        EXPECT_EQ(error.description(), "device command failed: pm install: Failure [INSTALL_FAILED_OLDER_SDK]");
    }
    EXPECT_EQ(phone.commands().back().rfind("rm -f /data/local/tmp/pexil-install-", 0), 0u);
}

TEST_F(RealAdbServer, ReportsTheServersRefusalsAndClosesTheConnection)
{
    try {
        client_->openService("no-such-serial", "shell,v2,raw:true");
        ADD_FAILURE() << "opened a service on a missing device";
    } catch (const ADBError& error) {
        EXPECT_EQ(error.kind(), ADBError::Kind::failed);
        EXPECT_NE(error.message().find("no-such-serial"), std::string::npos) << error.message();
    }
    const ADBClient nobody(
        std::make_shared<TCPConnector>("127.0.0.1", testsupport::freeLoopbackPort(), std::chrono::seconds(5)));
    try {
        nobody.version();
        ADD_FAILURE() << "reached a server that is not there";
    } catch (const ADBError& error) {
        EXPECT_EQ(error.kind(), ADBError::Kind::connectionRefused);
        EXPECT_EQ(error.message().rfind("127.0.0.1:", 0), 0u);
    }
}

} // namespace
} // namespace pexil::adb
