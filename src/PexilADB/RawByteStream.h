#pragma once

#include "PexilPlatform/Bytes.h"

#include <cstddef>
#include <memory>

namespace pexil::adb {

/// An open, unbuffered connection.
class RawByteStream {
public:
    virtual ~RawByteStream() = default;

    /// Hands all of `bytes` to the connection; returns once the transport has taken them.
    virtual void send(const platform::Bytes& bytes) = 0;
    /// Between 1 and `max` bytes, or an empty value once the stream has ended (never while it is open).
    virtual platform::Bytes receive(std::size_t max) = 0;
    /// Starts tearing the connection down and returns at once; never throws. Waiting receives then see the end.
    virtual void close() noexcept = 0;
};

/// Knows how to open one connection.
class StreamConnector {
public:
    virtual ~StreamConnector() = default;
    virtual std::shared_ptr<RawByteStream> connect() const = 0;
};

} // namespace pexil::adb
