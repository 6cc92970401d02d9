#pragma once

#include "PexilADB/Scrcpy.h"
#include "support/FakePhone.h"

#include <mutex>
#include <string>
#include <vector>

namespace pexil::testsupport {

/// A scrcpy server on the fake phone: the first connection gets the preamble and packets, the second is control.
class FakeScrcpyServer {
public:
    FakeScrcpyServer(FakePhone& phone, const std::string& socketName, bool withVideo)
    {
        phone.setSocket(socketName, [this, withVideo](FakePhone::Stream& stream) {
            int index = 0;
            {
                std::lock_guard lock(mutex_);
                index = connections_++;
            }
            if (index == 0) {
                std::string preamble(1, '\0');
                std::string meta = "Pixel Fake";
                meta.resize(64, '\0');
                preamble += meta;
                if (withVideo) {
                    preamble += std::string("h264") + std::string("\0\0\x04\x38\0\0\x09\x24", 8);
                    for (const auto& packet : packets_)
                        preamble += std::string(packet.begin(), packet.end());
                    stream.write(preamble);
                    return;
                }
                stream.write(preamble);
            }
            // Control: record what arrives, answer clipboard requests.
            for (;;) {
                const std::string chunk = stream.readSome(4096);
                if (chunk.empty())
                    return;
                std::lock_guard lock(mutex_);
                control_ += chunk;
                if (chunk.front() == 8)
                    stream.write(std::string("\0\0\0\0\x05hello", 10));
            }
        });
    }
    std::string control() const
    {
        std::lock_guard lock(mutex_);
        return control_;
    }
    std::vector<platform::Bytes> packets_ = {
        adb::ScrcpyPacket { true, false, std::nullopt, { 0, 0, 0, 1, 0x67 } }.encoded(),
        adb::ScrcpyPacket { false, true, 16666, { 0, 0, 0, 1, 0x65, 0x88 } }.encoded(),
    };

private:
    mutable std::mutex mutex_;
    int connections_ = 0;
    std::string control_;
};

} // namespace pexil::testsupport
