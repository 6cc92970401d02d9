#include "PexilADB/ADBClient.h"

#include "PexilADB/ADBError.h"
#include "PexilADB/ADBWire.h"
#include "PexilADB/ByteStream.h"
#include "PexilPlatform/Crypto.h"
#include "PexilPlatform/Task.h"
#include "PexilPlatform/Text.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace pexil::adb {

namespace {

// Runs `body` on the stream and closes it on every way out.
template <typename Body> auto closing(const std::shared_ptr<ByteStream>& stream, Body&& body)
{
    struct Closer {
        const std::shared_ptr<ByteStream>& stream;
        ~Closer() { stream->close(); }
    } closer { stream };
    return body(*stream);
}

// Runs `body` on the stream; closes it only when body throws.
template <typename Body> auto closingOnFailure(const std::shared_ptr<ByteStream>& stream, Body&& body)
{
    try {
        return body(*stream);
    } catch (...) {
        stream->close();
        throw;
    }
}

std::string readCountedReply(ByteStream& stream)
{
    const std::size_t length = ADBWire::length(stream.read(4));
    return decodeUTF8Lossy(stream.read(length));
}

} // namespace

std::string DeviceSocket::service() const
{
    if (const auto* local = std::get_if<LocalAbstract>(&value))
        return "localabstract:" + local->name;
    return "tcp:" + std::to_string(std::get<TCP>(value).port);
}

ADBClient::ADBClient(std::shared_ptr<const StreamConnector> connector)
    : connector_(std::move(connector))
{
}

std::shared_ptr<ByteStream> ADBClient::open(const std::string& request) const
{
    auto stream = std::make_shared<ByteStream>(connector_->connect());
    closingOnFailure(stream, [&](ByteStream& s) {
        s.write(ADBWire::request(request));
        s.expectOkay(request);
    });
    return stream;
}

std::string ADBClient::singleReply(const std::string& request) const
{
    return closing(open(request), [](ByteStream& s) { return readCountedReply(s); });
}

int ADBClient::version() const
{
    const std::string reply = singleReply("host:version");
    std::int64_t value = 0;
    bool valid = !reply.empty();
    for (const char c : reply) {
        const int digit = platform::hexDigitValue(c);
        if (digit < 0 || value > (std::numeric_limits<int>::max() - digit) / 16)
            valid = false;
        else
            value = value * 16 + digit;
        if (!valid)
            break;
    }
    if (!valid)
        throw ADBError::protocolViolation(
            "host:version answered " + ADBWire::printable(platform::bytesFromString(reply)));
    return static_cast<int>(value);
}

std::vector<ADBDevice> ADBClient::devices() const
{
    return ADBDevice::parseList(singleReply("host:devices-l"));
}

ThrowingStream<std::vector<ADBDevice>> ADBClient::trackDevices() const
{
    auto [stream, sink] = ThrowingStream<std::vector<ADBDevice>>::makeStream();
    const auto continuation = sink;
    platform::Task<void> task([connector = connector_, continuation]() {
        const ADBClient client(connector);
        std::shared_ptr<ByteStream> connection;
        try {
            connection = client.open("host:track-devices-l");
        } catch (...) {
            continuation.finish(std::current_exception());
            return;
        }
        for (;;) {
            if (platform::TaskBase::isCancelled()) {
                continuation.finish();
                connection->close();
                return;
            }
            try {
                continuation.yield(ADBDevice::parseList(readCountedReply(*connection)));
            } catch (...) {
                connection->close();
                // A read that ended because the consumer left is the normal end, not an error.
                if (platform::TaskBase::isCancelled())
                    continuation.finish();
                else
                    continuation.finish(std::current_exception());
                return;
            }
        }
    });
    continuation.onTermination([token = task.token()](platform::AsyncStreamTermination) { token.cancel(); });
    task.detach();
    return std::move(stream);
}

std::set<std::string> ADBClient::features(const std::string& serial) const
{
    const std::string reply = singleReply("host-serial:" + serial + ":features");
    std::set<std::string> names;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = reply.find(',', start);
        std::string piece = platform::trimmingWhitespaceAndNewlines(reply.substr(start, comma - start));
        if (!piece.empty())
            names.insert(std::move(piece));
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    return names;
}

ADBDevice::State ADBClient::state(const std::string& serial) const
{
    return ADBDevice::State(singleReply("host-serial:" + serial + ":get-state"));
}

