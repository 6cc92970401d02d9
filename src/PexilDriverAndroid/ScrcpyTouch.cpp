#include "PexilDriverAndroid/ScrcpyTouch.h"

#include "PexilADB/ScrcpySession.h"
#include "PexilPlatform/Clock.h"

#include <algorithm>
#include <cmath>

namespace pexil::driverandroid {

namespace TouchTimeline {

std::vector<TouchEvent> events(const std::vector<TouchStroke>& strokes)
{
    std::vector<TouchEvent> events;
    for (std::size_t index = 0; index < strokes.size(); ++index) {
        const TouchStroke& stroke = strokes[index];
        if (stroke.samples.empty())
            continue;
        const std::int64_t first = stroke.samples.front().t;
        const std::int64_t last = stroke.samples.back().t;
        auto at = [&](std::int64_t t, adb::ScrcpyTouchAction action) {
            const model::Point p = stroke.position(t);
            events.push_back({ t, index, action, p.x, p.y });
        };
        at(first, adb::ScrcpyTouchAction::down);
        for (std::int64_t t = first + 8; t < last; t += 8)
            at(t, adb::ScrcpyTouchAction::move);
        at(std::max(last, first), adb::ScrcpyTouchAction::up);
    }
    std::stable_sort(events.begin(), events.end(), [](const TouchEvent& a, const TouchEvent& b) { return a.t < b.t; });
    return events;
}

} // namespace TouchTimeline

namespace ScrcpyTouch {

namespace {

std::uint32_t mapped(double value, double from, double to)
{
    if (!(from > 0) || !(to >= 1) || std::isnan(value))
        return 0;
    return static_cast<std::uint32_t>(std::clamp(std::round(value * to / from), 0.0, to - 1));
}

std::uint16_t dimension(double value)
{
    return static_cast<std::uint16_t>(std::clamp(value, 0.0, 65535.0));
}

} // namespace

adb::ScrcpyControlMessage message(const TouchEvent& event, model::Size display, model::Size video)
{
    return { adb::ScrcpyControlMessage::InjectTouch { event.action, event.pointer,
        mapped(event.x, display.width, video.width), mapped(event.y, display.height, video.height),
        dimension(video.width), dimension(video.height), event.action == adb::ScrcpyTouchAction::up ? 0.0f : 1.0f, 0,
        0 } };
}

void play(const std::vector<TouchStroke>& strokes, adb::ScrcpySession& session, model::Size display, model::Size video,
    TouchTracker& tracker)
{
    const std::uint64_t generation = tracker.generation();
    const auto start = platform::ContinuousClock::now();
    for (const TouchEvent& event : TouchTimeline::events(strokes)) {
        platform::sleepUntil(start + std::chrono::milliseconds(event.t));
        // releaseAllInput lifted every pointer meanwhile: the rest of this gesture must not press them again.
        if (tracker.generation() != generation)
            return;
        session.send(message(event, display, video));
        if (event.action == adb::ScrcpyTouchAction::down)
            tracker.press(event.pointer);
        else if (event.action == adb::ScrcpyTouchAction::up)
            tracker.lift(event.pointer);
    }
}

void release(const std::set<std::uint64_t>& pointers, adb::ScrcpySession& session, model::Size video) noexcept
{
    for (const std::uint64_t pointer : pointers) {
        try {
            session.send(message({ 0, pointer, adb::ScrcpyTouchAction::up, 0, 0 }, video, video));
        } catch (const std::exception&) {
            // Releasing is best effort: a closed control socket has lifted everything anyway.
        }
    }
}

} // namespace ScrcpyTouch

} // namespace pexil::driverandroid
