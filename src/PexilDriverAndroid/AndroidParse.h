#pragma once

#include "PexilADB/ShellProtocol.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pexil::driverandroid {

/// Lenient readers of what Android's shell tools print: unmatched lines are skipped, unreadable values give nothing.
namespace AndroidParse {

struct Size {
    std::int64_t width;
    std::int64_t height;
    bool operator==(const Size&) const = default;
};

struct Battery {
    std::optional<double> level;
    std::optional<bool> charging;
    bool operator==(const Battery&) const = default;
};

/// getprop's "[name]: [value]" lines; values may span lines.
std::map<std::string, std::string> properties(std::string_view text);
/// "wm size": the override size when there is one, else the physical size.
std::optional<Size> wmSize(std::string_view text);
std::optional<std::int64_t> wmDensity(std::string_view text);
/// Quarter turns from dumpsys input or window.
std::optional<std::int64_t> rotation(std::string_view text);
std::optional<std::string> versionName(std::string_view text);
std::optional<std::int64_t> broadcastResult(std::string_view text);
std::optional<std::string> appOpMode(std::string_view text);
Battery battery(std::string_view text);
std::optional<std::string> resolvedComponent(std::string_view text);
std::vector<std::string> packages(std::string_view text);
/// Why "am start" failed, or nothing when it did not.
std::optional<std::string> amFailure(const adb::ShellResult& result);

/// The text's lines at every line break, empty lines dropped.
std::vector<std::string_view> lines(std::string_view text);
/// Spaces and tabs removed at both ends.
std::string_view trimSpaces(std::string_view text);
/// An optional sign and ASCII digits within the signed 64-bit range.
std::optional<std::int64_t> integer(std::string_view text);

} // namespace AndroidParse

} // namespace pexil::driverandroid
