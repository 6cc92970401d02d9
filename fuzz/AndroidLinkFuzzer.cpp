// libFuzzer entry for the parsers of what a phone and the adb server send: adb status and counted replies,
// device lists, shell v2 packets, sync replies, companion frames and UI dumps. The first byte picks the parser.
#include "PexilADB/ADBDevice.h"
#include "PexilADB/ADBError.h"
#include "PexilADB/ADBWire.h"
#include "PexilADB/AgentWire.h"
#include "PexilADB/ByteStream.h"
#include "PexilADB/MemoryByteStream.h"
#include "PexilADB/Scrcpy.h"
#include "PexilADB/ShellProtocol.h"
#include "PexilADB/SyncProtocol.h"
#include "PexilADB/UIHierarchy.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace {

using namespace pexil;

/// A stream that reads `bytes` and then its end; what is written to it goes nowhere.
std::unique_ptr<adb::ByteStream> streamOf(const std::uint8_t* data, std::size_t size)
{
    auto incoming = std::make_shared<adb::MemoryByteStream::Queue>();
    incoming->append(platform::Bytes(data, data + size));
    incoming->close();
    auto outgoing = std::make_shared<adb::MemoryByteStream::Queue>();
    outgoing->close();
    return std::make_unique<adb::ByteStream>(std::make_shared<adb::MemoryByteStream>(incoming, outgoing));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::uint8_t selector = data[0] % 7;
    ++data;
    --size;
    try {
        switch (selector) {
        case 0: {
            auto stream = streamOf(data, size);
            stream->expectOkay("host:version");
            adb::ADBWire::length(stream->read(4));
            break;
        }
        case 1:
            adb::ADBDevice::parseList(std::string(reinterpret_cast<const char*>(data), size));
            break;
        case 2:
            streamOf(data, size)->collectShellResult();
            break;
        case 3:
            streamOf(data, size)->syncReceive("/f");
            break;
        case 4: {
            auto stream = streamOf(data, size);
            while (stream->readAgentMessage()) { }
            break;
        }
        case 5:
            adb::UIHierarchy::parse(platform::Bytes(data, data + size));
            break;
        case 6: {
            auto stream = streamOf(data, size);
            while (adb::ScrcpyDeviceMessage::read(*stream)) { }
            break;
        }
        }
    } catch (const adb::ADBError&) {
        // The parsers' own refusals are the expected outcome of bad input.
    }
    return 0;
}
