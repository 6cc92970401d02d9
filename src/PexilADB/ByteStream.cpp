#include "PexilADB/ByteStream.h"

#include "PexilADB/ADBError.h"

#include <algorithm>

namespace pexil::adb {

ByteStream::ByteStream(std::shared_ptr<RawByteStream> raw)
    : raw_(std::move(raw))
{
}

void ByteStream::write(const platform::Bytes& data)
{
    std::lock_guard lock(writeMutex_);
    raw_->send(data);
}

void ByteStream::write(std::string_view text)
{
    write(platform::Bytes(text.begin(), text.end()));
}

void ByteStream::close() noexcept
{
    raw_->close();
}

// The buffer's live bytes are buffer_[bufferStart_...]; the consumed front is dropped once it is large, so taking
// small headers does not move the rest every time.
platform::Bytes ByteStream::take(std::size_t count)
{
    // Called with mutex_ held.
    const auto begin = buffer_.begin() + static_cast<std::ptrdiff_t>(bufferStart_);
    platform::Bytes taken(begin, begin + static_cast<std::ptrdiff_t>(count));
    bufferStart_ += count;
    if (bufferStart_ == buffer_.size()) {
        buffer_.clear();
        bufferStart_ = 0;
    } else if (bufferStart_ >= chunkSize) {
        buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(bufferStart_));
        bufferStart_ = 0;
    }
    return taken;
}

bool ByteStream::fill()
{
    {
        std::lock_guard lock(mutex_);
        if (ended_)
            return false;
    }
    platform::Bytes chunk = raw_->receive(chunkSize);
    std::lock_guard lock(mutex_);
    if (chunk.empty()) {
        ended_ = true;
        return false;
    }
    buffer_.insert(buffer_.end(), chunk.begin(), chunk.end());
    return true;
}

platform::Bytes ByteStream::read(std::size_t count)
{
    if (count == 0)
        return {};
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            const std::size_t held = buffer_.size() - bufferStart_;
            if (held >= count)
                return take(count);
            if (ended_)
                throw ADBError::closed(
                    "expected " + std::to_string(count) + " bytes, the stream ended after " + std::to_string(held));
        }
        fill();
    }
}

platform::Bytes ByteStream::readSome(std::size_t max)
{
    {
        std::lock_guard lock(mutex_);
        if (buffer_.size() > bufferStart_)
            return take(std::min(buffer_.size() - bufferStart_, max));
    }
    if (!fill())
        return {};
    std::lock_guard lock(mutex_);
    return take(std::min(buffer_.size() - bufferStart_, max));
}

platform::Bytes ByteStream::readToEnd()
{
    while (fill()) { }
    std::lock_guard lock(mutex_);
    return take(buffer_.size() - bufferStart_);
}

std::optional<platform::Bytes> ByteStream::readThrough(const platform::Bytes& delimiter)
{
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            const auto begin = buffer_.begin() + static_cast<std::ptrdiff_t>(bufferStart_);
            const auto found = std::search(begin, buffer_.end(), delimiter.begin(), delimiter.end());
            if (!delimiter.empty() && found != buffer_.end())
                return take(static_cast<std::size_t>(found - begin) + delimiter.size());
            if (ended_) {
                if (begin == buffer_.end())
                    return std::nullopt;
                return take(buffer_.size() - bufferStart_);
            }
        }
        fill();
    }
}

std::uint32_t littleEndianUInt32(const platform::Bytes& data, std::size_t offset)
{
    return static_cast<std::uint32_t>(data.at(offset)) | static_cast<std::uint32_t>(data.at(offset + 1)) << 8
        | static_cast<std::uint32_t>(data.at(offset + 2)) << 16 | static_cast<std::uint32_t>(data.at(offset + 3)) << 24;
}

std::uint32_t bigEndianUInt32(const platform::Bytes& data, std::size_t offset)
{
    return static_cast<std::uint32_t>(data.at(offset)) << 24 | static_cast<std::uint32_t>(data.at(offset + 1)) << 16
        | static_cast<std::uint32_t>(data.at(offset + 2)) << 8 | static_cast<std::uint32_t>(data.at(offset + 3));
}

void appendLittleEndian(platform::Bytes& data, std::uint32_t value)
{
    for (int shift = 0; shift < 32; shift += 8)
        data.push_back(static_cast<std::uint8_t>(value >> shift));
}

void appendBigEndian(platform::Bytes& data, std::uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        data.push_back(static_cast<std::uint8_t>(value >> shift));
}

} // namespace pexil::adb
