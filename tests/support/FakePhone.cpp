#include "support/FakePhone.h"

#include "PexilPlatform/Process.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace pexil::testsupport {

namespace {

constexpr std::uint32_t A_CNXN = 0x4e584e43;
constexpr std::uint32_t A_OPEN = 0x4e45504f;
constexpr std::uint32_t A_OKAY = 0x59414b4f;
constexpr std::uint32_t A_CLSE = 0x45534c43;
constexpr std::uint32_t A_WRTE = 0x45545257;
constexpr std::uint32_t A_VERSION = 0x01000001;
constexpr std::uint32_t maxData = 256 * 1024;
constexpr std::size_t pieceSize = 64 * 1024;

void put32(std::string& out, std::uint32_t value)
{
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<char>(value >> shift));
}

std::uint32_t get32(const std::string& in, std::size_t offset)
{
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i)
        value = value << 8 | static_cast<unsigned char>(in[offset + static_cast<std::size_t>(i)]);
    return value;
}

bool readFully(int fd, char* data, std::size_t count)
{
    std::size_t done = 0;
    while (done < count) {
        const ssize_t n = ::recv(fd, data + done, count - done, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

int listenOnLoopback(std::uint16_t& port)
{
    for (;;) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            throw std::runtime_error("socket failed");
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = 0;
        socklen_t length = sizeof address;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
            || ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            ::close(fd);
            throw std::runtime_error("bind failed");
        }
        port = ntohs(address.sin_port);
        // The adb server probes 5555-5585 as emulators; a fake there would be taken for one.
        if ((port >= 5555 && port <= 5585) || port == 5037) {
            ::close(fd);
            continue;
        }
        return fd;
    }
}

} // namespace

struct FakePhone::Stream::State {
    std::mutex mutex;
    std::condition_variable changed;
    std::string inbound;
    bool closed = false;
    bool canSend = true;
    std::uint32_t localID = 0;
    std::uint32_t remoteID = 0;
    std::function<void(std::uint32_t, std::uint32_t, std::uint32_t, const std::string&)> send;
};

struct FakePhone::Connection {
    int fd = -1;
    std::mutex writeMutex;
    std::mutex mutex;
    std::map<std::uint32_t, std::shared_ptr<Stream::State>> streams;
    std::uint32_t nextID = 1;

    void send(std::uint32_t command, std::uint32_t arg0, std::uint32_t arg1, const std::string& data)
    {
        std::uint32_t check = 0;
        for (const char c : data)
            check += static_cast<unsigned char>(c);
        std::string message;
        put32(message, command);
        put32(message, arg0);
        put32(message, arg1);
        put32(message, static_cast<std::uint32_t>(data.size()));
        put32(message, check);
        put32(message, command ^ 0xffffffff);
        message += data;
        std::lock_guard lock(writeMutex);
        std::size_t sent = 0;
        while (sent < message.size()) {
            const ssize_t n = ::send(fd, message.data() + sent, message.size() - sent, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return;
            sent += static_cast<std::size_t>(n);
        }
    }
};

std::string FakePhone::Stream::readSome(std::size_t max)
{
    std::unique_lock lock(state_->mutex);
    state_->changed.wait(lock, [&] { return !state_->inbound.empty() || state_->closed; });
    std::string taken = state_->inbound.substr(0, max);
    state_->inbound.erase(0, taken.size());
    return taken;
}

std::optional<std::string> FakePhone::Stream::read(std::size_t count)
{
    std::unique_lock lock(state_->mutex);
    state_->changed.wait(lock, [&] { return state_->inbound.size() >= count || state_->closed; });
    if (state_->inbound.size() < count)
        return std::nullopt;
    std::string taken = state_->inbound.substr(0, count);
    state_->inbound.erase(0, count);
    return taken;
}

bool FakePhone::Stream::write(const std::string& bytes)
{
    for (std::size_t offset = 0; offset < bytes.size(); offset += pieceSize) {
        {
            std::unique_lock lock(state_->mutex);
            state_->changed.wait(lock, [&] { return state_->canSend || state_->closed; });
            if (state_->closed)
                return false;
            state_->canSend = false;
        }
        state_->send(A_WRTE, state_->localID, state_->remoteID, bytes.substr(offset, pieceSize));
    }
    return true;
}

void FakePhone::Stream::close()
{
    {
        std::lock_guard lock(state_->mutex);
        if (state_->closed)
            return;
        state_->closed = true;
    }
    state_->changed.notify_all();
    state_->send(A_CLSE, state_->localID, state_->remoteID, "");
}

FakePhone::FakePhone()
    : FakePhone(Options {})
{
}

FakePhone::FakePhone(Options options)
    : options_(std::move(options))
{
    listener_ = listenOnLoopback(port_);
    ::listen(listener_, 16);
    acceptThread_ = std::thread([this] { acceptLoop(); });
}

FakePhone::~FakePhone()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    ::shutdown(listener_, SHUT_RDWR);
    acceptThread_.join();
    ::close(listener_);
    dropConnections();
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(mutex_);
        threads.swap(threads_);
    }
    for (std::thread& thread : threads)
        thread.join();
    std::lock_guard lock(mutex_);
    for (const auto& connection : connections_)
        ::close(connection->fd);
}

