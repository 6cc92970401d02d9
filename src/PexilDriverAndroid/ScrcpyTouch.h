#pragma once

#include "PexilADB/Scrcpy.h"
#include "PexilDriverAndroid/AndroidInput.h"
#include "PexilDriverAndroid/AndroidSessionRules.h"
#include "PexilModel/Geometry.h"

#include <cstdint>
#include <set>
#include <vector>

namespace pexil::adb {
class ScrcpySession;
}

namespace pexil::driverandroid {

/// One timed touch event of a played gesture; the pointer is the stroke's index.
struct TouchEvent {
    std::int64_t t = 0;
    std::uint64_t pointer = 0;
    adb::ScrcpyTouchAction action = adb::ScrcpyTouchAction::down;
    double x = 0;
    double y = 0;
    bool operator==(const TouchEvent&) const = default;
};

namespace TouchTimeline {

/// Down at each stroke's first time, a move every 8 ms, up at its last time; all strokes merged in time order.
std::vector<TouchEvent> events(const std::vector<TouchStroke>& strokes);

} // namespace TouchTimeline

/// Touches through a running scrcpy server's control socket.
namespace ScrcpyTouch {

/// The touch message of an event, its position mapped from the display's pixel size to the video size.
adb::ScrcpyControlMessage message(const TouchEvent& event, model::Size display, model::Size video);
/// Sends every event at its time on the monotonic clock; stops when the tracker's pointers were released.
void play(const std::vector<TouchStroke>& strokes, adb::ScrcpySession& session, model::Size display, model::Size video,
    TouchTracker& tracker);
/// An up message for each pointer; failures are ignored.
void release(const std::set<std::uint64_t>& pointers, adb::ScrcpySession& session, model::Size video) noexcept;

} // namespace ScrcpyTouch

} // namespace pexil::driverandroid
