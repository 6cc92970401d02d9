#include "PexilPlatform/Process.h"

#include "PexilPlatform/Cancellation.h"
#include "PexilPlatform/Task.h"
#include "support/TempDirectory.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <poll.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace pexil::platform {
namespace {

using namespace std::chrono_literals;
using testing::HasSubstr;
namespace fs = std::filesystem;

/// A child scripted with /bin/sh, so that each test states the child's behaviour in one line.
ProcessOptions shell(std::string script)
{
    ProcessOptions options;
    options.executable = "/bin/sh";
    options.arguments = { "-c", std::move(script) };
    options.environment = { { "PATH", "/usr/bin:/bin" } };
    return options;
}

void writeScript(const fs::path& path, const std::string& body, fs::perms perms)
{
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(path, perms);
}

/// Every test must leave no child behind, reaped or not.
class ProcessTest : public testing::Test {
protected:
    void TearDown() override
    {
        errno = 0;
        EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1) << "a child is left over";
        EXPECT_EQ(errno, ECHILD);
    }
};

TEST_F(ProcessTest, ReportsExitStatusOrSignal)
{
    struct Case {
        std::string script;
        std::optional<int> exitStatus;
        std::optional<int> signal;
    };
    const Case cases[] = {
        { "exit 0", 0, std::nullopt },
        { "exit 3", 3, std::nullopt },
        { "exit 255", 255, std::nullopt },
        { "kill -TERM $$", std::nullopt, SIGTERM },
        { "kill -KILL $$", std::nullopt, SIGKILL },
    };
    for (const auto& [script, exitStatus, signal] : cases) {
        auto result = runProcess(shell(script));
        EXPECT_EQ(result.exitStatus, exitStatus) << script;
        EXPECT_EQ(result.terminationSignal, signal) << script;
        EXPECT_FALSE(result.timedOut) << script;
    }
}

TEST_F(ProcessTest, ReadsLargeOutputAndErrorWrittenAtTheSameTime)
{
    constexpr std::size_t size = 1 << 20;
    auto result = runProcess(shell("(yes out | head -c 1048576) & (yes err | head -c 1048576 >&2); wait"));

    ASSERT_EQ(result.exitStatus, 0);
    ASSERT_EQ(result.standardOutput.size(), size);
    ASSERT_EQ(result.standardError.size(), size);
    EXPECT_EQ(result.standardOutput.find_first_not_of("out\n"), std::string::npos);
    EXPECT_EQ(result.standardError.find_first_not_of("er\n"), std::string::npos);
}

TEST_F(ProcessTest, CapturedOutputIsCutAtTheLimitPerStream)
{
    constexpr std::size_t limit = 64 << 10;
    // Far more than the limit on standard output, while standard error stays under it; the child is not held up.
    auto options = shell("yes | head -c 8000000; printf err >&2");
    options.outputLimit = limit;
    auto result = runProcess(options);

    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.standardOutput.size(), limit);
    EXPECT_EQ(result.standardOutput.find_first_not_of("y\n"), std::string::npos);
    EXPECT_TRUE(result.standardOutputTruncated);
    EXPECT_EQ(result.standardError, "err");
    EXPECT_FALSE(result.standardErrorTruncated);

    // Exactly the limit is not a cut.
    auto exact = shell("head -c 65536 /dev/zero");
    exact.outputLimit = limit;
    result = runProcess(exact);
    EXPECT_EQ(result.standardOutput.size(), limit);
    EXPECT_FALSE(result.standardOutputTruncated);
}

TEST_F(ProcessTest, StandardInputRoundTripsWhileOutputFlows)
{
    // Larger than any pipe buffer, so input and output must be serviced together.
    std::string input(3 << 20, '\0');
    for (std::size_t i = 0; i < input.size(); ++i)
        input[i] = static_cast<char>(i % 251);
    auto options = shell("cat");
    options.standardInput = input;

    auto result = runProcess(options);
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_TRUE(result.standardOutput == input) << "got " << result.standardOutput.size() << " bytes";
}

TEST_F(ProcessTest, StandardInputIsEmptyWhenNoneIsGiven)
{
    for (std::optional<std::string> input : { std::optional<std::string>(), std::optional<std::string>("") }) {
        auto options = shell("cat; echo end");
        options.standardInput = input;
        EXPECT_EQ(runProcess(options).standardOutput, "end\n");
    }
}

TEST_F(ProcessTest, ChildThatDoesNotReadItsInputStillFinishes)
{
    const std::string input(4 << 20, 'x');
    auto exits = shell("exit 4");
    exits.standardInput = input;
    EXPECT_EQ(runProcess(exits).exitStatus, 4);

    // Closing its input while it lives makes our next write fail with EPIPE, which must not raise SIGPIPE in us.
    auto closesInput = shell("exec 0<&-; exec sleep 60");
    closesInput.standardInput = input;
    closesInput.timeout = 500ms;
    auto result = runProcess(closesInput);
    EXPECT_TRUE(result.timedOut);
    EXPECT_EQ(result.terminationSignal, SIGTERM);
}

