#include "PexilDriverAndroid/AndroidDriverConfiguration.h"

#include "PexilADB/TCPConnector.h"
#include "PexilPlatform/Text.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <system_error>

namespace pexil::driverandroid {

namespace {

// The maker's reverse-DNS prefix of every name the product puts on a device.
const std::string productPrefix = "app.pexil";

} // namespace

const std::string AgentPackage::agentPackage = productPrefix + ".agent";
const std::string AgentPackage::automationPackage = productPrefix + ".agent.automation";
const std::string AgentPackage::keyboard = productPrefix + ".agent/.PexilInputMethod";
const std::string AgentPackage::listener = productPrefix + ".agent/.PexilNotificationListener";
const std::string AgentPackage::sessionReceiver = productPrefix + ".agent/.SessionReceiver";
const std::string AgentPackage::instrumentation = productPrefix + ".agent.automation/.PexilAutomation";

AgentPackage AgentPackage::fromDirectory(const std::filesystem::path& directory)
{
    const std::filesystem::path versionFile = directory / "version.txt";
    std::ifstream file(versionFile, std::ios::binary);
    if (!file)
        throw std::system_error(
            std::make_error_code(std::errc::no_such_file_or_directory), "cannot read " + versionFile.string());
    std::stringstream contents;
    contents << file.rdbuf();
    return { directory / "pexil-agent.apk", directory / "pexil-automation.apk",
        platform::trimmingWhitespaceAndNewlines(platform::repairUTF8(contents.str())) };
}

std::optional<std::string> AndroidToolsState::fix() const
{
    switch (status) {
    case Status::notFound:
        return "Install the Android tools: in Terminal, run `brew install android-platform-tools`.";
    case Status::found:
        return problem.value_or("Pexil is starting the Android tools.");
    case Status::running:
        return std::nullopt;
    }
    return std::nullopt;
}

AndroidDriverConfiguration::AndroidDriverConfiguration(adb::ADBClient adb, std::optional<AgentPackage> agent,
    std::optional<ScrcpyServerPackage> scrcpy, std::filesystem::path emulatorConsoleTokenFile, int screenshotStreamFPS,
    bool installAgent, std::function<std::shared_ptr<const adb::StreamConnector>(int)> emulatorConsoleConnector,
    std::chrono::nanoseconds pollInterval, std::shared_ptr<AndroidTools> tools)
    : adb(std::move(adb))
    , agent(std::move(agent))
    , scrcpy(std::move(scrcpy))
    , emulatorConsoleTokenFile(std::move(emulatorConsoleTokenFile))
    , screenshotStreamFPS(std::clamp(screenshotStreamFPS, 1, 30))
    , installAgent(installAgent)
    , emulatorConsoleConnector(emulatorConsoleConnector ? std::move(emulatorConsoleConnector) : defaultConsoleConnector)
    , pollInterval(pollInterval)
    , tools(std::move(tools))
{
}

std::shared_ptr<const adb::StreamConnector> AndroidDriverConfiguration::defaultConsoleConnector(int port)
{
    return std::make_shared<adb::TCPConnector>(
        "127.0.0.1", static_cast<std::uint16_t>(std::clamp(port, 0, 65535)), std::chrono::seconds(5));
}

} // namespace pexil::driverandroid