void FakePhone::acceptLoop()
{
    for (;;) {
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        auto connection = std::make_shared<Connection>();
        connection->fd = fd;
        std::lock_guard lock(mutex_);
        if (stopping_) {
            ::close(fd);
            return;
        }
        connections_.push_back(connection);
        threads_.emplace_back([this, connection] { serve(connection); });
    }
}

void FakePhone::dropConnections()
{
    std::vector<std::shared_ptr<Connection>> connections;
    {
        std::lock_guard lock(mutex_);
        connections = connections_;
    }
    for (const auto& connection : connections) {
        ::shutdown(connection->fd, SHUT_RDWR);
        std::lock_guard lock(connection->mutex);
        for (auto& [id, stream] : connection->streams) {
            {
                std::lock_guard streamLock(stream->mutex);
                stream->closed = true;
            }
            stream->changed.notify_all();
        }
    }
}

void FakePhone::serve(std::shared_ptr<Connection> connection)
{
    std::string header(24, '\0');
    while (readFully(connection->fd, header.data(), header.size())) {
        const std::uint32_t command = get32(header, 0);
        const std::uint32_t arg0 = get32(header, 4);
        const std::uint32_t arg1 = get32(header, 8);
        const std::uint32_t length = get32(header, 12);
        if (length > 4 * 1024 * 1024)
            break;
        std::string data(length, '\0');
        if (length > 0 && !readFully(connection->fd, data.data(), length))
            break;

        if (command == A_CNXN) {
            const std::string banner = "device::ro.product.name=" + options_.product + ";ro.product.model="
                + options_.model + ";ro.product.device=" + options_.device + ";features=" + options_.features;
            connection->send(A_CNXN, A_VERSION, maxData, banner);
        } else if (command == A_OPEN) {
            std::string service = data.substr(0, data.find('\0'));
            auto state = std::make_shared<Stream::State>();
            {
                std::lock_guard lock(connection->mutex);
                state->localID = connection->nextID++;
                connection->streams[state->localID] = state;
            }
            state->remoteID = arg0;
            state->send = [weak = std::weak_ptr<Connection>(connection)](
                              std::uint32_t c, std::uint32_t a, std::uint32_t b, const std::string& d) {
                if (auto strong = weak.lock())
                    strong->send(c, a, b, d);
            };
            Stream stream;
            stream.state_ = state;
            std::lock_guard lock(mutex_);
            services_.push_back(service);
            if (stopping_)
                break;
            threads_.emplace_back([this, connection, service, stream] { runService(connection, service, stream); });
        } else if (command == A_WRTE || command == A_OKAY || command == A_CLSE) {
            std::shared_ptr<Stream::State> state;
            {
                std::lock_guard lock(connection->mutex);
                const auto it = connection->streams.find(arg1);
                if (it != connection->streams.end())
                    state = it->second;
                if (state && command == A_CLSE)
                    connection->streams.erase(it);
            }
            if (!state)
                continue;
            {
                std::lock_guard lock(state->mutex);
                if (command == A_WRTE)
                    state->inbound += data;
                else if (command == A_OKAY)
                    state->canSend = true;
                else
                    state->closed = true;
            }
            state->changed.notify_all();
            if (command == A_WRTE)
                connection->send(A_OKAY, state->localID, state->remoteID, "");
        }
    }
    ::shutdown(connection->fd, SHUT_RDWR);
    std::lock_guard lock(connection->mutex);
    for (auto& [id, stream] : connection->streams) {
        {
            std::lock_guard streamLock(stream->mutex);
            stream->closed = true;
        }
        stream->changed.notify_all();
    }
}