TEST_F(ProcessTest, ArgumentsReachTheChildVerbatim)
{
    auto options = shell("printf '%s|' \"$@\"");
    options.arguments.insert(options.arguments.end(), { "argv0", "a b", "$HOME", "'q'", "", ";rm -rf x" });
    EXPECT_EQ(runProcess(options).standardOutput, "a b|$HOME|'q'||;rm -rf x|");
}

TEST_F(ProcessTest, ChildGetsExactlyTheGivenEnvironment)
{
    ASSERT_NE(std::getenv("PATH"), nullptr) << "the test needs a parent environment to leave out";
    ProcessOptions options;
    options.executable = "/usr/bin/env";
    options.environment = { { "PEXIL_A", "1" }, { "B", "two words" } };
    EXPECT_EQ(runProcess(options).standardOutput, "B=two words\nPEXIL_A=1\n");
}

TEST_F(ProcessTest, RejectsWhatCannotBePassedToAChild)
{
    auto badName = shell("exit 0");
    badName.environment["A=B"] = "x";
    auto emptyName = shell("exit 0");
    emptyName.environment[""] = "x";
    auto nulArgument = shell("exit 0");
    nulArgument.arguments.push_back(std::string("a\0b", 3));
    for (const auto& options : { badName, emptyName, nulArgument })
        EXPECT_THROW(runProcess(options), std::invalid_argument);
}

TEST_F(ProcessTest, BareNameIsFoundOnlyInTheGivenSearchPath)
{
    testsupport::TempDirectory dir;
    for (auto name : { "notExecutable", "directory", "first", "second" })
        fs::create_directory(dir / name);
    writeScript(dir / "notExecutable" / "tool", "echo notExecutable", fs::perms::owner_read | fs::perms::owner_write);
    fs::create_directory(dir / "directory" / "tool");
    writeScript(dir / "first" / "tool", "echo first \"$0\"", fs::perms::owner_all);
    writeScript(dir / "second" / "tool", "echo second", fs::perms::owner_all);

    ProcessOptions options;
    options.executable = "tool";
    options.searchPath = { dir / "missing", dir / "notExecutable", dir / "directory", dir / "first", dir / "second" };
    EXPECT_EQ(findExecutable("tool", options.searchPath), dir / "first" / "tool");
    EXPECT_EQ(runProcess(options).standardOutput, "first " + (dir / "first" / "tool").string() + "\n");
}

/// Makes `directory` the process's working directory for one test.
class ScopedWorkingDirectory {
public:
    explicit ScopedWorkingDirectory(const fs::path& directory)
        : previous_(fs::current_path())
    {
        fs::current_path(directory);
    }
    ~ScopedWorkingDirectory() { fs::current_path(previous_); }

private:
    fs::path previous_;
};

TEST_F(ProcessTest, EmptyAndRelativeSearchPathEntriesAreIgnored)
{
    testsupport::TempDirectory dir;
    fs::create_directory(dir / "bin");
    writeScript(dir / "tool", "echo from the working directory", fs::perms::owner_all);
    writeScript(dir / "bin" / "tool", "echo from a relative entry", fs::perms::owner_all);
    const ScopedWorkingDirectory workingDirectory(dir.path());

    const std::vector<fs::path> searchPaths[] = { { "" }, { "." }, { "bin" }, { "./bin" } };
    for (const auto& searchPath : searchPaths) {
        SCOPED_TRACE("search path \"" + searchPath.front().string() + "\"");
        EXPECT_EQ(findExecutable("tool", searchPath), std::nullopt);
        ProcessOptions options;
        options.executable = "tool";
        options.searchPath = searchPath;
        EXPECT_THROW(runProcess(options), std::system_error);
    }
    EXPECT_EQ(findExecutable("tool", { "", "bin", dir / "bin" }), dir / "bin" / "tool");
}

TEST_F(ProcessTest, MissingExecutableNamesWhatWasTried)
{
    ProcessOptions missingTool;
    missingTool.executable = "pexil-no-such-tool";
    missingTool.searchPath = { "/usr/bin", "/opt/nowhere" };
    ProcessOptions notOnOurPath; // on our own PATH, which must not be searched
    notOnOurPath.executable = "sh";
    ProcessOptions missingPath;
    missingPath.executable = "/opt/nowhere/tool";

    struct Case {
        ProcessOptions options;
        std::vector<std::string> mentioned;
    };
    const Case cases[] = {
        { missingTool, { "pexil-no-such-tool", "/usr/bin:/opt/nowhere" } },
        { notOnOurPath, { "\"sh\"", "empty search path" } },
        { missingPath, { "/opt/nowhere/tool" } },
    };
    for (const auto& [options, mentioned] : cases) {
        try {
            runProcess(options);
            ADD_FAILURE() << "expected an error for " << options.executable;
        } catch (const std::system_error& error) {
            EXPECT_EQ(error.code(), std::errc::no_such_file_or_directory) << error.what();
            for (const auto& text : mentioned)
                EXPECT_THAT(error.what(), HasSubstr(text));
        }
    }
    EXPECT_EQ(findExecutable("sh", {}), std::nullopt);
}

