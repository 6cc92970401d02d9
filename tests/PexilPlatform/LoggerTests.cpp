#include "PexilPlatform/Logger.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <poll.h>
#include <pty.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace pexil::platform {
namespace {

using testing::HasSubstr;
using testing::Not;

struct CapturedLine {
    std::string subsystem;
    std::string category;
    LogLevel level;
    std::string message;
};

class CapturingSink : public LogSink {
public:
    void write(const LogRecord& record) override
    {
        std::lock_guard lock(mutex_);
        lines_.push_back(
            { std::string(record.subsystem), std::string(record.category), record.level, std::string(record.message) });
    }
    std::vector<CapturedLine> lines() const
    {
        std::lock_guard lock(mutex_);
        return lines_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<CapturedLine> lines_;
};

/// Routes all logging of a test to a capturing sink.
class LoggerTest : public testing::Test {
protected:
    void SetUp() override { previous_ = setLogSink(sink_); }
    void TearDown() override { EXPECT_EQ(setLogSink(previous_), sink_); }

    std::string onlyMessage() const
    {
        auto lines = sink_->lines();
        EXPECT_EQ(lines.size(), 1u);
        return lines.empty() ? std::string() : lines.front().message;
    }

    std::shared_ptr<CapturingSink> sink_ = std::make_shared<CapturingSink>();
    Logger logger_ { "com.pexil.engine", "devices" };

private:
    std::shared_ptr<LogSink> previous_;
};

TEST_F(LoggerTest, PrivateValuesAreRedactedBeforeReachingTheSink)
{
    const std::string deviceName = "Ada's iPhone";
    logger_.info("connected {} over {}", Private(deviceName), "usb");

    auto message = onlyMessage();
    EXPECT_EQ(message, "connected <private> over usb");
    EXPECT_THAT(message, Not(HasSubstr("Ada")));
}

TEST_F(LoggerTest, EachLevelCarriesSubsystemAndCategory)
{
    logger_.debug("d");
    logger_.info("i");
    logger_.notice("n");
    logger_.error("e");
    logger_.fault("f");

    auto lines = sink_->lines();
    ASSERT_EQ(lines.size(), 5u);
    const LogLevel expected[] = { LogLevel::debug, LogLevel::info, LogLevel::notice, LogLevel::error, LogLevel::fault };
    for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].level, expected[i]);
        EXPECT_EQ(lines[i].subsystem, "com.pexil.engine");
        EXPECT_EQ(lines[i].category, "devices");
        EXPECT_EQ(lines[i].message, rawValue(expected[i]).substr(0, 1));
    }
}

TEST_F(LoggerTest, FormatsValuesAsText)
{
    logger_.info("{} {} {} {} {} {}", 42, -7L, 2.5, true, std::string("text"), std::filesystem::path("/tmp/x"));
    EXPECT_EQ(onlyMessage(), "42 -7 2.5 true text /tmp/x");
}

TEST_F(LoggerTest, PositionalFieldsAndPrivateNumbers)
{
    logger_.notice("{1} before {0}", Private(1234), "first");
    EXPECT_EQ(onlyMessage(), "first before <private>");
}

TEST_F(LoggerTest, MalformedFormatIsWrittenWithTheErrorAndNoPrivateValue)
{
    logger_.error("token {} and {", Private(std::string("s3cret")));
    auto message = onlyMessage();
    EXPECT_THAT(message, HasSubstr("token {} and {"));
    EXPECT_THAT(message, HasSubstr("malformed"));
    EXPECT_THAT(message, Not(HasSubstr("s3cret")));
}

/// A pseudo-terminal: the sink writes to its terminal end, the test reads from the other.
class PseudoTerminal {
public:
    PseudoTerminal() { EXPECT_EQ(::openpty(&controller_, &terminal_, nullptr, nullptr, nullptr), 0); }
    ~PseudoTerminal()
    {
        ::close(controller_);
        ::close(terminal_);
    }
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;

    int terminal() const { return terminal_; }

    /// What reached the terminal up to the end of a line, or what there was when nothing came for a while.
    std::string readLine() const
    {
        std::string text;
        pollfd readable { controller_, POLLIN, 0 };
        while (text.find('\n') == std::string::npos && ::poll(&readable, 1, 5000) == 1) {
            char buffer[512];
            const ssize_t count = ::read(controller_, buffer, sizeof buffer);
            if (count <= 0)
                break;
            text.append(buffer, static_cast<std::size_t>(count));
        }
        return text;
    }

private:
    int controller_ = -1;
    int terminal_ = -1;
};

/// Routes all logging of a test to the system log sink, with its terminal copy going to `terminal`.
class ScopedSystemSink {
public:
    explicit ScopedSystemSink(int terminal)
        : previous_(setLogSink(detail::makeSystemLogSink(terminal)))
    {
    }
    ~ScopedSystemSink() { setLogSink(previous_); }

private:
    std::shared_ptr<LogSink> previous_;
};

TEST(SystemLogSink, CopiesEachLineToATerminalWithPrivateValuesRedacted)
{
    const PseudoTerminal pty;
    const ScopedSystemSink sink(pty.terminal());
    Logger("com.pexil.engine", "devices").notice("connected {} over {}", Private(std::string("Ada's iPhone")), "usb");
    const std::string line = pty.readLine();
    EXPECT_THAT(line, HasSubstr("com.pexil.engine[devices] notice: connected <private> over usb"));
    EXPECT_THAT(line, Not(HasSubstr("Ada")));
}

TEST(SystemLogSink, WritesNothingToADescriptorThatIsNotATerminal)
{
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_NONBLOCK | O_CLOEXEC), 0);
    {
        const ScopedSystemSink sink(fds[1]);
        Logger("com.pexil.engine", "devices").error("not for the pipe");
    }
    char byte;
    EXPECT_EQ(::read(fds[0], &byte, 1), -1);
    EXPECT_EQ(errno, EAGAIN);
    ::close(fds[0]);
    ::close(fds[1]);
}

TEST(SystemLogSink, IsWhereLinesGoWithoutAnInstalledSink)
{
    const auto previous = setLogSink(nullptr);
    Logger("com.pexil.engine", "tests").debug("the process's own system log sink runs: {}", Private(1));
    EXPECT_EQ(setLogSink(previous), nullptr);
}

} // namespace
} // namespace pexil::platform
