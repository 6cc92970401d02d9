#include "support/FakeEmulatorConsole.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace pexil::testsupport {

FakeEmulatorConsole::FakeEmulatorConsole(std::optional<std::string> token, std::string avdName)
    : token_(std::move(token))
    , avdName_(std::move(avdName))
{
    for (;;) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
            || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("bind failed");
        port_ = ntohs(address.sin_port);
        if (port_ < 5554 || port_ > 5585)
            break;
        ::close(listener_);
    }
    ::listen(listener_, 4);
    acceptThread_ = std::thread([this] {
        for (;;) {
            const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                if (errno == EINTR)
                    continue;
                return;
            }
            std::lock_guard lock(mutex_);
            connections_.push_back(fd);
            threads_.emplace_back([this, fd] { serve(fd); });
        }
    });
}

FakeEmulatorConsole::~FakeEmulatorConsole()
{
    ::shutdown(listener_, SHUT_RDWR);
    acceptThread_.join();
    ::close(listener_);
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(mutex_);
        for (const int fd : connections_)
            ::shutdown(fd, SHUT_RDWR);
        threads.swap(threads_);
    }
    for (auto& thread : threads)
        thread.join();
    for (const int fd : connections_)
        ::close(fd);
}

void FakeEmulatorConsole::serve(int fd)
{
    auto write = [fd](const std::string& text) { return ::send(fd, text.data(), text.size(), MSG_NOSIGNAL) >= 0; };
    std::string greeting = "Android Console: type 'help' for a list of commands\r\n";
    if (token_)
        greeting = "Android Console: Authentication required\r\nAndroid Console: type 'auth <auth_token>' to "
                   "authenticate\r\nAndroid Console: you can find your <auth_token> in \r\n"
                   "'/home/someone/.emulator_console_auth_token'\r\n";
    write(greeting + "OK\r\n");
    bool authenticated = !token_;
    std::string pending;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            return;
        pending.append(buffer, static_cast<std::size_t>(n));
        for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
            std::string command = pending.substr(0, end);
            pending.erase(0, end + 1);
            if (!command.empty() && command.back() == '\r')
                command.pop_back();
            {
                std::lock_guard lock(mutex_);
                commands_.push_back(command);
            }
            if (!write(answer(command, authenticated)))
                return;
        }
    }
}

std::string FakeEmulatorConsole::answer(const std::string& command, bool& authenticated)
{
    if (command.rfind("auth ", 0) == 0) {
        if (token_ && command.substr(5) == *token_) {
            authenticated = true;
            return "Android Console: Authentication accepted\r\nOK\r\n";
        }
        return "KO: authentication token does not match ~/.emulator_console_auth_token\r\n";
    }
    if (!authenticated)
        return "KO: unknown command, try 'help'\r\n";
    std::lock_guard lock(mutex_);
    if (command == "avd name")
        return avdName_ + "\r\nOK\r\n";
    if (command.rfind("geo fix ", 0) == 0) {
        lastFix_ = command.substr(8);
        return "OK\r\n";
    }
    if (command.rfind("avd snapshot save ", 0) == 0) {
        snapshots_.push_back(command.substr(18));
        return "OK\r\n";
    }
    if (command.rfind("avd snapshot load ", 0) == 0 || command.rfind("avd snapshot delete ", 0) == 0) {
        const std::string name = command.substr(command.rfind(' ') + 1);
        const auto it = std::find(snapshots_.begin(), snapshots_.end(), name);
        if (it == snapshots_.end())
            return "KO: snapshot '" + name + "' does not exist\r\n";
        if (command.rfind("avd snapshot delete ", 0) == 0)
            snapshots_.erase(it);
        return "OK\r\n";
    }
    if (command == "avd snapshot list") {
        if (snapshots_.empty())
            return "List of snapshots present on all disks:\r\nID        TAG               VM SIZE                DATE "
                   "      VM CLOCK\r\nThere is no snapshot available.\r\nOK\r\n";
        std::string reply = "List of snapshots present on all disks:\r\nID        TAG               VM SIZE            "
                            "    DATE       VM CLOCK\r\n";
        for (const std::string& name : snapshots_)
            reply += "--        " + name + "              82M 2024-05-01 10:20:30   00:00:12.345\r\n";
        return reply + "OK\r\n";
    }
    return "KO: unknown command, try 'help'\r\n";
}

std::vector<std::string> FakeEmulatorConsole::commands() const
{
    std::lock_guard lock(mutex_);
    return commands_;
}

std::vector<std::string> FakeEmulatorConsole::snapshots() const
{
    std::lock_guard lock(mutex_);
    return snapshots_;
}

std::optional<std::string> FakeEmulatorConsole::lastFix() const
{
    std::lock_guard lock(mutex_);
    return lastFix_;
}

} // namespace pexil::testsupport
