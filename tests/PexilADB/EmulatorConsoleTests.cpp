#include "PexilADB/ADBError.h"
#include "PexilADB/EmulatorConsole.h"
#include "support/FakeEmulatorConsole.h"
#include "support/TempDirectory.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

namespace pexil::adb {
namespace {

using testsupport::FakeEmulatorConsole;

template <typename F> std::string failureOf(F&& call)
{
    try {
        call();
    } catch (const ADBError& error) {
        return error.description();
    }
    return "no failure";
}

TEST(EmulatorConsole, NeedsNoTokenWhenTheGreetingAsksForNone)
{
    FakeEmulatorConsole emulator;
    auto console = EmulatorConsole::connect(emulator.port(), std::nullopt, "/nonexistent/token");
    EXPECT_EQ(console->avdName(), "Pixel_7_API_34");
    EXPECT_EQ(emulator.commands(), std::vector<std::string> { "avd name" });
    console->close();
}

TEST(EmulatorConsole, AuthenticatesWithTheTokenFileOrTheGivenToken)
{
    testsupport::TempDirectory home;
    std::ofstream(home / ".emulator_console_auth_token") << "s3cret\n";
    FakeEmulatorConsole emulator("s3cret");
    auto console = EmulatorConsole::connect(emulator.port(), std::nullopt, home / ".emulator_console_auth_token");
    EXPECT_EQ(emulator.commands(), std::vector<std::string> { "auth s3cret" });
    console->close();

    auto given = EmulatorConsole::connect(emulator.port(), "s3cret", "/nonexistent/token");
    EXPECT_EQ(given->avdName(), "Pixel_7_API_34");
    given->close();

    const std::string wrong
        = failureOf([&] { EmulatorConsole::connect(emulator.port(), "guess", "/nonexistent/token"); });
    EXPECT_EQ(wrong,
        "device command failed: emulator console \"auth <token>\": authentication token does not match "
        "~/.emulator_console_auth_token");
    EXPECT_EQ(wrong.find("guess"), std::string::npos);
    EXPECT_EQ(failureOf([&] { EmulatorConsole::connect(emulator.port(), std::nullopt, "/nonexistent/token"); }),
        "device command failed: the emulator console needs the token in /nonexistent/token, which is not readable");
    EXPECT_EQ(failureOf([&] { EmulatorConsole::connect(emulator.port(), "a\nb", "/nonexistent/token"); }),
        "protocol violation: a console command may not contain a line break");
}

TEST(EmulatorConsole, SetsGeoFixesLongitudeFirst)
{
    FakeEmulatorConsole emulator;
    auto console = EmulatorConsole::connect(emulator.port(), std::nullopt, "/nonexistent/token");
    console->geoFix(37.422, -122.084, 10);
    EXPECT_EQ(emulator.lastFix(), "-122.084 37.422 10");
    console->geoFix(90, -180);
    EXPECT_EQ(emulator.lastFix(), "-180 90");
    EXPECT_EQ(failureOf([&] { console->geoFix(90.5, 0); }),
        "device command failed: latitude 90.5, longitude 0.0 is not a place on Earth");
    EXPECT_EQ(failureOf([&] { console->geoFix(std::nan(""), 0); }).find("is not a place on Earth") != std::string::npos,
        true);
    EXPECT_EQ(emulator.commands().size(), 2u);
    EXPECT_EQ(EmulatorConsole::number(37.422), "37.422");
    EXPECT_EQ(EmulatorConsole::number(10), "10");
    EXPECT_EQ(EmulatorConsole::number(-122.08400001), "-122.084");
    EXPECT_EQ(EmulatorConsole::number(0.123456789), "0.1234568");
    console->close();
}

TEST(EmulatorConsole, SavesLoadsListsAndDeletesSnapshots)
{
    FakeEmulatorConsole emulator;
    auto console = EmulatorConsole::connect(emulator.port(), std::nullopt, "/nonexistent/token");
    EXPECT_TRUE(console->listSnapshots().empty());
    EXPECT_EQ(failureOf([&] { console->saveSnapshot("before login"); }),
        "device command failed: snapshot names use letters, digits, '-', '_' and '.' only: before login");
    console->saveSnapshot("ok_1.2-b");
    EXPECT_EQ(emulator.commands().back(), "avd snapshot save ok_1.2-b");
    EXPECT_EQ(
        console->listSnapshots(), (std::vector<EmulatorSnapshot> { { "ok_1.2-b", "82M", "2024-05-01 10:20:30" } }));
    console->loadSnapshot("ok_1.2-b");
    EXPECT_EQ(failureOf([&] { console->loadSnapshot("missing"); }),
        "device command failed: emulator console \"avd snapshot load missing\": snapshot 'missing' does not exist");
    console->deleteSnapshot("ok_1.2-b");
    EXPECT_TRUE(emulator.snapshots().empty());
    EXPECT_EQ(failureOf([&] { console->send("bogus"); }),
        "device command failed: emulator console \"bogus\": unknown command, try 'help'");
    console->close();
    EXPECT_EQ(failureOf([&] { console->avdName(); }).rfind("stream closed", 0), 0u);
}

TEST(EmulatorConsole, ParsesSnapshotTables)
{
    const std::vector<std::string> lines {
        "List of snapshots present on all disks:",
        "ID        TAG               VM SIZE                DATE       VM CLOCK",
        "--        snap1              82M 2024-05-01 10:20:30   00:00:12.345",
        "1 snap2 1.2 GiB 2024-05-01",
        "2 snap3 2024-05-01 10:20:30",
        "3 snap4 82M",
        "4 snap5",
        "There is no snapshot available.",
        "lonely",
    };
    EXPECT_EQ(EmulatorConsole::parseSnapshots(lines),
        (std::vector<EmulatorSnapshot> {
            { "snap1", "82M", "2024-05-01 10:20:30" },
            { "snap2", "1.2 GiB", "2024-05-01" },
            { "snap3", std::nullopt, "2024-05-01 10:20:30" },
            { "snap4", "82M", std::nullopt },
            { "snap5", std::nullopt, std::nullopt },
        }));
    EXPECT_TRUE(EmulatorConsole::parseSnapshots({ "1 snap 82M" }).empty());
}

} // namespace
} // namespace pexil::adb