void FakePhone::runService(std::shared_ptr<Connection> connection, const std::string& service, Stream stream)
{
    auto startsWith = [&](std::string_view prefix) { return service.compare(0, prefix.size(), prefix) == 0; };
    bool accepted = false;
    auto accept = [&] {
        accepted = true;
        connection->send(A_OKAY, stream.state_->localID, stream.state_->remoteID, "");
    };
    if (startsWith("shell,v2,raw:") || startsWith("shell,v2:")) {
        accept();
        serveShellV2(service.substr(service.find(':') + 1), stream);
    } else if (startsWith("shell:") || startsWith("exec:")) {
        accept();
        const std::string command = service.substr(service.find(':') + 1);
        {
            std::lock_guard lock(mutex_);
            commands_.push_back(command);
        }
        const ShellReply answer = reply(command, [] { return std::string(); });
        stream.write(answer.out + (startsWith("shell:") ? answer.err : ""));
    } else if (service == "sync:") {
        accept();
        serveSync(stream);
    } else if (startsWith("localabstract:")) {
        std::function<void(Stream&)> handler;
        {
            std::lock_guard lock(mutex_);
            const auto it = sockets_.find(service.substr(14));
            if (it != sockets_.end())
                handler = it->second;
        }
        if (handler) {
            accept();
            handler(stream);
        }
    }
    if (!accepted) {
        // A refused open is closed with no local id, as a phone does; the host then answers its client FAIL.
        {
            std::lock_guard lock(stream.state_->mutex);
            stream.state_->closed = true;
        }
        connection->send(A_CLSE, 0, stream.state_->remoteID, "");
        return;
    }
    stream.close();
}

void FakePhone::serveShellV2(const std::string& command, Stream& stream)
{
    {
        std::lock_guard lock(mutex_);
        commands_.push_back(command);
    }
    auto readStdin = [&stream] {
        std::string input;
        for (;;) {
            const auto header = stream.read(5);
            if (!header)
                return input;
            const std::uint32_t length = get32(*header, 1);
            const auto payload = stream.read(length);
            if (!payload)
                return input;
            if ((*header)[0] == 0)
                input += *payload;
            else if ((*header)[0] == 4)
                return input;
        }
    };
    const ShellReply answer = reply(command, readStdin);
    auto packet = [](char id, const std::string& payload) {
        std::string bytes(1, id);
        put32(bytes, static_cast<std::uint32_t>(payload.size()));
        return bytes + payload;
    };
    std::string out;
    if (!answer.out.empty())
        out += packet(1, answer.out);
    if (!answer.err.empty())
        out += packet(2, answer.err);
    if (answer.exitCode >= 0)
        out += packet(3, std::string(1, static_cast<char>(answer.exitCode)));
    stream.write(out);
}