std::shared_ptr<ByteStream> ADBClient::openService(const std::string& serial, const std::string& service) const
{
    auto stream = std::make_shared<ByteStream>(connector_->connect());
    closingOnFailure(stream, [&](ByteStream& s) {
        const std::string transport = "host:transport:" + serial;
        s.write(ADBWire::request(transport));
        s.expectOkay(transport);
        s.write(ADBWire::request(service));
        s.expectOkay(service);
    });
    return stream;
}

std::shared_ptr<ByteStream> ADBClient::connect(const std::string& serial, const DeviceSocket& socket) const
{
    return openService(serial, socket.service());
}

ShellResult ADBClient::shell(
    const std::string& serial, const std::string& command, const std::optional<platform::Bytes>& standardInput) const
{
    return closing(openService(serial, "shell,v2,raw:" + command), [&](ByteStream& s) {
        if (standardInput) {
            for (std::size_t offset = 0; offset < standardInput->size(); offset += stdinPieceSize) {
                const std::size_t count = std::min(stdinPieceSize, standardInput->size() - offset);
                const auto begin = standardInput->begin() + static_cast<std::ptrdiff_t>(offset);
                s.write(
                    ShellPacket::stdin(platform::Bytes(begin, begin + static_cast<std::ptrdiff_t>(count))).encoded());
            }
            s.write(ShellPacket::closeStdin().encoded());
        }
        return s.collectShellResult();
    });
}

platform::Bytes ADBClient::legacyShell(const std::string& serial, const std::string& command) const
{
    return closing(openService(serial, "shell:" + command), [](ByteStream& s) { return s.readToEnd(); });
}

platform::Bytes ADBClient::exec(const std::string& serial, const std::string& command) const
{
    return closing(openService(serial, "exec:" + command), [](ByteStream& s) { return s.readToEnd(); });
}

std::shared_ptr<ByteStream> ADBClient::startShell(const std::string& serial, const std::string& command) const
{
    return openService(serial, "shell,v2,raw:" + command);
}

FileStat ADBClient::stat(const std::string& serial, const std::string& path) const
{
    return closing(openService(serial, "sync:"), [&](ByteStream& s) { return s.syncStat(path); });
}

std::optional<std::uint32_t> syncSeconds(platform::Date date)
{
    const double seconds = std::floor(date.timeIntervalSince1970());
    if (!(seconds >= 0))
        return 0;
    if (seconds > 4294967295.0)
        return std::nullopt;
    return static_cast<std::uint32_t>(seconds);
}

void ADBClient::push(const std::string& serial, const platform::Bytes& data, const std::string& path,
    std::uint32_t mode, platform::Date modifiedAt) const
{
    const std::optional<std::uint32_t> seconds = syncSeconds(modifiedAt);
    // Wrapping the time into 32 bits would stamp the file with a wrong date; refusing says why.
    if (!seconds)
        throw ADBError::command("push " + path + ": the modification time is past what the sync protocol can carry");
    closing(openService(serial, "sync:"), [&](ByteStream& s) { s.syncSend(data, path, mode, *seconds); });
}

platform::Bytes ADBClient::pull(const std::string& serial, const std::string& path) const
{
    return closing(openService(serial, "sync:"), [&](ByteStream& s) { return s.syncReceive(path); });
}

void ADBClient::install(
    const std::string& serial, const platform::Bytes& apk, bool replace, bool grantAll, bool allowTest) const
{
    std::uint32_t number = 0;
    const platform::Bytes random = platform::randomBytes(sizeof number);
    std::memcpy(&number, random.data(), sizeof number);
    const std::string stagingPath = "/data/local/tmp/pexil-install-" + std::to_string(number) + ".apk";
    push(serial, apk, stagingPath, installFileMode, platform::Date::now());

    std::vector<std::string> words { "pm", "install" };
    if (replace)
        words.push_back("-r");
    if (allowTest)
        words.push_back("-t");
    if (grantAll)
        words.push_back("-g");
    words.push_back(stagingPath);
    const ShellResult result = closing(openService(serial, "shell,v2,raw:" + Shell::command(words)),
        [](ByteStream& s) { return s.collectShellResult(); });

    try {
        closing(openService(serial, "shell,v2,raw:" + Shell::command({ "rm", "-f", stagingPath })),
            [](ByteStream& s) { return s.collectShellResult(); });
    } catch (const std::exception&) {
        // The staged copy in /data/local/tmp is only litter; the install's own outcome is what the caller needs.
    }

    const std::string joined = result.output() + result.errorOutput();
    if (result.exitCode == 0 && joined.find("Success") != std::string::npos)
        return;
    throw ADBError::command("pm install: " + platform::trimmingWhitespaceAndNewlines(joined));
}

} // namespace pexil::adb
