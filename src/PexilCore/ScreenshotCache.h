#pragma once

#include "PexilDriverKit/Screenshot.h"
#include "PexilModel/DeviceIdentity.h"
#include "PexilModel/Geometry.h"
#include "PexilModel/HostTime.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace pexil::core {

/// Every picture the engine hands out, kept under an id of its own so that callers can fetch it again or name points
/// in its coordinates. Pictures expire a fixed time after they were stored, and the oldest are evicted when the
/// kept bytes pass a limit. Nothing runs in the background: expired pictures are swept at the start of `store`,
/// `screenshot` and `imageInfo`. Every operation is atomic with respect to the others.
///
/// A kept picture is one immutable shared buffer: storing moves the caller's picture in and copies only after the
/// lock is let go, and fetching hands out the shared buffer, so no image is ever copied under the lock.
class ScreenshotCache {
public:
    /// A kept picture and the device it came from.
    struct Kept {
        driverkit::Screenshot screenshot;
        model::DeviceID deviceID;

        bool operator==(const Kept&) const = default;
    };

    /// What target resolution needs of a kept picture to read a point given in its coordinates.
    struct ImageInfo {
        /// The picture's pixel size.
        model::Size size;
        /// How the display was turned when the picture was taken.
        model::Orientation orientation = model::Orientation::portrait;

        bool operator==(const ImageInfo&) const = default;
    };

    /// An empty cache. A picture lives `lifetime` after it was stored (by `clock`); at most `byteLimit` bytes of
    /// encoded image data are kept at once.
    ScreenshotCache(
        std::shared_ptr<const model::EngineClock> clock, std::chrono::nanoseconds lifetime, std::int64_t byteLimit);

    /// Keeps `screenshot` under a new "shot_" id and returns a copy with that id. Then evicts the oldest pictures,
    /// this one included, while the kept bytes exceed the limit: a picture larger than the limit is returned but
    /// not kept.
    driverkit::Screenshot store(driverkit::Screenshot screenshot, const model::DeviceID& device);

    /// The picture kept under `id`, copied for the caller; absent when never stored, expired, evicted or discarded.
    std::optional<Kept> screenshot(std::string_view id);
    /// The picture kept under `id` as the shared immutable buffer itself; null as for `screenshot`.
    std::shared_ptr<const Kept> kept(std::string_view id);

    /// The size and orientation of the picture kept under `id`, without copying its data; absent as for
    /// `screenshot`.
    std::optional<ImageInfo> imageInfo(std::string_view id);

    /// The number of kept pictures, counting expired ones not yet swept.
    std::size_t count() const;

    /// The summed data length of the kept pictures, counting expired ones not yet swept.
    std::int64_t totalBytes() const;

    /// Forgets each of `ids`; ids that are not kept are passed over.
    void discard(const std::vector<std::string>& ids);

private:
    struct Entry {
        std::shared_ptr<const Kept> kept;
        model::HostTime storedAt;
    };

    // Callers hold mutex_.
    void sweepExpired();
    void remove(const std::string& id);
    const Entry* find(std::string_view id) const;

    const std::shared_ptr<const model::EngineClock> clock_;
    const std::chrono::nanoseconds lifetime_;
    const std::int64_t byteLimit_;

    mutable std::mutex mutex_;
    std::unordered_map<std::string, Entry> entries_;
    /// The ids of entries_, oldest first; storedAt does not decrease along it.
    std::deque<std::string> order_;
    std::int64_t totalBytes_ = 0;
};

} // namespace pexil::core