void FakePhone::serveSync(Stream& stream)
{
    auto message = [](const char* id, std::uint32_t value, const std::string& payload = "") {
        std::string bytes(id, 4);
        put32(bytes, value);
        return bytes + payload;
    };
    for (;;) {
        const auto header = stream.read(8);
        if (!header)
            return;
        const std::string id = header->substr(0, 4);
        const std::uint32_t length = get32(*header, 4);
        if (id == "QUIT")
            return;
        if (length > 1024 * 1024)
            return;
        const auto payload = stream.read(length);
        if (!payload)
            return;
        if (id == "STAT") {
            const std::optional<File> found = file(*payload);
            std::string reply = message("STAT", found ? found->mode : 0);
            put32(reply, found ? static_cast<std::uint32_t>(found->content.size()) : 0);
            put32(reply, found ? found->modifiedAt : 0);
            stream.write(reply);
        } else if (id == "RECV") {
            const std::optional<File> found = file(*payload);
            if (!found) {
                const std::string text = "remote object '" + *payload + "' does not exist";
                stream.write(message("FAIL", static_cast<std::uint32_t>(text.size()), text));
                continue;
            }
            std::string reply;
            for (std::size_t offset = 0; offset < found->content.size(); offset += pieceSize) {
                const std::string piece = found->content.substr(offset, pieceSize);
                reply += message("DATA", static_cast<std::uint32_t>(piece.size()), piece);
            }
            reply += message("DONE", 0);
            stream.write(reply);
        } else if (id == "SEND") {
            const std::size_t comma = payload->rfind(',');
            const std::string path = payload->substr(0, comma);
            File received { .mode = comma == std::string::npos
                    ? 0100644
                    : 0100000 | static_cast<std::uint32_t>(std::stoul(payload->substr(comma + 1))) };
            for (;;) {
                const auto part = stream.read(8);
                if (!part)
                    return;
                const std::uint32_t value = get32(*part, 4);
                if (part->substr(0, 4) == "DONE") {
                    received.modifiedAt = value;
                    break;
                }
                if (part->substr(0, 4) != "DATA" || value > 1024 * 1024)
                    return;
                const auto data = stream.read(value);
                if (!data)
                    return;
                received.content += *data;
            }
            std::optional<std::string> readOnly;
            {
                std::lock_guard lock(mutex_);
                readOnly = readOnlyFolder_;
            }
            if (readOnly && path.compare(0, readOnly->size(), *readOnly) == 0) {
                const std::string text = "couldn't create file: Read-only file system";
                stream.write(message("FAIL", static_cast<std::uint32_t>(text.size()), text));
                continue;
            }
            putFile(path, received);
            stream.write(message("OKAY", 0));
        } else if (id == "LIST") {
            std::string reply;
            std::string folder = *payload;
            if (!folder.empty() && folder.back() != '/')
                folder += '/';
            std::lock_guard lock(mutex_);
            for (const auto& [path, entry] : files_) {
                if (path.compare(0, folder.size(), folder) != 0 || path.find('/', folder.size()) != std::string::npos)
                    continue;
                const std::string name = path.substr(folder.size());
                std::string dent = message("DENT", entry.mode);
                put32(dent, static_cast<std::uint32_t>(entry.content.size()));
                put32(dent, entry.modifiedAt);
                put32(dent, static_cast<std::uint32_t>(name.size()));
                reply += dent + name;
            }
            reply += message("DONE", 0);
            put32(reply, 0);
            put32(reply, 0);
            put32(reply, 0);
            stream.write(reply);
        } else {
            const std::string text = "unknown sync request";
            stream.write(message("FAIL", static_cast<std::uint32_t>(text.size()), text));
            return;
        }
    }
}