TEST_F(ProcessTest, RunsInTheGivenWorkingDirectory)
{
    testsupport::TempDirectory dir;
    auto options = shell("pwd -P");
    options.workingDirectory = dir.path();
    EXPECT_EQ(runProcess(options).standardOutput, fs::canonical(dir.path()).string() + "\n");
}

TEST_F(ProcessTest, TimeOutStopsTheChildKeepingWhatItWrote)
{
    struct Case {
        const char* name;
        std::string script;
        std::chrono::milliseconds grace;
        int signal;
    };
    const Case cases[] = {
        // A long grace that a child honouring SIGTERM never waits for.
        { "honours SIGTERM", "echo started; sleep 30", 60s, SIGTERM },
        { "ignores SIGTERM", "trap '' TERM; echo started; sleep 30", 200ms, SIGKILL },
    };
    for (const auto& [name, script, grace, signal] : cases) {
        auto options = shell(script);
        options.timeout = 1s; // time for the shell to start and set its trap, even on a loaded machine
        options.terminationGrace = grace;
        const auto start = std::chrono::steady_clock::now();
        auto result = runProcess(options);

        EXPECT_LT(std::chrono::steady_clock::now() - start, 20s) << name;
        EXPECT_TRUE(result.timedOut) << name;
        EXPECT_EQ(result.terminationSignal, signal) << name;
        EXPECT_EQ(result.standardOutput, "started\n") << name;
    }
}

TEST_F(ProcessTest, HugeTimeOutAndGraceDoNotOverflow)
{
    auto neverTimesOut = shell("exit 3");
    neverTimesOut.timeout = std::chrono::milliseconds::max();
    neverTimesOut.terminationGrace = std::chrono::milliseconds::max();
    auto result = runProcess(neverTimesOut);
    EXPECT_EQ(result.exitStatus, 3);
    EXPECT_FALSE(result.timedOut);

    auto endlessGrace = shell("echo started; exec sleep 30");
    endlessGrace.timeout = 500ms;
    endlessGrace.terminationGrace = std::chrono::milliseconds::max();
    result = runProcess(endlessGrace);
    EXPECT_TRUE(result.timedOut);
    EXPECT_EQ(result.terminationSignal, SIGTERM);
    EXPECT_EQ(result.standardOutput, "started\n");
}

/// Whether process `pid` ends within `limit`; a process that is already gone has ended.
bool endsWithin(pid_t pid, std::chrono::milliseconds limit)
{
    const int descriptor = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (descriptor < 0)
        return errno == ESRCH;
    pollfd exited { descriptor, POLLIN, 0 };
    const bool ended = ::poll(&exited, 1, static_cast<int>(limit.count())) == 1;
    ::close(descriptor);
    return ended;
}

// What the child started goes with it, even when it ignores SIGTERM and holds none of the child's pipes.
TEST_F(ProcessTest, StoppingTheChildStopsWhatItStarted)
{
    for (const bool byCancelling : { false, true }) {
        SCOPED_TRACE(byCancelling ? "cancelled" : "timed out");
        testsupport::TempDirectory dir;
        const auto fifo = dir / "started";
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        auto options = shell(
            "(trap '' TERM; exec sleep 60) >/dev/null 2>&1 </dev/null & echo $! > " + fifo.string() + "; sleep 60");
        if (!byCancelling)
            options.timeout = 200ms;
        Task task([options] { return runProcess(options); });

        pid_t background = 0;
        std::ifstream(fifo) >> background;
        ASSERT_GT(background, 0);
        if (byCancelling) {
            task.cancel();
            EXPECT_THROW(task.value(), CancellationError);
        } else {
            EXPECT_TRUE(task.value().timedOut);
        }
        const bool ended = endsWithin(background, 5s);
        EXPECT_TRUE(ended) << "the background job outlived the child";
        if (!ended)
            ::kill(background, SIGKILL);
    }
}

