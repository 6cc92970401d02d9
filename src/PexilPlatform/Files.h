#pragma once

#include "PexilPlatform/Bytes.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace pexil::platform {

/// Replaces `path` with `contents` so that a reader sees either the old file or the new one, never a part.
/// Writes a fresh temporary file beside it, syncs it, renames it over `path` and syncs the directory.
/// The file gets exactly `mode`, whatever the umask. Throws std::system_error naming the path; the temporary
/// file is removed on every failure.
void writeFileAtomically(const std::filesystem::path& path, const Bytes& contents, mode_t mode = 0600);
void writeFileAtomically(const std::filesystem::path& path, std::string_view contents, mode_t mode = 0600);

/// Makes sure `path` is a directory, creating it and any missing parents with exactly `mode`.
/// An existing directory (or a symbolic link to one) keeps its mode unless that grants more than `mode`,
/// in which case the extra permissions are removed. Throws std::system_error naming the path when something
/// that is not a directory is in the way or the system refuses.
void ensureDirectory(const std::filesystem::path& path, mode_t mode = 0700);

/// The whole contents of a file. Throws std::system_error naming the path.
Bytes readFile(const std::filesystem::path& path);
std::string readTextFile(const std::filesystem::path& path);

/// The engine's support folder: `$XDG_DATA_HOME/Pexil`, or `$HOME/.local/share/Pexil` when XDG_DATA_HOME is
/// unset, empty or relative. Only computes the path; callers create it with ensureDirectory(path, 0700).
/// Throws std::runtime_error when neither variable gives a usable path.
std::filesystem::path supportDirectory();

/// `$XDG_RUNTIME_DIR` when it is set to an absolute path, otherwise nothing.
std::optional<std::filesystem::path> runtimeDirectory();

} // namespace pexil::platform