FakePhone::ShellReply FakePhone::reply(const std::string& command, const std::function<std::string()>& readStdin)
{
    ShellScript script;
    {
        std::lock_guard lock(mutex_);
        if (const auto it = exact_.find(command); it != exact_.end())
            return it->second;
        std::optional<ShellReply> best;
        std::size_t bestLength = 0;
        for (const auto& [prefix, answer] : prefixes_) {
            if (command.compare(0, prefix.size(), prefix) == 0 && prefix.size() >= bestLength) {
                best = answer;
                bestLength = prefix.size();
            }
        }
        if (best)
            return *best;
        script = script_;
    }
    if (script)
        return script(command, readStdin);
    return { "", "/system/bin/sh: " + command.substr(0, command.find(' ')) + ": inaccessible or not found\n", 127 };
}

void FakePhone::respond(const std::string& command, ShellReply reply)
{
    std::lock_guard lock(mutex_);
    exact_[command] = std::move(reply);
}

void FakePhone::respondToPrefix(const std::string& prefix, ShellReply reply)
{
    std::lock_guard lock(mutex_);
    prefixes_[prefix] = std::move(reply);
}

void FakePhone::setShellScript(ShellScript script)
{
    std::lock_guard lock(mutex_);
    script_ = std::move(script);
}

void FakePhone::setSocket(const std::string& name, std::function<void(Stream&)> handler)
{
    std::lock_guard lock(mutex_);
    sockets_[name] = std::move(handler);
}

void FakePhone::putFile(const std::string& path, File file)
{
    std::lock_guard lock(mutex_);
    files_[path] = std::move(file);
}

std::optional<FakePhone::File> FakePhone::file(const std::string& path) const
{
    std::lock_guard lock(mutex_);
    const auto it = files_.find(path);
    if (it == files_.end())
        return std::nullopt;
    return it->second;
}

void FakePhone::setReadOnlyFolder(const std::string& folder)
{
    std::lock_guard lock(mutex_);
    readOnlyFolder_ = folder;
}

std::vector<std::string> FakePhone::commands() const
{
    std::lock_guard lock(mutex_);
    return commands_;
}

std::vector<std::string> FakePhone::services() const
{
    std::lock_guard lock(mutex_);
    return services_;
}

std::uint16_t freeLoopbackPort()
{
    std::uint16_t port = 0;
    const int fd = listenOnLoopback(port);
    ::close(fd);
    return port;
}

namespace {

const std::filesystem::path adbPath = "/usr/bin/adb";

} // namespace

bool AdbServer::available()
{
    return std::filesystem::exists(adbPath);
}

AdbServer::AdbServer()
    : port_(freeLoopbackPort())
{
    char folder[] = "/tmp/pexil-adb-home-XXXXXX";
    if (::mkdtemp(folder) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    home_ = folder;
    run({ "start-server" });
}

AdbServer::~AdbServer()
{
    try {
        run({ "kill-server" });
    } catch (const std::exception&) {
    }
    std::error_code ignored;
    std::filesystem::remove_all(home_, ignored);
}

std::string AdbServer::run(const std::vector<std::string>& arguments) const
{
    platform::ProcessOptions options;
    options.executable = adbPath;
    options.arguments = { "-P", std::to_string(port_) };
    options.arguments.insert(options.arguments.end(), arguments.begin(), arguments.end());
    options.environment
        = { { "HOME", home_ }, { "PATH", "/usr/bin:/bin" }, { "ANDROID_ADB_SERVER_PORT", std::to_string(port_) } };
    options.timeout = std::chrono::seconds(30);
    const platform::ProcessResult result = platform::runProcess(options);
    if (result.exitStatus != 0)
        throw std::runtime_error(
            "adb " + arguments.front() + " failed: " + result.standardError + result.standardOutput);
    return result.standardOutput;
}

void AdbServer::attach(const FakePhone& phone) const
{
    const std::string output = run({ "connect", phone.serial() });
    if (output.find("connected to") == std::string::npos)
        throw std::runtime_error("adb connect failed: " + output);
}

void AdbServer::detach(const FakePhone& phone) const
{
    run({ "disconnect", phone.serial() });
}

} // namespace pexil::testsupport
