#include "PexilADB/ADBClient.h"
#include "PexilADB/ADBError.h"
#include "PexilADB/ADBWire.h"
#include "PexilADB/ByteStream.h"
#include "PexilADB/MemoryByteStream.h"
#include "support/Polling.h"

#include <gtest/gtest.h>

#include <thread>

namespace pexil::adb {
namespace {

platform::Bytes bytes(std::string_view text)
{
    return platform::bytesFromString(text);
}

/// A host-protocol peer in memory: every connection runs `script` on the server's end in a thread of its own.
class ScriptedServer : public StreamConnector {
public:
    using Script = std::function<void(ByteStream& server)>;
    explicit ScriptedServer(Script script)
        : script_(std::move(script))
    {
    }
    ~ScriptedServer() override
    {
        for (auto& thread : threads_)
            thread.join();
    }
    std::shared_ptr<RawByteStream> connect() const override
    {
        auto [client, server] = MemoryByteStream::pair();
        std::lock_guard lock(mutex_);
        clients_.push_back(client);
        threads_.emplace_back([this, server = server] {
            ByteStream stream(server);
            try {
                script_(stream);
            } catch (const ADBError&) {
            }
            stream.close();
        });
        return client;
    }
    /// Whether the client side of every connection was closed (sending into it fails).
    bool allClosed() const
    {
        std::lock_guard lock(mutex_);
        for (const auto& client : clients_) {
            try {
                client->send({});
                return false;
            } catch (const ADBError&) {
            }
        }
        return true;
    }

private:
    Script script_;
    mutable std::mutex mutex_;
    mutable std::vector<std::thread> threads_;
    mutable std::vector<std::shared_ptr<MemoryByteStream>> clients_;
};

/// Reads one framed request from the client.
std::string request(ByteStream& server)
{
    const std::size_t length = ADBWire::length(server.read(4));
    const platform::Bytes text = server.read(length);
    return std::string(text.begin(), text.end());
}

platform::Bytes counted(std::string_view reply)
{
    platform::Bytes framed = ADBWire::request(reply);
    platform::Bytes okay = bytes("OKAY");
    okay.insert(okay.end(), framed.begin(), framed.end());
    return okay;
}

template <typename F> std::string failureOf(F&& call)
{
    try {
        call();
    } catch (const ADBError& error) {
        return error.description();
    }
    return "no failure";
}

TEST(ADBClient, ReadsVersionsAsHexadecimal)
{
    const std::pair<std::string, std::string> cases[] = {
        { "0029", "41" },
        { "00000029", "41" },
        { "fffffffff", "protocol violation: host:version answered \"fffffffff\"" },
        { "", "protocol violation: host:version answered \"\"" },
        { "29\n", "protocol violation: host:version answered \"29\\x0a\"" },
        { "zz", "protocol violation: host:version answered \"zz\"" },
    };
    for (const auto& [reply, outcome] : cases) {
        SCOPED_TRACE(reply);
        auto server = std::make_shared<ScriptedServer>([reply = reply](ByteStream& s) {
            EXPECT_EQ(request(s), "host:version");
            s.write(counted(reply));
        });
        const ADBClient client(server);
        std::string result;
        try {
            result = std::to_string(client.version());
        } catch (const ADBError& error) {
            result = error.description();
        }
        EXPECT_EQ(result, outcome);
        EXPECT_TRUE(server->allClosed());
    }
}

TEST(ADBClient, ReadsFeaturesDevicesAndStates)
{
    auto server = std::make_shared<ScriptedServer>([](ByteStream& s) {
        const std::string asked = request(s);
        if (asked == "host-serial:X:features")
            s.write(counted("shell_v2,cmd, ,stat_v2\n"));
        else if (asked == "host-serial:E:features" || asked == "host:devices-l")
            s.write(counted(""));
        else if (asked == "host-serial:X:get-state")
            s.write(counted("bootloader"));
    });
    const ADBClient client(server);
    EXPECT_EQ(client.features("X"), (std::set<std::string> { "shell_v2", "cmd", "stat_v2" }));
    EXPECT_TRUE(client.features("E").empty());
    EXPECT_TRUE(client.devices().empty());
    EXPECT_EQ(client.state("X"), ADBDevice::State("bootloader"));
}

TEST(ADBClient, ARefusedTransportNeverSendsTheServiceAndClosesTheConnection)
{
    std::atomic<bool> serviceSent = false;
    std::atomic<bool> done = false;
    auto server = std::make_shared<ScriptedServer>([&](ByteStream& s) {
        EXPECT_EQ(request(s), "host:transport:ghost");
        const std::string text = "device 'ghost' not found";
        platform::Bytes fail = bytes("FAIL");
        const platform::Bytes framed = ADBWire::request(text);
        fail.insert(fail.end(), framed.begin(), framed.end());
        s.write(fail);
        serviceSent = !s.readToEnd().empty();
        done = true;
    });
    const ADBClient client(server);
    EXPECT_EQ(failureOf([&] { client.openService("ghost", "shell,v2,raw:id"); }), "adb: device 'ghost' not found");
    testsupport::waitFor([&] { return done.load(); });
    EXPECT_FALSE(serviceSent);
}

TEST(ADBClient, ShellWritesStandardInputInPiecesThenClosesIt)
{
    std::vector<std::size_t> pieces;
    bool closedStdin = false;
    auto server = std::make_shared<ScriptedServer>([&](ByteStream& s) {
        EXPECT_EQ(request(s), "host:transport:X");
        s.write(bytes("OKAY"));
        EXPECT_EQ(request(s), "shell,v2,raw:cat");
        s.write(bytes("OKAY"));
        for (;;) {
            const auto packet = s.readShellPacket();
            if (!packet || std::holds_alternative<ShellPacket::CloseStdin>(packet->value)) {
                closedStdin = packet.has_value();
                break;
            }
            pieces.push_back(std::get<ShellPacket::Stdin>(packet->value).data.size());
        }
        s.write(ShellPacket::exit(3).encoded());
    });
    const ADBClient client(server);
    EXPECT_EQ(client.shell("X", "cat", platform::Bytes(70000, 'x')).exitCode, 3);
    server.reset();
    EXPECT_EQ(pieces, (std::vector<std::size_t> { 32768, 32768, 4464 }));
    EXPECT_TRUE(closedStdin);
}

TEST(ADBClient, PushSendsTheTimeInWholeSecondsSince1970)
{
    EXPECT_EQ(syncSeconds(platform::Date::fromTimeIntervalSince1970(1700000000.9)), 1700000000u);
    EXPECT_EQ(syncSeconds(platform::Date::fromTimeIntervalSince1970(-5)), 0u);
    EXPECT_EQ(syncSeconds(platform::Date::fromTimeIntervalSince1970(4294967296.0)), std::nullopt);
    const ADBClient client(std::make_shared<ScriptedServer>([](ByteStream&) {}));
    EXPECT_EQ(failureOf([&] { client.push("X", {}, "/p", 0644, platform::Date::fromTimeIntervalSince1970(5e9)); }),
        "device command failed: push /p: the modification time is past what the sync protocol can carry");
}

TEST(ADBClient, TrackingYieldsEveryMessageAndEndsWithTheServer)
{
    auto server = std::make_shared<ScriptedServer>([](ByteStream& s) {
        EXPECT_EQ(request(s), "host:track-devices-l");
        s.write(bytes("OKAY"));
        s.write(ADBWire::request(""));
        s.write(ADBWire::request("A\tdevice\n"));
    });
    const ADBClient client(server);
    auto lists = client.trackDevices();
    EXPECT_EQ(lists.next(), std::vector<ADBDevice> {});
    EXPECT_EQ(lists.next(), (std::vector<ADBDevice> { { "A", ADBDevice::State("device") } }));
    EXPECT_EQ(failureOf([&] { lists.next(); }), "stream closed: expected 4 bytes, the stream ended after 0");
    EXPECT_TRUE(server->allClosed());
}

TEST(ADBClient, TrackingStopsAndClosesWhenTheConsumerLeaves)
{
    std::atomic<bool> ended = false;
    auto server = std::make_shared<ScriptedServer>([&](ByteStream& s) {
        request(s);
        s.write(bytes("OKAY"));
        s.write(ADBWire::request("A\tdevice\n"));
        s.readToEnd();
        ended = true;
    });
    {
        const ADBClient client(server);
        auto lists = client.trackDevices();
        EXPECT_TRUE(lists.next());
    }
    // The tracking task may still hold the connector; the server's end sees the close.
    testsupport::waitFor([&] { return ended.load(); });
}

TEST(ADBClient, NamesDeviceSockets)
{
    EXPECT_EQ(DeviceSocket::tcp(8080).service(), "tcp:8080");
    EXPECT_EQ(DeviceSocket::localAbstract("abc").service(), "localabstract:abc");
}

} // namespace
} // namespace pexil::adb
