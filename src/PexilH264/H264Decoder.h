#pragma once

#include "PexilDriverKit/Screenshot.h"
#include "PexilPlatform/Bytes.h"

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace pexil::h264 {

/// Decodes one H.264 Annex B stream into BGRA pictures, keeping its parameter sets and one decoder between calls.
/// Never fails: what cannot be decoded yields no picture.
class H264Decoder {
public:
    H264Decoder();
    ~H264Decoder();
    H264Decoder(const H264Decoder&) = delete;
    H264Decoder& operator=(const H264Decoder&) = delete;

    /// The pictures of the whole NAL units in `annexB`, in stream order, at most one per access unit.
    std::vector<std::shared_ptr<const driverkit::PixelBuffer>> decode(const platform::Bytes& annexB);
    /// Ends the decoder; the parameter sets stay, so later slices rebuild it.
    void invalidate();
    /// How many decoders were set up so far (a new one only for changed parameter sets or after invalidate()).
    int sessionsCreated() const;

private:
    struct Session;
    bool prepare();
    std::shared_ptr<const driverkit::PixelBuffer> decodeSlices(const std::vector<platform::Bytes>& slices);

    mutable std::mutex lock_;
    std::optional<platform::Bytes> sps_;
    std::optional<platform::Bytes> pps_;
    std::unique_ptr<Session> session_;
    int sessionsCreated_ = 0;
};

} // namespace pexil::h264
