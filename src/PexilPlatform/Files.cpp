#include "PexilPlatform/Files.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <fmt/format.h>
#include <random>
#include <stdexcept>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace pexil::platform {

namespace {

[[noreturn]] void throwErrno(int error, const std::string& what, const std::filesystem::path& path)
{
    throw std::system_error(error, std::generic_category(), what + " " + path.string());
}

/// Closes the descriptor it owns; close() reports its own error for the paths that care.
class OwnedDescriptor {
public:
    explicit OwnedDescriptor(int fd)
        : fd_(fd)
    {
    }
    ~OwnedDescriptor()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    OwnedDescriptor(const OwnedDescriptor&) = delete;
    OwnedDescriptor& operator=(const OwnedDescriptor&) = delete;

    int get() const { return fd_; }
    /// Closes now; returns 0 or the errno of close().
    int close()
    {
        int result = ::close(fd_) == 0 ? 0 : errno;
        fd_ = -1;
        return result;
    }

private:
    int fd_;
};

void writeAll(int fd, const char* data, std::size_t size, const std::filesystem::path& path)
{
    while (size > 0) {
        ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            throwErrno(errno, "cannot write", path);
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
}

std::filesystem::path containingDirectory(const std::filesystem::path& path)
{
    auto parent = path.parent_path();
    return parent.empty() ? std::filesystem::path(".") : parent;
}

void writeAtomically(const std::filesystem::path& path, const char* data, std::size_t size, mode_t mode)
{
    const auto directory = containingDirectory(path);
    std::random_device random;
    std::filesystem::path temporary;
    int fd = -1;
    while (fd < 0) {
        // A dot name beside the target, so the rename stays inside one file system. Its length does not depend on
        // the target's, so a target whose name is as long as the system allows can still be written.
        const std::uint64_t token = (std::uint64_t(random()) << 32) | random();
        temporary = directory / fmt::format(".pexil-{:016x}.tmp", token);
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd < 0 && errno != EEXIST && errno != EINTR)
            throwErrno(errno, "cannot write", path);
    }
    OwnedDescriptor file(fd);
    try {
        if (::fchmod(file.get(), mode) != 0)
            throwErrno(errno, "cannot set the mode of", path);
        writeAll(file.get(), data, size, path);
        if (::fsync(file.get()) != 0)
            throwErrno(errno, "cannot sync", path);
        if (int error = file.close(); error != 0)
            throwErrno(error, "cannot write", path);
        if (::rename(temporary.c_str(), path.c_str()) != 0)
            throwErrno(errno, "cannot replace", path);
    } catch (...) {
        ::unlink(temporary.c_str());
        throw;
    }

    // The rename is only durable once the directory entry is on disk.
    OwnedDescriptor dir(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0)
        throwErrno(errno, "cannot open the directory of", path);
    if (::fsync(dir.get()) != 0)
        throwErrno(errno, "cannot sync the directory of", path);
}

} // namespace

void writeFileAtomically(const std::filesystem::path& path, const Bytes& contents, mode_t mode)
{
    writeAtomically(path, reinterpret_cast<const char*>(contents.data()), contents.size(), mode);
}

void writeFileAtomically(const std::filesystem::path& path, std::string_view contents, mode_t mode)
{
    writeAtomically(path, contents.data(), contents.size(), mode);
}

void ensureDirectory(const std::filesystem::path& path, mode_t mode)
{
    auto target = path;
    if (!target.has_filename() && target.has_relative_path())
        target = target.parent_path(); // "a/b/" names "a/b"

    // Walk up to the first ancestor that exists, then create the missing ones top down.
    std::vector<std::filesystem::path> missing;
    for (auto current = target;; current = current.parent_path()) {
        struct stat status { };
        if (::stat(current.c_str(), &status) == 0) {
            if (!S_ISDIR(status.st_mode))
                throwErrno(ENOTDIR, "cannot use as a directory", current);
            if (current == target && (status.st_mode & 07777 & ~mode) != 0
                && ::chmod(current.c_str(), status.st_mode & 07777 & mode) != 0)
                throwErrno(errno, "cannot restrict the permissions of", current);
            break;
        }
        if (errno != ENOENT)
            throwErrno(errno, "cannot inspect", current);
        missing.push_back(current);
        if (current.parent_path().empty() || current.parent_path() == current)
            break;
    }

    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        if (::mkdir(it->c_str(), mode) == 0) {
            if (::chmod(it->c_str(), mode) != 0) // mkdir applies the umask
                throwErrno(errno, "cannot set the mode of", *it);
            continue;
        }
        if (errno != EEXIST)
            throwErrno(errno, "cannot create directory", *it);
        // Someone else created it meanwhile: accept it only if it is a directory.
        struct stat status { };
        if (::stat(it->c_str(), &status) != 0)
            throwErrno(errno, "cannot inspect", *it);
        if (!S_ISDIR(status.st_mode))
            throwErrno(ENOTDIR, "cannot use as a directory", *it);
    }
}

Bytes readFile(const std::filesystem::path& path)
{
    OwnedDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0)
        throwErrno(errno, "cannot read", path);
    Bytes contents;
    std::uint8_t buffer[65536];
    for (;;) {
        ssize_t count = ::read(file.get(), buffer, sizeof buffer);
        if (count < 0) {
            if (errno == EINTR)
                continue;
            throwErrno(errno, "cannot read", path);
        }
        if (count == 0)
            return contents;
        contents.insert(contents.end(), buffer, buffer + count);
    }
}

std::string readTextFile(const std::filesystem::path& path)
{
    auto contents = readFile(path);
    return std::string(contents.begin(), contents.end());
}

std::filesystem::path supportDirectory()
{
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    if (dataHome != nullptr && std::filesystem::path(dataHome).is_absolute())
        return std::filesystem::path(dataHome) / "Pexil";
    const char* home = std::getenv("HOME");
    if (home == nullptr || !std::filesystem::path(home).is_absolute())
        throw std::runtime_error(
            "cannot locate the support folder: neither XDG_DATA_HOME nor HOME is an absolute path");
    return std::filesystem::path(home) / ".local" / "share" / "Pexil";
}

std::optional<std::filesystem::path> runtimeDirectory()
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr || !std::filesystem::path(runtime).is_absolute())
        return std::nullopt;
    return std::filesystem::path(runtime);
}

} // namespace pexil::platform
