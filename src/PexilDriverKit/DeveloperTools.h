#pragma once

// Finds the Apple developer tools folder (an Xcode installation or the command line tools) that xcrun works from,
// so the drivers that run simctl, devicectl and xcodebuild can refuse with a setup error instead of a cryptic
// tool failure. Nothing is cached: every call looks at the file system again, so installing or selecting tools
// takes effect without a restart.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pexil::driverkit {

/// Where to look for the developer tools. Every caller uses system(); the fields are open so tests can point
/// them at a folder of their own.
struct DeveloperTools {
    /// The environment variables to honour ("DEVELOPER_DIR" overrides every other place).
    std::map<std::string, std::string> environment;
    /// The symbolic link that records the selected developer folder.
    std::string selectLink;
    /// Folders tried last, in this order.
    std::vector<std::string> standardFolders;

    /// The place where the system records the selected developer folder.
    static constexpr std::string_view systemSelectLink = "/var/db/xcode_select_link";

    /// This process's environment, the system's select link, then Xcode in /Applications and the command line
    /// tools.
    static DeveloperTools system();

    /// The developer tools folder, or nothing when none is found. Never fails.
    std::optional<std::filesystem::path> folder() const;

    /// `path` as a folder location when it holds the tools ("usr/lib/libxcrun.dylib" or "usr/bin/xcrun" inside
    /// it, links followed), else nothing.
    static std::optional<std::filesystem::path> toolsFolder(const std::string& path);

    /// Whether the program at `programPath` (a path or a bare name) cannot work because the developer tools are
    /// missing. Only xcrun depends on them; for every other program the answer is false.
    bool isMissing(std::string_view programPath) const;
};

} // namespace pexil::driverkit
