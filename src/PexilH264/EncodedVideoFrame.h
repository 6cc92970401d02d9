#pragma once

#include "PexilModel/DeviceIdentity.h"
#include "PexilModel/HostTime.h"
#include "PexilPlatform/Bytes.h"

#include <cstdint>
#include <vector>

namespace pexil::h264 {

/// One encoded H.264 picture: its NAL units in decoding order, each without start code, parameter sets first on
/// key frames.
struct EncodedVideoFrame {
    model::DeviceID device;
    model::HostTime presentedAt;
    /// On the 90 kHz RTP clock; wraps at 2^32.
    std::uint32_t rtpTimestamp = 0;
    bool isKeyFrame = false;
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::vector<platform::Bytes> nalUnits;
    /// Redacted before encoding.
    bool masked = false;

    /// Every unit behind a four-byte start code.
    platform::Bytes annexB() const;

    bool operator==(const EncodedVideoFrame&) const = default;
};

/// The NAL unit type: the low five bits of the first byte.
inline int nalType(const platform::Bytes& unit)
{
    return unit.empty() ? -1 : unit.front() & 0x1F;
}

/// Annex B byte streams: NAL units each led by a start code.
namespace AnnexB {

/// The units of a stream, without start codes; bytes before the first start code and empty units are dropped.
std::vector<platform::Bytes> units(const platform::Bytes& stream);
/// The units grouped into access units, one per picture.
std::vector<std::vector<platform::Bytes>> accessUnits(const std::vector<platform::Bytes>& units);

} // namespace AnnexB

} // namespace pexil::h264
