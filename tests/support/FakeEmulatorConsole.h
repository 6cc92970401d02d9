#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace pexil::testsupport {

/// An Android emulator's text console on loopback TCP: greeting, token authentication, "avd name", "geo fix" and
/// the snapshot commands. Its port is never one the adb server probes as an emulator.
class FakeEmulatorConsole {
public:
    /// Without a token no authentication is asked for.
    explicit FakeEmulatorConsole(
        std::optional<std::string> token = std::nullopt, std::string avdName = "Pixel_7_API_34");
    ~FakeEmulatorConsole();
    FakeEmulatorConsole(const FakeEmulatorConsole&) = delete;
    FakeEmulatorConsole& operator=(const FakeEmulatorConsole&) = delete;

    std::uint16_t port() const { return port_; }
    /// Every command line received, in order.
    std::vector<std::string> commands() const;
    std::vector<std::string> snapshots() const;
    /// The last "geo fix" arguments.
    std::optional<std::string> lastFix() const;

private:
    void serve(int fd);
    std::string answer(const std::string& command, bool& authenticated);

    std::optional<std::string> token_;
    std::string avdName_;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::thread acceptThread_;
    mutable std::mutex mutex_;
    std::vector<int> connections_;
    std::vector<std::thread> threads_;
    std::vector<std::string> commands_;
    std::vector<std::string> snapshots_;
    std::optional<std::string> lastFix_;
};

} // namespace pexil::testsupport
