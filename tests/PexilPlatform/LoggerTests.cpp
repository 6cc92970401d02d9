#include "PexilPlatform/Logger.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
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

} // namespace
} // namespace pexil::platform
