#include "PexilADB/ADBError.h"
#include "PexilADB/ByteStream.h"
#include "PexilADB/MemoryByteStream.h"
#include "PexilADB/ShellProtocol.h"
#include "PexilADB/SyncProtocol.h"
#include "PexilPlatform/Task.h"

#include <gtest/gtest.h>

namespace pexil::adb {
namespace {

platform::Bytes bytes(std::string_view text)
{
    return platform::bytesFromString(text);
}

platform::Bytes concat(std::initializer_list<platform::Bytes> parts)
{
    platform::Bytes all;
    for (const auto& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

/// A buffered stream that reads `wire` and then its end, and whose writes go to `sent`, which stays open.
struct Peer {
    explicit Peer(const platform::Bytes& wire)
    {
        auto received = std::make_shared<MemoryByteStream::Queue>();
        received->append(wire);
        received->close();
        stream = std::make_unique<ByteStream>(std::make_shared<MemoryByteStream>(received, sent));
    }
    std::shared_ptr<MemoryByteStream::Queue> sent = std::make_shared<MemoryByteStream::Queue>();
    std::unique_ptr<ByteStream> stream;
};

template <typename F> std::string failureOf(F&& call)
{
    try {
        call();
    } catch (const ADBError& error) {
        return error.description();
    }
    return "no failure";
}

TEST(ShellPacket, EncodesItsWireForm)
{
    EXPECT_EQ(ShellPacket::closeStdin().encoded(), (platform::Bytes { 4, 0, 0, 0, 0 }));
    EXPECT_EQ(ShellPacket::exit(1).encoded(), (platform::Bytes { 3, 1, 0, 0, 0, 1 }));
    EXPECT_EQ(ShellPacket::stdout(bytes("ok")).encoded(), (platform::Bytes { 1, 2, 0, 0, 0, 'o', 'k' }));
    EXPECT_EQ(ShellPacket::windowSizeChange("24x80").encoded()[0], 5);
    EXPECT_EQ(ShellPacket::decode(3, { 7, 9 }), ShellPacket::exit(7));
    EXPECT_EQ(failureOf([] { ShellPacket::decode(3, {}); }), "protocol violation: shell exit packet without a code");
    EXPECT_EQ(failureOf([] { ShellPacket::decode(6, {}); }), "protocol violation: unknown shell packet id 6");
}

TEST(ShellResultCollection, GathersOutputsUntilTheExitPacket)
{
    const struct {
        std::string name;
        platform::Bytes wire;
        std::variant<ShellResult, std::string> outcome;
    } cases[] = {
        { "interleaved outputs",
            concat({ ShellPacket::stdout(bytes("a")).encoded(), ShellPacket::stderr(bytes("b")).encoded(),
                ShellPacket::stdout(bytes("c")).encoded(), ShellPacket::exit(0).encoded() }),
            ShellResult { bytes("ac"), bytes("b"), 0 } },
        { "end without exit",
            concat({ ShellPacket::stdout(bytes("x")).encoded(), ShellPacket::stdout(bytes("y")).encoded() }),
            ShellResult { bytes("xy"), {}, 255 } },
        { "skipped kinds and empty output",
            concat({ ShellPacket::stdin(bytes("i")).encoded(), ShellPacket::closeStdin().encoded(),
                ShellPacket::windowSizeChange("1x1").encoded(), ShellPacket::stdout({}).encoded(),
                ShellPacket::exit(3).encoded(), ShellPacket::stdout(bytes("late")).encoded() }),
            ShellResult { {}, {}, 3 } },
        { "cut after the id", platform::Bytes { 1 }, "stream closed: expected 4 bytes, the stream ended after 0" },
        { "cut payload", platform::Bytes { 1, 5, 0, 0, 0, 'a' },
            "stream closed: expected 5 bytes, the stream ended after 1" },
        { "exit without code", platform::Bytes { 3, 0, 0, 0, 0 },
            "protocol violation: shell exit packet without a code" },
        { "unknown id", platform::Bytes { 9, 0, 0, 0, 0 }, "protocol violation: unknown shell packet id 9" },
        { "absurd length", platform::Bytes { 1, 0xff, 0xff, 0xff, 0xff },
            "protocol violation: shell packet of 4294967295 bytes" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Peer peer(c.wire);
        if (const auto* expected = std::get_if<ShellResult>(&c.outcome))
            EXPECT_EQ(peer.stream->collectShellResult(), *expected);
        else
            EXPECT_EQ(failureOf([&] { peer.stream->collectShellResult(); }), std::get<std::string>(c.outcome));
    }
}

TEST(ShellResultCollection, LeavesPacketsAfterTheExitUnread)
{
    Peer peer(concat({ ShellPacket::exit(0).encoded(), ShellPacket::stdout(bytes("z")).encoded() }));
    peer.stream->collectShellResult();
    EXPECT_EQ(peer.stream->readShellPacket(), ShellPacket::stdout(bytes("z")));
    EXPECT_EQ(peer.stream->readShellPacket(), std::nullopt);
}

TEST(ShellResult, ReadsOutputsAndRequiresSuccess)
{
    const ShellResult invalid { { 'a', 0xff }, {}, 0 };
    EXPECT_EQ(invalid.output(), "a\xef\xbf\xbd");
    EXPECT_EQ(invalid.requireSuccess("x"), "a\xef\xbf\xbd");
    EXPECT_EQ(failureOf([] {
        ShellResult { {}, bytes("Failure [DELETE_FAILED_INTERNAL_ERROR]\n"), 1 }.requireSuccess("pm uninstall");
    }),
        "device command failed: pm uninstall exited with 1: Failure [DELETE_FAILED_INTERNAL_ERROR]");
    EXPECT_EQ(failureOf([] {
        ShellResult { bytes(" \n"), {}, 2 }.requireSuccess("w");
    }),
        "device command failed: w exited with 2");
    EXPECT_EQ(failureOf([] {
        ShellResult { bytes("y"), bytes("x"), 2 }.requireSuccess("w");
    }),
        "device command failed: w exited with 2: x | y");
}

TEST(Shell, QuotesOnlyWhatTheShellWouldRead)
{
    const std::pair<std::string, std::string> cases[] = {
        { "com.example.app", "com.example.app" },
        { "/data/local/tmp/a-b_c.apk", "/data/local/tmp/a-b_c.apk" },
        { "key=value", "key=value" },
        { "50%", "50%" },
        { "a@b+c,d:e", "a@b+c,d:e" },
        { "", "''" },
        { "a b", "'a b'" },
        { "it's", "'it'\\''s'" },
        { "$(x)", "'$(x)'" },
        { "\xc3\xa9", "'\xc3\xa9'" },
        { "a;rm -rf /", "'a;rm -rf /'" },
        { "line\nbreak", "'line\nbreak'" },
    };
    for (const auto& [argument, quoted] : cases)
        EXPECT_EQ(Shell::quote(argument), quoted) << argument;
    EXPECT_EQ(Shell::command({ "am", "start", "-n", "a/.B" }), "am start -n a/.B");
    EXPECT_EQ(Shell::command({ "input", "text", "hello world" }), "input text 'hello world'");
    EXPECT_EQ(Shell::command({}), "");
}

TEST(SyncProtocol, BuildsPushRequestsInPieces)
{
    EXPECT_EQ(SyncProtocol::message("DONE", 256), (platform::Bytes { 'D', 'O', 'N', 'E', 0, 1, 0, 0 }));
    auto count = [](const platform::Bytes& request, std::string_view id) {
        int found = 0;
        for (std::size_t i = 0; i + 4 <= request.size(); ++i)
            if (std::equal(id.begin(), id.end(), request.begin() + static_cast<std::ptrdiff_t>(i)))
                ++found;
        return found;
    };
    const platform::Bytes empty = SyncProtocol::sendRequest("/data/local/tmp/x.apk", 420, {}, 7);
    EXPECT_EQ(empty,
        concat(
            { SyncProtocol::message("SEND", bytes("/data/local/tmp/x.apk,420")), SyncProtocol::message("DONE", 7) }));
    EXPECT_EQ(count(SyncProtocol::sendRequest("/p", 420, platform::Bytes(65536, 'z'), 0), "DATA"), 1);
    const platform::Bytes two = SyncProtocol::sendRequest("/p", 420, platform::Bytes(65537, 'z'), 0);
    EXPECT_EQ(count(two, "DATA"), 2);
    EXPECT_EQ(two.size(), 8 + 6 + 8 + 65536 + 8 + 1 + 8u);
}

TEST(SyncProtocol, StatsFiles)
{
    auto statReply = [](std::uint32_t mode, std::uint32_t size, std::uint32_t time) {
        platform::Bytes reply = SyncProtocol::message("STAT", mode);
        appendLittleEndian(reply, size);
        appendLittleEndian(reply, time);
        return reply;
    };
    EXPECT_FALSE(Peer(statReply(0, 0, 0)).stream->syncStat("/x").exists());
    const FileStat directory = Peer(statReply(040755, 4096, 5)).stream->syncStat("/d");
    EXPECT_TRUE(directory.isDirectory());
    EXPECT_FALSE(directory.isRegularFile());
    const FileStat file = Peer(statReply(0100644, 3, 5)).stream->syncStat("/f");
    EXPECT_EQ(file, (FileStat { 0100644, 3, 5 }));
    EXPECT_TRUE(file.isRegularFile());
    const FileStat link = Peer(statReply(0120777, 3, 5)).stream->syncStat("/l");
    EXPECT_FALSE(link.isDirectory() || link.isRegularFile());
    Peer fail(concat({ bytes("FAIL"), platform::Bytes(12, 0) }));
    EXPECT_EQ(
        failureOf([&] { fail.stream->syncStat("/x"); }), "protocol violation: sync STAT: expected STAT, got \"FAIL\"");
}

TEST(SyncProtocol, SendsAndReceivesWithTheDevicesAnswers)
{
    const std::string message = "couldn't create file: no";
    const struct {
        std::string name;
        platform::Bytes reply;
        std::string outcome;
    } sends[] = {
        { "okay", SyncProtocol::message("OKAY", 0), "no failure" },
        { "fail", SyncProtocol::message("FAIL", bytes("Read-only file system 25")),
            "adb: push /p: Read-only file system 25" },
        { "empty fail", SyncProtocol::message("FAIL", 0), "adb: push /p: " },
        { "other", SyncProtocol::message("DENT", 0),
            "protocol violation: sync SEND: expected OKAY or FAIL, got \"DENT\"" },
        { "junk fail length", SyncProtocol::message("FAIL", 0xffffffff),
            "protocol violation: sync SEND: reply of 4294967295 bytes" },
    };
    for (const auto& c : sends) {
        SCOPED_TRACE(c.name);
        Peer peer(c.reply);
        EXPECT_EQ(failureOf([&] { peer.stream->syncSend(bytes("abc"), "/p", 420, 1); }), c.outcome);
    }

    Peer pull(concat({ SyncProtocol::message("DATA", bytes("abc")), SyncProtocol::message("DATA", 0),
        SyncProtocol::message("DATA", bytes("de")), SyncProtocol::message("DONE", 0) }));
    EXPECT_EQ(pull.stream->syncReceive("/f"), bytes("abcde"));
    Peer failed(SyncProtocol::message("FAIL", bytes("no such file")));
    EXPECT_EQ(failureOf([&] { failed.stream->syncReceive("/f"); }), "adb: pull /f: no such file");
    Peer odd(concat({ bytes("DE"), platform::Bytes { 0x01, 'T' }, platform::Bytes(4, 0) }));
    EXPECT_EQ(
        failureOf([&] { odd.stream->syncReceive("/f"); }), "protocol violation: sync RECV: unexpected \"DE\\x01T\"");
    Peer cut(concat({ SyncProtocol::message("DATA", 10), bytes("abc") }));
    EXPECT_EQ(failureOf([&] { cut.stream->syncReceive("/f"); }),
        "stream closed: expected 10 bytes, the stream ended after 3");
}

TEST(MemoryByteStream, CarriesBytesInOrderUntilClosed)
{
    auto [a, b] = MemoryByteStream::pair();
    a->send(bytes("abc"));
    a->send(bytes("de"));
    EXPECT_EQ(b->receive(0), platform::Bytes {});
    EXPECT_EQ(b->receive(2), bytes("ab"));
    EXPECT_EQ(b->receive(2), bytes("cd"));
    EXPECT_EQ(b->receive(2), bytes("e"));
    a->send(bytes("xy"));
    a->close();
    EXPECT_EQ(b->receive(10), bytes("xy"));
    EXPECT_EQ(b->receive(10), platform::Bytes {});
    EXPECT_EQ(failureOf([&] { b->send(bytes("late")); }), "stream closed: the other end closed the memory stream");
    EXPECT_EQ(failureOf([&] { a->send(bytes("late")); }), "stream closed: the other end closed the memory stream");
}

TEST(MemoryByteStream, AWaitingReceiveEndsWithDataCloseOrCancellation)
{
    {
        auto [a, b] = MemoryByteStream::pair();
        platform::Task<platform::Bytes> receiver([b = b] { return b->receive(8); });
        a->send(bytes("hi"));
        EXPECT_EQ(receiver.value(), bytes("hi"));
    }
    {
        auto [a, b] = MemoryByteStream::pair();
        platform::Task<platform::Bytes> receiver([b = b] { return b->receive(8); });
        b->close();
        EXPECT_EQ(receiver.value(), platform::Bytes {});
    }
    {
        auto [a, b] = MemoryByteStream::pair();
        std::atomic<bool> started = false;
        platform::Task<platform::Bytes> receiver([b = b, &started] {
            started = true;
            return b->receive(8);
        });
        while (!started)
            std::this_thread::yield();
        receiver.cancel();
        EXPECT_EQ(receiver.value(), platform::Bytes {});
        EXPECT_EQ(failureOf([&] { a->send(bytes("x")); }), "stream closed: the other end closed the memory stream");
    }
}

} // namespace
} // namespace pexil::adb