TEST_F(ProcessTest, ChildStartsWithDefaultSignalHandlingAndNothingBlocked)
{
    // Ignored dispositions and the calling thread's mask would otherwise pass through exec to the child.
    const auto previousInterrupt = std::signal(SIGINT, SIG_IGN);
    sigset_t blocked;
    sigset_t previousMask;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR1);
    ::pthread_sigmask(SIG_BLOCK, &blocked, &previousMask);

    ProcessOptions options;
    options.executable = "/bin/grep";
    options.arguments = { "-E", "^Sig(Blk|Ign):", "/proc/self/status" };
    auto result = runProcess(options);

    ::pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
    std::signal(SIGINT, previousInterrupt);

    // Masks of signals 1..64 in hex; glibc's own two real-time signals (32 and 33) are its business.
    std::istringstream lines(result.standardOutput);
    std::string name;
    std::string mask;
    std::map<std::string, std::uint64_t> masks;
    while (lines >> name >> mask)
        masks[name] = std::stoull(mask, nullptr, 16) & ~(std::uint64_t(3) << 31);
    const std::map<std::string, std::uint64_t> expected { { "SigBlk:", 0 }, { "SigIgn:", 0 } };
    EXPECT_EQ(masks, expected) << result.standardOutput;
}

TEST_F(ProcessTest, CancellingDuringTheGracePeriodEndsTheWaitWithCancellation)
{
    testsupport::TempDirectory dir;
    const auto fifo = dir / "stopping";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Says when SIGTERM arrives, then carries on: only SIGKILL ends it.
    auto options = shell("trap 'echo stopping > " + fifo.string() + "' TERM; while :; do sleep 1 & wait; done");
    options.timeout = 200ms;
    options.terminationGrace = 60s;
    Task task([options] { return runProcess(options); });

    std::string word;
    std::ifstream(fifo) >> word;
    ASSERT_EQ(word, "stopping");
    const auto start = std::chrono::steady_clock::now();
    task.cancel();
    EXPECT_THROW(task.value(), CancellationError);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 20s) << "the grace period was waited out";
}

TEST_F(ProcessTest, ReturnsWhenTheChildExitsEvenIfItsBackgroundJobHoldsTheOutput)
{
    const auto start = std::chrono::steady_clock::now();
    auto result = runProcess(shell("sleep 60 & echo $!"));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
    EXPECT_EQ(result.exitStatus, 0);

    pid_t background = std::stoi(result.standardOutput);
    EXPECT_EQ(::kill(background, SIGKILL), 0) << "the background job was expected to outlive its parent";
}

TEST_F(ProcessTest, CancellingTheTaskKillsAndReapsTheChild)
{
    testsupport::TempDirectory dir;
    const auto fifo = dir / "started";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    auto options = shell("echo $$ > " + fifo.string() + "; exec sleep 60");
    Task task([options] { return runProcess(options); });

    // Opening blocks until the child opens the other end: the child is running.
    std::ifstream started(fifo);
    pid_t child = 0;
    started >> child;
    ASSERT_GT(child, 0);

    const auto start = std::chrono::steady_clock::now();
    task.cancel();
    EXPECT_THROW(task.value(), CancellationError);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
    errno = 0;
    EXPECT_EQ(::kill(child, 0), -1) << "the child is still there, maybe as a zombie";
    EXPECT_EQ(errno, ESRCH);
}

TEST_F(ProcessTest, AlreadyCancelledTaskDoesNotStartTheChild)
{
    testsupport::TempDirectory dir;
    CancellationToken token;
    token.cancel();
    const CancellationToken::Scope scope(token);
    EXPECT_THROW(runProcess(shell("touch " + (dir / "ran").string())), CancellationError);
    EXPECT_FALSE(fs::exists(dir / "ran"));
}

TEST_F(ProcessTest, ChildInheritsNoDescriptorBeyondItsStandardStreams)
{
    // Opened without O_CLOEXEC, as careless code elsewhere in the process might.
    int stray = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(stray, 0);
    ProcessOptions options;
    options.executable = "/bin/ls";
    options.arguments = { "/proc/self/fd" };
    auto result = runProcess(options);
    ::close(stray);

    // ls's own handle on the directory is the fourth.
    EXPECT_EQ(result.standardOutput, "0\n1\n2\n3\n");
}

TEST_F(ProcessTest, ConcurrentRunsKeepTheirPipesApart)
{
    // A pipe end leaking into a sibling child would keep the other run from seeing the end of its output.
    std::vector<Task<ProcessResult>> tasks;
    for (int i = 0; i < 4; ++i) {
        auto options = shell("cat");
        options.standardInput = std::string(256 << 10, static_cast<char>('a' + i));
        tasks.emplace_back([options] { return runProcess(options); });
    }
    for (int i = 0; i < 4; ++i) {
        auto result = tasks[i].value();
        EXPECT_EQ(result.standardOutput, std::string(256 << 10, static_cast<char>('a' + i)));
    }
}

} // namespace
} // namespace pexil::platform
