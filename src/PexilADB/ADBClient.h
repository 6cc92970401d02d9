#pragma once

#include "PexilADB/ADBDevice.h"
#include "PexilADB/RawByteStream.h"
#include "PexilADB/ShellProtocol.h"
#include "PexilADB/SyncProtocol.h"
#include "PexilADB/ThrowingStream.h"
#include "PexilPlatform/Date.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

namespace pexil::adb {

class ByteStream;

/// A socket on the device that the adb server can connect to.
struct DeviceSocket {
    struct LocalAbstract {
        std::string name;
        bool operator==(const LocalAbstract&) const = default;
    };
    struct TCP {
        std::uint16_t port;
        bool operator==(const TCP&) const = default;
    };
    std::variant<LocalAbstract, TCP> value;

    static DeviceSocket localAbstract(std::string name) { return { LocalAbstract { std::move(name) } }; }
    static DeviceSocket tcp(std::uint16_t port) { return { TCP { port } }; }

    /// "localabstract:NAME" or "tcp:PORT".
    std::string service() const;

    bool operator==(const DeviceSocket&) const = default;
};

/// Client of the local adb server's host protocol. Every call opens its own connection through the connector;
/// streams handed out belong to the caller, who closes them. Copies are independent; any thread may use one.
class ADBClient {
public:
    explicit ADBClient(std::shared_ptr<const StreamConnector> connector);

    const std::shared_ptr<const StreamConnector>& connector() const { return connector_; }

    int version() const;
    std::vector<ADBDevice> devices() const;
    /// One list per message of the server; ends with an error when the server goes away. The reading starts at
    /// once and stops when the consumer drops the stream.
    ThrowingStream<std::vector<ADBDevice>> trackDevices() const;
    std::set<std::string> features(const std::string& serial) const;
    ADBDevice::State state(const std::string& serial) const;
    /// A connection positioned after the service's OKAY.
    std::shared_ptr<ByteStream> openService(const std::string& serial, const std::string& service) const;
    std::shared_ptr<ByteStream> connect(const std::string& serial, const DeviceSocket& socket) const;

    /// "shell,v2,raw:" + command; the standard input, when given, goes as 32 KiB pieces and a close-stdin packet.
    ShellResult shell(const std::string& serial, const std::string& command,
        const std::optional<platform::Bytes>& standardInput = std::nullopt) const;
    platform::Bytes legacyShell(const std::string& serial, const std::string& command) const;
    platform::Bytes exec(const std::string& serial, const std::string& command) const;
    std::shared_ptr<ByteStream> startShell(const std::string& serial, const std::string& command) const;
    FileStat stat(const std::string& serial, const std::string& path) const;
    /// A modification time before 1970 is sent as 0; one past what 32 bits hold is refused (ADBError::command).
    void push(const std::string& serial, const platform::Bytes& data, const std::string& path, std::uint32_t mode,
        platform::Date modifiedAt) const;
    platform::Bytes pull(const std::string& serial, const std::string& path) const;
    /// Stages the package in /data/local/tmp, runs "pm install" with -r, -t and -g as asked, removes the staged file.
    void install(
        const std::string& serial, const platform::Bytes& apk, bool replace, bool grantAll, bool allowTest) const;

    static constexpr std::size_t stdinPieceSize = 32768;
    static constexpr std::uint32_t installFileMode = 0644;

private:
    std::shared_ptr<ByteStream> open(const std::string& request) const;
    std::string singleReply(const std::string& request) const;

    std::shared_ptr<const StreamConnector> connector_;
};

/// Seconds since 1970 for the sync protocol: the fraction dropped, 0 before 1970; nothing past 2^32 - 1.
std::optional<std::uint32_t> syncSeconds(platform::Date date);

} // namespace pexil::adb
