#include "PexilPlatform/Files.h"

#include "support/TempDirectory.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <set>
#include <sys/resource.h>
#include <sys/stat.h>
#include <system_error>

namespace pexil::platform {
namespace {

using testing::HasSubstr;
namespace fs = std::filesystem;

mode_t modeOf(const fs::path& path)
{
    struct stat status { };
    EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
    return status.st_mode & 07777;
}

std::set<std::string> namesIn(const fs::path& directory)
{
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(directory))
        names.insert(entry.path().filename().string());
    return names;
}

/// Sets the process umask for one test and puts the old one back.
class ScopedUmask {
public:
    explicit ScopedUmask(mode_t mask)
        : previous_(::umask(mask))
    {
    }
    ~ScopedUmask() { ::umask(previous_); }

private:
    mode_t previous_;
};

TEST(WriteFileAtomically, ReplacesContentsAndLeavesOnlyTheTarget)
{
    testsupport::TempDirectory dir;
    const auto target = dir / "state.json";
    writeFileAtomically(target, std::string_view("first version, longer than the second"));
    writeFileAtomically(target, std::string_view("second"));

    EXPECT_EQ(readTextFile(target), "second");
    EXPECT_EQ(namesIn(dir.path()), std::set<std::string> { "state.json" });
    EXPECT_EQ(modeOf(target), 0600u);
}

TEST(WriteFileAtomically, RoundTripsBinaryBytesLargerThanOneRead)
{
    testsupport::TempDirectory dir;
    Bytes contents(300'000);
    for (std::size_t i = 0; i < contents.size(); ++i)
        contents[i] = static_cast<std::uint8_t>(i * 7);
    writeFileAtomically(dir / "blob", contents);
    EXPECT_EQ(readFile(dir / "blob"), contents);
}

TEST(WriteFileAtomically, GivesExactlyTheModeWhateverTheUmask)
{
    ScopedUmask umask(0077);
    testsupport::TempDirectory dir;
    writeFileAtomically(dir / "shared", std::string_view("x"), 0644);
    EXPECT_EQ(modeOf(dir / "shared"), 0644u);
}

TEST(WriteFileAtomically, IntoMissingDirectoryFailsNamingThePath)
{
    testsupport::TempDirectory dir;
    const auto target = dir / "missing" / "state.json";
    try {
        writeFileAtomically(target, std::string_view("x"));
        FAIL() << "expected an error";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code(), std::errc::no_such_file_or_directory);
        EXPECT_THAT(error.what(), HasSubstr(target.string()));
    }
}

TEST(WriteFileAtomically, RemovesTheTemporaryFileWhenTheRenameFails)
{
    testsupport::TempDirectory dir;
    fs::create_directory(dir / "occupied");
    fs::create_directory(dir / "occupied" / "child"); // a non-empty directory cannot be replaced by a file

    EXPECT_THROW(writeFileAtomically(dir / "occupied", std::string_view("x")), std::system_error);
    EXPECT_EQ(namesIn(dir.path()), std::set<std::string> { "occupied" });
}

TEST(WriteFileAtomically, WritesTheLongestLegalFileName)
{
    testsupport::TempDirectory dir;
    for (const std::size_t length : { std::size_t(200), std::size_t(NAME_MAX) }) {
        const auto target = dir / std::string(length, 'n');
        writeFileAtomically(target, std::string_view("first"));
        writeFileAtomically(target, std::string_view("second"));
        EXPECT_EQ(readTextFile(target), "second") << length;
    }
    EXPECT_EQ(namesIn(dir.path()).size(), 2u);
}

/// Limits the size of files this process writes, so that a write fails part way (EFBIG instead of SIGXFSZ).
class ScopedFileSizeLimit {
public:
    explicit ScopedFileSizeLimit(rlim_t bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &previous_);
        previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = previous_;
        limit.rlim_cur = bytes;
        EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    }
    ~ScopedFileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &previous_);
        std::signal(SIGXFSZ, previousHandler_);
    }

private:
    rlimit previous_ {};
    void (*previousHandler_)(int) = SIG_DFL;
};

TEST(WriteFileAtomically, FailedWriteKeepsTheOldFileAndRemovesTheTemporaryFile)
{
    testsupport::TempDirectory dir;
    const auto target = dir / "state.json";
    writeFileAtomically(target, std::string_view("old contents"));
    try {
        const ScopedFileSizeLimit limit(4096);
        writeFileAtomically(target, std::string(64 << 10, 'x'));
        FAIL() << "expected the write to fail";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code(), std::errc::file_too_large);
        EXPECT_THAT(error.what(), HasSubstr(target.string()));
    }
    EXPECT_EQ(readTextFile(target), "old contents");
    EXPECT_EQ(namesIn(dir.path()), std::set<std::string> { "state.json" });
}

