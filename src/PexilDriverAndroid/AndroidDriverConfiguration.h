#pragma once

#include "PexilADB/ADBClient.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace pexil::driverandroid {

/// The companion apps on the Mac: two APKs of one version.
struct AgentPackage {
    std::filesystem::path agentAPK;
    std::filesystem::path automationAPK;
    std::string version;

    /// Reads "version.txt" of the companion folder (its failure is thrown); the APKs are not checked here.
    static AgentPackage fromDirectory(const std::filesystem::path& directory);

    /// Names on the device: the product identifier prefix and a suffix.
    static const std::string agentPackage;
    static const std::string automationPackage;
    static const std::string keyboard;
    static const std::string listener;
    static const std::string sessionReceiver;
    static const std::string instrumentation;

    bool operator==(const AgentPackage&) const = default;
};

/// The scrcpy server jar on the Mac and the version it is started with.
struct ScrcpyServerPackage {
    std::filesystem::path jar;
    std::string version;
    bool operator==(const ScrcpyServerPackage&) const = default;
};

/// What the driver knows of the adb program; filled by the tools that find and start it.
struct AndroidToolsState {
    enum class Status { notFound, found, running };
    Status status = Status::notFound;
    std::optional<std::string> path;
    std::optional<std::string> problem;

    /// The advice for this state; nothing when adb runs.
    std::optional<std::string> fix() const;
};

/// Finds the adb program and starts its server.
class AndroidTools {
public:
    virtual ~AndroidTools() = default;
    virtual AndroidToolsState read() = 0;
    /// May start the server; never fails.
    virtual void serverDidNotAnswer() = 0;
};

/// How the Android driver is built.
struct AndroidDriverConfiguration {
    AndroidDriverConfiguration(adb::ADBClient adb, std::optional<AgentPackage> agent,
        std::optional<ScrcpyServerPackage> scrcpy, std::filesystem::path emulatorConsoleTokenFile,
        int screenshotStreamFPS, bool installAgent,
        std::function<std::shared_ptr<const adb::StreamConnector>(int)> emulatorConsoleConnector = nullptr,
        std::chrono::nanoseconds pollInterval = std::chrono::seconds(2), std::shared_ptr<AndroidTools> tools = nullptr);

    adb::ADBClient adb;
    std::optional<AgentPackage> agent;
    std::optional<ScrcpyServerPackage> scrcpy;
    std::filesystem::path emulatorConsoleTokenFile;
    /// Always 1...30.
    int screenshotStreamFPS;
    bool installAgent;
    std::function<std::shared_ptr<const adb::StreamConnector>(int)> emulatorConsoleConnector;
    std::chrono::nanoseconds pollInterval;
    std::shared_ptr<AndroidTools> tools;

    /// A TCP connector to 127.0.0.1 at the port clamped into 0...65535, 5 s.
    static std::shared_ptr<const adb::StreamConnector> defaultConsoleConnector(int port);
};

} // namespace pexil::driverandroid
