#include "PexilADB/ADBError.h"
#include "PexilADB/AgentChannel.h"
#include "PexilADB/AgentWire.h"
#include "PexilADB/ByteStream.h"
#include "PexilADB/JSONValue.h"
#include "PexilADB/MemoryByteStream.h"
#include "PexilPlatform/Task.h"

#include <gtest/gtest.h>

#include <cmath>

namespace pexil::adb {
namespace {

platform::Bytes bytes(std::string_view text)
{
    return platform::bytesFromString(text);
}
std::string text(const platform::Bytes& data)
{
    return std::string(data.begin(), data.end());
}

TEST(JSONValue, EncodesWithSortedKeysPlainSlashesAndWholeNumbers)
{
    const JSONValue value
        = JSONValue::object({ { "b", 1 }, { "a", JSONValue::array({ true, nullptr }) }, { "c/d", "x/y" } });
    EXPECT_EQ(text(value.encoded()), R"({"a":[true,null],"b":1,"c/d":"x/y"})");
    EXPECT_EQ(text(JSONValue(0.5).encoded()), "0.5");
    EXPECT_EQ(text(JSONValue(-3).encoded()), "-3");
    EXPECT_EQ(JSONValue::decode(JSONValue(1e16).encoded()), JSONValue(1e16));
    EXPECT_NE(text(JSONValue(1e16).encoded()), "10000000000000000");
    EXPECT_THROW(JSONValue(std::nan("")).encoded(), std::invalid_argument);
    EXPECT_EQ(JSONValue::object({ { "k", 1 }, { "k", 2 } })["k"], JSONValue(2));
}

TEST(JSONValue, ReadersAnswerNothingInsteadOfConverting)
{
    EXPECT_EQ(JSONValue(4.0).intValue(), 4);
    EXPECT_EQ(JSONValue(4.5).intValue(), std::nullopt);
    EXPECT_EQ(JSONValue(9.5e18).intValue(), std::nullopt);
    EXPECT_EQ(JSONValue("4").intValue(), std::nullopt);
    EXPECT_EQ(JSONValue(true).intValue(), std::nullopt);
    EXPECT_EQ(JSONValue(1).boolValue(), std::nullopt);
    EXPECT_EQ(JSONValue("true").boolValue(), std::nullopt);
    EXPECT_EQ(JSONValue::array({ 1 })["k"], std::nullopt);
    EXPECT_EQ(JSONValue("s")["k"], std::nullopt);
    EXPECT_EQ(JSONValue()["k"], std::nullopt);
    EXPECT_EQ(JSONValue::object({})["k"], std::nullopt);
    EXPECT_EQ(JSONValue("s").setting("k", 1), JSONValue::object({ { "k", 1 } }));
    EXPECT_EQ(
        JSONValue::object({ { "k", 0 }, { "m", 2 } }).setting("k", 1), JSONValue::object({ { "k", 1 }, { "m", 2 } }));
    EXPECT_EQ(JSONValue(0.0), JSONValue(-0.0));
}

TEST(JSONValue, DecodesAnyTopLevelValueAndRefusesOthers)
{
    EXPECT_EQ(JSONValue::decode(bytes("true")), JSONValue(true));
    EXPECT_EQ(JSONValue::decode(bytes("1")), JSONValue(1));
    EXPECT_EQ(JSONValue::decode(bytes("\"1\"")), JSONValue("1"));
    EXPECT_EQ(JSONValue::decode(bytes("null")), JSONValue());
    EXPECT_THROW(JSONValue::decode(bytes("{")), std::invalid_argument);
    EXPECT_THROW(JSONValue::decode(bytes(std::string(100000, '['))), std::invalid_argument);
}

TEST(AgentWire, FramesMessagesAndProofs)
{
    EXPECT_EQ(AgentWire::frame(bytes("abc")), (platform::Bytes { 0, 0, 0, 3, 'a', 'b', 'c' }));
    EXPECT_EQ(AgentWire::frame({}), (platform::Bytes { 0, 0, 0, 0 }));
    const platform::Bytes encoded
        = AgentWire::encode({ JSONValue::object({ { "a", 1 } }), platform::Bytes { 1, 2, 3 } });
    const platform::Bytes json = bytes(R"({"a":1,"attachment":3})");
    platform::Bytes expected = AgentWire::frame(json);
    const platform::Bytes second = AgentWire::frame({ 1, 2, 3 });
    expected.insert(expected.end(), second.begin(), second.end());
    EXPECT_EQ(encoded, expected);

    const std::string proof = AgentWire::proof(platform::Bytes(32, 7), "nonce");
    EXPECT_EQ(proof.size(), 64u);
    EXPECT_EQ(proof, AgentWire::proof(platform::Bytes(32, 7), "nonce"));
    EXPECT_NE(proof, AgentWire::proof(platform::Bytes(32, 8), "nonce"));
    EXPECT_TRUE(AgentWire::sameProof("", ""));
    EXPECT_FALSE(AgentWire::sameProof("ab", "abc"));
    EXPECT_FALSE(AgentWire::sameProof("abc", "abd"));
    const std::string hex = AgentWire::randomHex(16);
    EXPECT_EQ(hex.size(), 32u);
    EXPECT_EQ(hex.find_first_not_of("0123456789abcdef"), std::string::npos);
}

struct Wire {
    Wire()
    {
        auto [a, b] = MemoryByteStream::pair();
        near = a;
        far = b;
        stream = std::make_shared<ByteStream>(near);
    }
    void send(const platform::Bytes& data) { far->send(data); }
    void sendJSON(const JSONValue& json) { far->send(AgentWire::frame(json.encoded())); }
    std::shared_ptr<MemoryByteStream> near;
    std::shared_ptr<MemoryByteStream> far;
    std::shared_ptr<ByteStream> stream;
};

template <typename F> std::string failureOf(F&& call)
{
    try {
        call();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "no failure";
}

TEST(AgentFrames, ReadFramesAndMessagesWithTheirBounds)
{
    {
        Wire wire;
        wire.far->close();
        EXPECT_EQ(wire.stream->readAgentFrame(), std::nullopt);
        EXPECT_EQ(wire.stream->readAgentMessage(), std::nullopt);
    }
    {
        Wire wire;
        wire.send({ 0 });
        wire.send({ 0, 0 });
        wire.send({ 2, 'h', 'i' });
        EXPECT_EQ(wire.stream->readAgentFrame(), bytes("hi"));
    }
    {
        Wire wire;
        wire.send({ 0x04, 0x00, 0x00, 0x01 });
        EXPECT_EQ(
            failureOf([&] { wire.stream->readAgentFrame(); }), "protocol violation: agent frame of 67108865 bytes");
    }
    {
        Wire wire;
        wire.send(AgentWire::frame(bytes("{nope")));
        EXPECT_EQ(failureOf([&] { wire.stream->readAgentMessage(); }),
            "protocol violation: agent sent a frame that is not JSON");
    }
    {
        Wire wire;
        wire.sendJSON(JSONValue::object({ { "attachment", 0 } }));
        wire.send(AgentWire::frame({}));
        const auto message = wire.stream->readAgentMessage();
        EXPECT_EQ(message->attachment, platform::Bytes {});
    }
    for (const JSONValue& odd : { JSONValue(2.5), JSONValue("3") }) {
        Wire wire;
        wire.sendJSON(JSONValue::object({ { "attachment", odd } }));
        wire.send(AgentWire::frame(bytes("next")));
        EXPECT_EQ(wire.stream->readAgentMessage()->attachment, std::nullopt);
        EXPECT_EQ(wire.stream->readAgentFrame(), bytes("next"));
    }
    {
        Wire wire;
        wire.sendJSON(JSONValue::object({ { "attachment", -1 } }));
        wire.send(AgentWire::frame({}));
        EXPECT_EQ(failureOf([&] { wire.stream->readAgentMessage(); }),
            "protocol violation: agent attachment is missing or has the wrong length");
    }
}

const platform::Bytes token(32, 0x5a);

/// Answers the hello on the far end with `answer(nonce)` and returns the request it read.
JSONValue answerHello(Wire& wire, const std::function<JSONValue(const std::string&)>& answer)
{
    ByteStream far(wire.far);
    const auto hello = far.readAgentMessage();
    wire.sendJSON(answer(*(*hello).json["nonce"]->stringValue()));
    return hello->json;
}

TEST(AgentChannel, HandshakeNeedsTheSessionProof)
{
    struct Case {
        std::string name;
        std::function<JSONValue(const std::string&)> answer;
        std::string outcome;
    };
    const Case cases[] = {
        { "proven",
            [](const std::string& nonce) {
                return JSONValue::object(
                    { { "ok", true }, { "proof", AgentWire::proof(token, nonce) }, { "service", "agent" } });
            },
            "agent" },
        { "proven without service",
            [](const std::string& nonce) {
                return JSONValue::object({ { "ok", true }, { "proof", AgentWire::proof(token, nonce) } });
            },
            "?" },
        { "another token",
            [](const std::string& nonce) {
                return JSONValue::object(
                    { { "ok", true }, { "proof", AgentWire::proof(platform::Bytes(32, 1), nonce) } });
            },
            "not_pexil: the socket did not prove it is the Pexil agent for this session" },
        { "refused",
            [](const std::string&) {
                return JSONValue::object({ { "ok", false }, { "error", "busy" } });
            },
            "busy: hello refused" },
        { "ok as a number",
            [](const std::string&) {
                return JSONValue::object({ { "ok", 1 } });
            },
            "hello_failed: hello refused" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Wire wire;
        platform::Task<JSONValue> agent([&] { return answerHello(wire, c.answer); });
        std::string outcome;
        try {
            outcome = AgentChannel::handshake(wire.stream, token)->service();
        } catch (const std::exception& error) {
            outcome = error.what();
        }
        EXPECT_EQ(outcome, c.outcome);
        const JSONValue hello = agent.value();
        EXPECT_EQ(hello["cmd"], JSONValue("hello"));
        EXPECT_EQ(hello["id"], JSONValue(0));
    }
    // The agent ends its side without answering; our side can still write.
    auto silent = std::make_shared<MemoryByteStream::Queue>();
    silent->close();
    auto closing = std::make_shared<ByteStream>(
        std::make_shared<MemoryByteStream>(silent, std::make_shared<MemoryByteStream::Queue>()));
    EXPECT_EQ(failureOf([&] { AgentChannel::handshake(closing, token); }),
        "stream closed: the agent closed the socket during hello");
}

std::shared_ptr<AgentChannel> openChannel(Wire& wire)
{
    platform::Task<JSONValue> agent([&] {
        return answerHello(wire, [](const std::string& nonce) {
            return JSONValue::object(
                { { "ok", true }, { "proof", AgentWire::proof(token, nonce) }, { "service", "agent" } });
        });
    });
    auto channel = AgentChannel::handshake(wire.stream, token);
    agent.value();
    return channel;
}

TEST(AgentChannel, CallsSkipStrayMessagesAndReadRefusals)
{
    Wire wire;
    auto channel = openChannel(wire);
    ByteStream far(wire.far);
    platform::Task<std::vector<JSONValue>> agent([&] {
        std::vector<JSONValue> requests;
        auto request = far.readAgentMessage();
        requests.push_back(request->json);
        wire.sendJSON(JSONValue::object({ { "event", "note" } }));
        wire.sendJSON(JSONValue::object({ { "id", "1" }, { "ok", false } }));
        wire.sendJSON(JSONValue::object({ { "id", 1.0 }, { "ok", true }, { "v", 7 } }));
        request = far.readAgentMessage();
        requests.push_back(request->json);
        wire.sendJSON(JSONValue::object({ { "id", 2 }, { "ok", 1 } }));
        request = far.readAgentMessage();
        requests.push_back(request->json);
        wire.far->close();
        return requests;
    });
    const AgentMessage reply = channel->call("get", { { "cmd", "x" }, { "id", 99 }, { "k", "v" } });
    EXPECT_EQ(reply.json["v"], JSONValue(7));
    EXPECT_EQ(failureOf([&] { channel->call("tap", {}); }), "failed: tap");
    EXPECT_EQ(failureOf([&] { channel->call("last", {}); }), "stream closed: the agent closed the socket during last");
    const std::vector<JSONValue> requests = agent.value();
    EXPECT_EQ(requests[0], JSONValue::object({ { "cmd", "get" }, { "id", 1 }, { "k", "v" } }));
    EXPECT_EQ(requests[1]["id"], JSONValue(2));
    EXPECT_EQ(requests[2]["id"], JSONValue(3));
}

TEST(AgentChannel, ConcurrentCallsGoOneAtATime)
{
    Wire wire;
    auto channel = openChannel(wire);
    ByteStream far(wire.far);
    platform::Task<AgentMessage> first([&] { return channel->call("a", {}); });
    const auto firstRequest = far.readAgentMessage();
    platform::Task<AgentMessage> second([&] { return channel->call("b", {}); });
    // The second request is written only once the first has its reply.
    wire.sendJSON(JSONValue::object({ { "id", *firstRequest->json["id"] }, { "ok", true } }));
    const auto secondRequest = far.readAgentMessage();
    wire.sendJSON(JSONValue::object({ { "id", *secondRequest->json["id"] }, { "ok", true } }));
    first.value();
    second.value();
    EXPECT_EQ(firstRequest->json["id"], JSONValue(1));
    EXPECT_EQ(secondRequest->json["id"], JSONValue(2));
}

TEST(AgentChannel, SubscriptionsDropKeepalivesAndCloseWhenDropped)
{
    Wire wire;
    auto channel = openChannel(wire);
    ByteStream far(wire.far);
    platform::Task<void> agent([&] {
        const auto request = far.readAgentMessage();
        wire.sendJSON(JSONValue::object({ { "id", *request->json["id"] }, { "ok", true } }));
        wire.sendJSON(JSONValue::object({ { "event", "keepalive" } }));
        wire.sendJSON(JSONValue::object({ { "event", "notification" } }));
        wire.far->close();
    });
    auto events = channel->subscribe("notifications", {});
    EXPECT_EQ(events.next()->json["ok"], JSONValue(true));
    EXPECT_EQ(events.next()->json["event"], JSONValue("notification"));
    EXPECT_EQ(events.next(), std::nullopt);
    agent.value();

    Wire open;
    auto listening = openChannel(open);
    ByteStream agentEnd(open.far);
    platform::Task<void> quiet([&] {
        const auto request = agentEnd.readAgentMessage();
        open.sendJSON(JSONValue::object({ { "id", *request->json["id"] }, { "ok", true } }));
    });
    {
        auto stream = listening->subscribe("state", {});
        EXPECT_TRUE(stream.next());
    }
    quiet.value();
    // Dropping the stream closed the connection.
    EXPECT_THROW(open.far->send(bytes("x")), ADBError);
}

} // namespace
} // namespace pexil::adb
