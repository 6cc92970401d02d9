#pragma once

#include "PexilModel/Action.h"
#include "PexilModel/Geometry.h"
#include "PexilModel/Keys.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pexil::driverandroid {

/// One finger's path: samples in device pixels, times in milliseconds from the start of the whole action.
struct TouchStroke {
    struct Sample {
        double x = 0;
        double y = 0;
        std::int64_t t = 0;
        bool operator==(const Sample&) const = default;
    };
    std::vector<Sample> samples;

    /// The position at `t`, interpolated between samples; the ends hold before the first and after the last.
    model::Point position(std::int64_t t) const;

    bool operator==(const TouchStroke&) const = default;
};

/// Between the system's abstract input and what an Android device understands.
namespace AndroidInput {

/// One stroke per path, starting at 0; a single point is held for the path's duration.
std::vector<TouchStroke> gesture(const std::vector<model::GesturePath>& paths, double width, double height);

struct KeyCode {
    int code;
    bool shift;
    bool operator==(const KeyCode&) const = default;
};
/// The key code of a letter, digit or space; nothing for any other text.
std::optional<KeyCode> keyCode(std::string_view character);
std::int64_t metaState(model::Modifiers modifiers);

/// A normalized point in display pixels: clamped into the display, not-a-number as 0.
model::Point pixel(model::Point normalized, double width, double height);

} // namespace AndroidInput

/// The stroke shapes of the touch actions.
namespace AndroidStrokes {

inline constexpr std::int64_t tapContact = 50;
inline constexpr std::int64_t tapSpacing = 140;

std::vector<TouchStroke> tap(model::Point pixel, int count);
std::vector<TouchStroke> longPress(model::Point pixel, std::int64_t durationMs);
/// From a normalized start by a normalized distance, ends kept on the screen.
std::vector<TouchStroke> swipe(model::Point normalizedStart, model::SwipeDirection direction, double distance,
    model::Speed speed, double width, double height);
std::vector<TouchStroke> drag(model::Point fromPixel, model::Point toPixel, std::int64_t holdMs, model::Speed speed);

} // namespace AndroidStrokes

/// Android key codes of named keys and hardware buttons, and key presses on the shell path.
namespace AndroidKeys {

int namedKeyCode(model::NamedKey key);
/// CAPABILITY_UNSUPPORTED "the <name> button is not supported on Android" for lock, siri and action.
int buttonKeyCode(model::HardwareButton button);
/// The "input" argument lists of `repeatCount` presses; CAPABILITY_UNSUPPORTED when `meta` is not 0.
std::vector<std::vector<std::string>> shellPresses(
    int keyCode, std::int64_t meta, int repeatCount, std::int64_t holdMs);

} // namespace AndroidKeys

/// Touches and text as command lines of the device shell's "input" tool.
namespace ShellTouch {

/// "input tap" for a short touch on one point, "input swipe" otherwise, "sleep" between strokes with a gap,
/// joined with "; ". Overlapping strokes fail with CAPABILITY_UNSUPPORTED.
std::string script(std::vector<TouchStroke> strokes);

} // namespace ShellTouch

namespace ShellInput {

/// "input" and the arguments, each quoted for the device shell.
std::string command(const std::vector<std::string>& arguments);
/// The name a failed command reports: "input " and the first argument.
std::string name(const std::vector<std::string>& arguments);
/// "%" as "\%" and then space as "%s", as the input tool's text mode reads them.
std::string escapeText(std::string_view text);
/// The argument lists that type `text` without the Pexil keyboard, in order; CAPABILITY_UNSUPPORTED for text
/// outside printable ASCII.
std::vector<std::vector<std::string>> typing(std::string_view text, bool clearFirst, bool submit);
/// One key press: "keyevent", "--longpress" for a hold of 500 ms or more, the key code.
std::vector<std::string> keyPress(int keyCode, std::int64_t holdMs);

} // namespace ShellInput

} // namespace pexil::driverandroid
