#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace pexil::testsupport {

/// A phone on loopback TCP that speaks the device side of the adb transport (connection without authentication,
/// open, ready, write, close) and serves scripted services: "shell,v2" with exit codes, legacy "shell:", "exec:",
/// "sync:" (stat, send, receive, list) and abstract local sockets. Attach it to an adb server with
/// `adb connect 127.0.0.1:<port>`. Its port is never one the adb server probes as an emulator (5555-5585).
class FakePhone {
public:
    /// One service connection as a script sees it.
    class Stream {
    public:
        /// Up to `max` bytes; empty once the host closed the stream and everything was read.
        std::string readSome(std::size_t max);
        /// Exactly `count` bytes, or nothing when the stream ends first.
        std::optional<std::string> read(std::size_t count);
        /// Sends in pieces, each waiting for the host's ready; false once the stream is closed.
        bool write(const std::string& bytes);
        void close();

    private:
        friend class FakePhone;
        struct State;
        std::shared_ptr<State> state_;
    };

    struct ShellReply {
        std::string out;
        std::string err;
        int exitCode = 0;
    };

    /// A script for shell commands: the command line and the standard input the host sent (for "shell,v2",
    /// read up to its close-stdin packet only when the script asks for it).
    using ShellScript
        = std::function<ShellReply(const std::string& command, const std::function<std::string()>& readStdin)>;

    struct File {
        std::string content;
        std::uint32_t mode = 0100644;
        std::uint32_t modifiedAt = 0;
    };

    struct Options {
        std::string product = "fakeproduct";
        std::string model = "Fake_Phone";
        std::string device = "fakedevice";
        std::string features = "shell_v2,cmd,stat_v2";
    };

    FakePhone();
    explicit FakePhone(Options options);
    ~FakePhone();
    FakePhone(const FakePhone&) = delete;
    FakePhone& operator=(const FakePhone&) = delete;

    std::uint16_t port() const { return port_; }
    /// The serial an adb server gives it after `adb connect`.
    std::string serial() const { return "127.0.0.1:" + std::to_string(port_); }

    /// The reply for exactly this command line; wins over prefixes and the script.
    void respond(const std::string& command, ShellReply reply);
    /// The reply for every command line that starts with `prefix` (the longest prefix wins).
    void respondToPrefix(const std::string& prefix, ShellReply reply);
    /// Called for command lines that no reply matches; by default they fail with 127 as an unknown command would.
    void setShellScript(ShellScript script);
    /// Runs for every connection to "localabstract:<name>".
    void setSocket(const std::string& name, std::function<void(Stream&)> handler);

    void putFile(const std::string& path, File file);
    std::optional<File> file(const std::string& path) const;
    /// Pushes to paths below this folder fail with "Read-only file system".
    void setReadOnlyFolder(const std::string& folder);

    /// Every shell command line received (v2, legacy and exec), in order.
    std::vector<std::string> commands() const;
    /// Every service opened, in order.
    std::vector<std::string> services() const;
    /// Drops every transport connection, as a phone pulled from the cable.
    void dropConnections();

private:
    struct Connection;
    void acceptLoop();
    void serve(std::shared_ptr<Connection> connection);
    void runService(std::shared_ptr<Connection> connection, const std::string& service, Stream stream);
    void serveShellV2(const std::string& command, Stream& stream);
    void serveSync(Stream& stream);
    ShellReply reply(const std::string& command, const std::function<std::string()>& readStdin);

    Options options_;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::thread acceptThread_;

    mutable std::mutex mutex_;
    bool stopping_ = false;
    std::vector<std::shared_ptr<Connection>> connections_;
    std::vector<std::thread> threads_;
    std::map<std::string, ShellReply> exact_;
    std::map<std::string, ShellReply> prefixes_;
    ShellScript script_;
    std::map<std::string, std::function<void(Stream&)>> sockets_;
    std::map<std::string, File> files_;
    std::optional<std::string> readOnlyFolder_;
    std::vector<std::string> commands_;
    std::vector<std::string> services_;
};

/// A real adb server (Debian's adb) on a private port with its own home folder; killed on destruction.
class AdbServer {
public:
    AdbServer();
    ~AdbServer();
    AdbServer(const AdbServer&) = delete;
    AdbServer& operator=(const AdbServer&) = delete;

    /// Whether /usr/bin/adb exists; tests that need the server skip without it.
    static bool available();

    std::uint16_t port() const { return port_; }
    /// Runs the adb program against this server ("-P <port>" first); returns its standard output.
    std::string run(const std::vector<std::string>& arguments) const;
    /// `adb connect` to the fake phone.
    void attach(const FakePhone& phone) const;
    void detach(const FakePhone& phone) const;

private:
    std::uint16_t port_ = 0;
    std::string home_;
};

/// A loopback port that nothing listens on now and that the adb server never probes.
std::uint16_t freeLoopbackPort();

} // namespace pexil::testsupport
