#include "PexilADB/AgentChannel.h"

#include "PexilADB/ADBClient.h"
#include "PexilADB/ADBError.h"
#include "PexilADB/ByteStream.h"
#include "PexilPlatform/Task.h"

namespace pexil::adb {

namespace {

std::string stringMember(const JSONValue& json, std::string_view key, std::string fallback)
{
    const std::optional<JSONValue> member = json[key];
    if (member)
        if (auto text = member->stringValue())
            return *text;
    return fallback;
}

bool isOK(const JSONValue& json)
{
    const std::optional<JSONValue> ok = json["ok"];
    return ok && ok->boolValue() == true;
}

} // namespace

AgentChannel::AgentChannel(std::shared_ptr<ByteStream> stream, std::string service, JSONValue hello)
    : stream_(std::move(stream))
    , service_(std::move(service))
    , hello_(std::move(hello))
{
}

std::shared_ptr<AgentChannel> AgentChannel::open(const ADBClient& adb, const std::string& serial,
    const std::string& socket, const platform::Bytes& token, std::chrono::nanoseconds)
{
    std::shared_ptr<ByteStream> stream = adb.openService(serial, "localabstract:" + socket);
    try {
        return handshake(stream, token);
    } catch (...) {
        stream->close();
        throw;
    }
}

std::shared_ptr<AgentChannel> AgentChannel::handshake(std::shared_ptr<ByteStream> stream, const platform::Bytes& token)
{
    const std::string nonce = AgentWire::randomHex(16);
    const JSONValue hello = JSONValue::object({ { "cmd", "hello" }, { "id", 0 }, { "nonce", nonce } });
    stream->write(AgentWire::frame(hello.encoded()));
    const std::optional<AgentMessage> reply = stream->readAgentMessage();
    if (!reply)
        throw ADBError::closed("the agent closed the socket during hello");
    if (!isOK(reply->json))
        throw AgentFailure(
            stringMember(reply->json, "error", "hello_failed"), stringMember(reply->json, "message", "hello refused"));
    const std::optional<JSONValue> proof = reply->json["proof"];
    const std::optional<std::string> proofText = proof ? proof->stringValue() : std::nullopt;
    if (!proofText || !AgentWire::sameProof(*proofText, AgentWire::proof(token, nonce)))
        throw AgentFailure("not_pexil", "the socket did not prove it is the Pexil agent for this session");
    return std::shared_ptr<AgentChannel>(
        new AgentChannel(std::move(stream), stringMember(reply->json, "service", "?"), reply->json));
}

std::int64_t AgentChannel::acquire()
{
    std::unique_lock lock(mutex_);
    while (busy_) {
        const std::uint64_t ticket = nextTicket_++;
        waiting_.push_back(ticket);
        // Not cancellable: a caller keeps its place until its turn comes.
        turn_.wait(lock, [&] { return woken_ == ticket; });
        woken_.reset();
    }
    busy_ = true;
    return nextID_++;
}

void AgentChannel::release()
{
    {
        std::lock_guard lock(mutex_);
        busy_ = false;
        if (!waiting_.empty()) {
            woken_ = waiting_.front();
            waiting_.pop_front();
        }
    }
    turn_.notify_all();
}

AgentMessage AgentChannel::call(const std::string& cmd, const JSONValue::Object& args)
{
    const std::int64_t id = acquire();
    struct Releaser {
        AgentChannel& channel;
        ~Releaser() { channel.release(); }
    } releaser { *this };

    JSONValue::Object request = args;
    request.insert_or_assign("cmd", JSONValue(cmd));
    request.insert_or_assign("id", JSONValue(id));
    stream_->write(AgentWire::frame(JSONValue(std::move(request)).encoded()));
    for (;;) {
        std::optional<AgentMessage> message = stream_->readAgentMessage();
        if (!message)
            throw ADBError::closed("the agent closed the socket during " + cmd);
        const std::optional<JSONValue> replyID = message->json["id"];
        if (!replyID || replyID->intValue() != id)
            continue;
        if (isOK(message->json))
            return std::move(*message);
        throw AgentFailure(stringMember(message->json, "error", "failed"), stringMember(message->json, "message", cmd));
    }
}

ThrowingStream<AgentMessage> AgentChannel::subscribe(const std::string& cmd, const JSONValue::Object& args)
{
    AgentMessage reply = call(cmd, args);
    auto [stream, sink] = ThrowingStream<AgentMessage>::makeStream();
    const auto continuation = sink;
    continuation.yield(std::move(reply));
    platform::Task<void> task([connection = stream_, continuation]() {
        for (;;) {
            std::optional<AgentMessage> message;
            try {
                message = connection->readAgentMessage();
            } catch (...) {
                if (platform::TaskBase::isCancelled())
                    continuation.finish();
                else
                    continuation.finish(std::current_exception());
                return;
            }
            if (!message) {
                continuation.finish();
                return;
            }
            const std::optional<JSONValue> event = message->json["event"];
            if (event && event->stringValue() == "keepalive")
                continue;
            continuation.yield(std::move(*message));
        }
    });
    continuation.onTermination([token = task.token(), connection = stream_](platform::AsyncStreamTermination) {
        token.cancel();
        connection->close();
    });
    task.detach();
    return std::move(stream);
}

void AgentChannel::close() noexcept
{
    stream_->close();
}

} // namespace pexil::adb