TEST(ReadFile, MissingFileFailsNamingThePath)
{
    testsupport::TempDirectory dir;
    try {
        readFile(dir / "absent");
        FAIL() << "expected an error";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code(), std::errc::no_such_file_or_directory);
        EXPECT_THAT(error.what(), HasSubstr((dir / "absent").string()));
    }
}

TEST(EnsureDirectory, CreatesMissingParentsWithTheMode)
{
    ScopedUmask umask(0022);
    testsupport::TempDirectory dir;
    ensureDirectory(dir / "a" / "b" / "c/", 0700);

    EXPECT_TRUE(fs::is_directory(dir / "a" / "b" / "c"));
    EXPECT_EQ(modeOf(dir / "a"), 0700u);
    EXPECT_EQ(modeOf(dir / "a" / "b" / "c"), 0700u);
}

TEST(EnsureDirectory, ExistingDirectoryLosesOnlyPermissionsBeyondTheMode)
{
    struct Case {
        mode_t existing;
        mode_t expected;
    };
    for (auto [existing, expected] : { Case { 0755, 0700 }, Case { 0777, 0700 }, Case { 0500, 0500 } }) {
        testsupport::TempDirectory dir;
        const auto support = dir / "Pexil";
        fs::create_directory(support);
        ASSERT_EQ(::chmod(support.c_str(), existing), 0);

        ensureDirectory(support, 0700);
        EXPECT_EQ(modeOf(support), expected) << "existing mode " << std::oct << existing;
    }
}

TEST(EnsureDirectory, AcceptsASymbolicLinkToADirectory)
{
    testsupport::TempDirectory dir;
    fs::create_directory(dir / "real");
    fs::create_directory_symlink(dir / "real", dir / "link");
    EXPECT_NO_THROW(ensureDirectory(dir / "link"));
}

TEST(EnsureDirectory, RefusesWhatIsNotADirectory)
{
    testsupport::TempDirectory dir;
    std::ofstream(dir / "file") << "x";
    fs::create_symlink(dir / "file", dir / "link-to-file");

    for (const auto& path : { dir / "file", dir / "link-to-file", dir / "file" / "below" }) {
        try {
            ensureDirectory(path);
            ADD_FAILURE() << "expected an error for " << path;
        } catch (const std::system_error& error) {
            EXPECT_EQ(error.code(), std::errc::not_a_directory) << path;
            EXPECT_THAT(error.what(), HasSubstr(dir.path().string())) << path;
        }
    }
}

/// Sets environment variables for one test and restores them.
class EnvironmentTest : public testing::Test {
protected:
    void set(const char* name, std::optional<std::string> value)
    {
        if (!saved_.contains(name)) {
            const char* old = std::getenv(name);
            saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }
    void TearDown() override
    {
        for (const auto& [name, value] : saved_)
            value ? ::setenv(name.c_str(), value->c_str(), 1) : ::unsetenv(name.c_str());
    }

private:
    std::map<std::string, std::optional<std::string>> saved_;
};

TEST_F(EnvironmentTest, SupportDirectoryPrefersAnAbsoluteXDGDataHome)
{
    struct Case {
        std::optional<std::string> dataHome;
        std::string expected;
    };
    set("HOME", "/home/ada");
    for (const auto& [dataHome, expected] : {
             Case { "/data", "/data/Pexil" },
             Case { std::nullopt, "/home/ada/.local/share/Pexil" },
             Case { "", "/home/ada/.local/share/Pexil" },
             Case { "relative", "/home/ada/.local/share/Pexil" },
         }) {
        set("XDG_DATA_HOME", dataHome);
        EXPECT_EQ(supportDirectory(), fs::path(expected)) << dataHome.value_or("(unset)");
    }
}

TEST_F(EnvironmentTest, SupportDirectoryWithoutHomeFails)
{
    set("XDG_DATA_HOME", std::nullopt);
    set("HOME", std::nullopt);
    EXPECT_THROW(supportDirectory(), std::runtime_error);
}

TEST_F(EnvironmentTest, RuntimeDirectoryOnlyWhenSet)
{
    set("XDG_RUNTIME_DIR", "/run/user/1000");
    EXPECT_EQ(runtimeDirectory(), fs::path("/run/user/1000"));
    set("XDG_RUNTIME_DIR", std::nullopt);
    EXPECT_EQ(runtimeDirectory(), std::nullopt);
}

} // namespace
} // namespace pexil::platform
