#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace pexil::platform {

/// What to run and how. Strings carry raw bytes: nothing is interpreted by a shell.
struct ProcessOptions {
    /// A path (anything containing '/') runs as is; a bare name is looked up in `searchPath`.
    std::filesystem::path executable;
    /// The arguments after the program name; the child's argv[0] is `executable` as given.
    std::vector<std::string> arguments;
    /// The child's whole environment: nothing of ours is inherited.
    std::map<std::string, std::string> environment;
    /// Directories searched in order for a bare `executable`; only absolute ones count. Our own PATH is never
    /// consulted.
    std::vector<std::filesystem::path> searchPath;
    std::optional<std::filesystem::path> workingDirectory;
    /// Written to the child's standard input, which is then closed; without it the child reads /dev/null.
    std::optional<std::string> standardInput;
    /// When it runs out, the child's process group gets SIGTERM, then SIGKILL after `terminationGrace`.
    std::optional<std::chrono::milliseconds> timeout;
    std::chrono::milliseconds terminationGrace { 2000 };
    /// The most captured of each output stream. What the child writes beyond it is read and dropped, so the child
    /// is never held up, and the result says the stream was cut.
    std::size_t outputLimit = 64 << 20;
};

/// How a child ended: exactly one of `exitStatus` and `terminationSignal` is set.
struct ProcessResult {
    /// The status passed to exit() when the child exited.
    std::optional<int> exitStatus;
    /// The signal that ended the child, when one did.
    std::optional<int> terminationSignal;
    std::string standardOutput;
    std::string standardError;
    /// The child wrote more than `outputLimit` to the stream; what is above is its beginning.
    bool standardOutputTruncated = false;
    bool standardErrorTruncated = false;
    /// The time-out ran out and the child was stopped.
    bool timedOut = false;
};

/// The first absolute entry of `searchPath` holding an executable regular file named `name` (empty and relative
/// entries are skipped); `name` itself when it contains '/' and is executable. Nothing when there is none.
std::optional<std::filesystem::path> findExecutable(
    const std::filesystem::path& name, const std::vector<std::filesystem::path>& searchPath);

/// Runs a child to its end and returns how it ended with everything it wrote.
///
/// The child runs in its own process group, with default signal handling, an empty signal mask and no file
/// descriptor of ours beyond its three standard streams. When the time-out runs out, its process group is stopped
/// (SIGTERM, then SIGKILL after the grace) and the result says `timedOut`. When the task running this is cancelled,
/// the group is stopped the same way and CancellationError is thrown once the child is reaped; a cancellation that
/// comes during the grace after a time-out sends SIGKILL at once. A time-out or grace too large to add to the clock
/// means "never". A child that exits
/// while something it started still holds its output open is not waited for beyond what is already written.
///
/// Throws std::system_error when the child cannot start: ENOENT (std::errc::no_such_file_or_directory) when the
/// executable is not found, naming it and the search path tried; std::invalid_argument for an environment name
/// that is empty or contains '=', or a string holding a NUL byte.
ProcessResult runProcess(const ProcessOptions& options);

} // namespace pexil::platform
