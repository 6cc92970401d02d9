#include "PexilPlatform/Process.h"

#include "PexilPlatform/Cancellation.h"
#include "PexilPlatform/Task.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>

namespace pexil::platform {

namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void throwErrno(int error, const std::string& what)
{
    throw std::system_error(error, std::generic_category(), what);
}

class OwnedDescriptor {
public:
    OwnedDescriptor() = default;
    explicit OwnedDescriptor(int fd)
        : fd_(fd)
    {
    }
    OwnedDescriptor(OwnedDescriptor&& other) noexcept
        : fd_(std::exchange(other.fd_, -1))
    {
    }
    OwnedDescriptor& operator=(OwnedDescriptor&& other) noexcept
    {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    ~OwnedDescriptor() { reset(); }

    int get() const { return fd_; }
    bool isOpen() const { return fd_ >= 0; }
    void reset()
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

struct Pipe {
    OwnedDescriptor read;
    OwnedDescriptor write;
};

/// Both ends close on exec; the child gets its end through dup2, which clears that flag on the copy.
Pipe makePipe()
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        throwErrno(errno, "cannot create a pipe");
    return { OwnedDescriptor(fds[0]), OwnedDescriptor(fds[1]) };
}

void setNonBlocking(const OwnedDescriptor& fd)
{
    int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags | O_NONBLOCK) != 0)
        throwErrno(errno, "cannot make a pipe non-blocking");
}

void checkNoNul(const std::string& text, const std::string& what)
{
    if (text.find('\0') != std::string::npos)
        throw std::invalid_argument(what + " contains a NUL byte");
}

bool containsSlash(const std::filesystem::path& path)
{
    return path.native().find('/') != std::string::npos;
}

bool isExecutableFile(const std::filesystem::path& path)
{
    struct stat status { };
    return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode)
        && ::faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS) == 0;
}

std::string describeSearchPath(const std::vector<std::filesystem::path>& searchPath)
{
    if (searchPath.empty())
        return "an empty search path";
    std::string text = "search path ";
    for (std::size_t i = 0; i < searchPath.size(); ++i)
        text += (i == 0 ? "" : ":") + searchPath[i].string();
    return text;
}

std::filesystem::path resolveExecutable(const ProcessOptions& options)
{
    if (options.executable.empty())
        throw std::invalid_argument("no executable to run");
    if (containsSlash(options.executable))
        return std::filesystem::absolute(options.executable); // the child may change directory before exec
    if (auto found = findExecutable(options.executable, options.searchPath))
        return std::filesystem::absolute(*found);
    throwErrno(ENOENT,
        "cannot find executable \"" + options.executable.string() + "\" in " + describeSearchPath(options.searchPath));
}

/// posix_spawn's attributes and file actions, released on every path.
class SpawnSetup {
public:
    SpawnSetup()
    {
        if (int error = ::posix_spawn_file_actions_init(&actions_); error != 0)
            throwErrno(error, "cannot prepare to spawn");
        if (int error = ::posix_spawnattr_init(&attributes_); error != 0) {
            ::posix_spawn_file_actions_destroy(&actions_);
            throwErrno(error, "cannot prepare to spawn");
        }
    }
    ~SpawnSetup()
    {
        ::posix_spawnattr_destroy(&attributes_);
        ::posix_spawn_file_actions_destroy(&actions_);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    posix_spawn_file_actions_t* actions() { return &actions_; }
    posix_spawnattr_t* attributes() { return &attributes_; }

private:
    posix_spawn_file_actions_t actions_;
    posix_spawnattr_t attributes_;
};

void check(int error)
{
    if (error != 0)
        throwErrno(error, "cannot prepare to spawn");
}

/// Blocks SIGPIPE on this thread while we write to a child that may have stopped reading, so that the write
/// fails with EPIPE instead of killing us; a SIGPIPE raised meanwhile is consumed before unblocking.
class SigpipeBlocker {
public:
    SigpipeBlocker()
    {
        sigemptyset(&pipeSignal_);
        sigaddset(&pipeSignal_, SIGPIPE);
        ::pthread_sigmask(SIG_BLOCK, &pipeSignal_, &previousMask_);
        sigset_t pending;
        wasPending_ = ::sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
    }
    ~SigpipeBlocker()
    {
        sigset_t pending;
        if (!wasPending_ && ::sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1) {
            const timespec immediately {};
            ::sigtimedwait(&pipeSignal_, nullptr, &immediately);
        }
        ::pthread_sigmask(SIG_SETMASK, &previousMask_, nullptr);
    }
    SigpipeBlocker(const SigpipeBlocker&) = delete;
    SigpipeBlocker& operator=(const SigpipeBlocker&) = delete;

private:
    sigset_t pipeSignal_;
    sigset_t previousMask_;
    bool wasPending_ = false;
};

/// glibc 2.36's <sys/pidfd.h> lacks C linkage in C++, so the system call is made directly. Close-on-exec is implied.
int openPidDescriptor(pid_t pid)
{
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

/// A started child. Whatever happens to the caller, the child is killed and reaped: never a zombie.
class Child {
public:
    explicit Child(pid_t pid)
        : pid_(pid)
        , pidfd_(openPidDescriptor(pid))
    {
        if (!pidfd_.isOpen()) {
            int error = errno;
            stopGroup(SIGKILL);
            reapQuietly();
            throwErrno(error, "cannot watch the child process");
        }
    }
    ~Child()
    {
        if (!reaped_) {
            stopGroup(SIGKILL);
            reapQuietly();
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    /// Readable once the child has exited.
    int exitDescriptor() const { return pidfd_.get(); }

    /// Signals the child's process group. Only called before reaping: the unreaped child keeps its group id from
    /// being reused, so the signal cannot reach a stranger.
    void stopGroup(int signal) const { ::kill(-pid_, signal); }

    int reap()
    {
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0) {
            if (errno != EINTR) {
                reaped_ = true;
                throwErrno(errno, "cannot wait for the child process");
            }
        }
        reaped_ = true;
        return status;
    }

private:
    void reapQuietly() const
    {
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) { }
    }

    pid_t pid_;
    OwnedDescriptor pidfd_;
    bool reaped_ = false;
};

/// One captured stream: what is kept of it, up to the limit, and whether more was dropped.
struct Capture {
    std::string& text;
    bool& truncated;
    std::size_t limit;

    void append(const char* data, std::size_t size)
    {
        const std::size_t room = limit - std::min(limit, text.size());
        text.append(data, std::min(size, room));
        if (size > room)
            truncated = true;
    }
};

/// Reads once, or with `drain` until nothing is left (or, once the stream is cut, not at all: whatever else is
/// waiting would be dropped, and a writer that lives on could keep the drain going for ever); closes `fd` at the
/// end of the stream.
void readAvailable(OwnedDescriptor& fd, Capture into, bool drain = false)
{
    char buffer[65536];
    while (!(drain && into.truncated)) {
        ssize_t count = ::read(fd.get(), buffer, sizeof buffer);
        if (count > 0) {
            into.append(buffer, static_cast<std::size_t>(count));
            if (!drain)
                return;
        } else if (count == 0) {
            fd.reset();
            return;
        } else if (errno == EAGAIN) {
            return;
        } else if (errno != EINTR) {
            throwErrno(errno, "cannot read the child's output");
        }
    }
}

/// `duration` from now, saturating at the clock's end rather than overflowing: a huge time-out means never.
Clock::time_point deadlineAfter(std::chrono::milliseconds duration)
{
    const auto now = Clock::now();
    if (duration <= duration.zero())
        return now;
    if (duration >= std::chrono::floor<std::chrono::milliseconds>(Clock::time_point::max() - now))
        return Clock::time_point::max();
    return now + duration;
}

int pollTimeout(std::optional<Clock::time_point> wakeAt)
{
    if (!wakeAt)
        return -1;
    auto remaining = std::chrono::ceil<std::chrono::milliseconds>(*wakeAt - Clock::now()).count();
    return static_cast<int>(std::clamp<std::int64_t>(remaining, 0, 60'000));
}

} // namespace

std::optional<std::filesystem::path> findExecutable(
    const std::filesystem::path& name, const std::vector<std::filesystem::path>& searchPath)
{
    if (containsSlash(name))
        return isExecutableFile(name) ? std::optional(name) : std::nullopt;
    for (const auto& directory : searchPath) {
        // An empty or relative entry would depend on the working directory, which a stranger may control.
        if (!directory.is_absolute())
            continue;
        auto candidate = directory / name;
        if (isExecutableFile(candidate))
            return candidate;
    }
    return std::nullopt;
}

ProcessResult runProcess(const ProcessOptions& options)
{
    std::vector<std::string> environment;
    for (const auto& [name, value] : options.environment) {
        if (name.empty() || name.find('=') != std::string::npos)
            throw std::invalid_argument("invalid environment variable name \"" + name + "\"");
        checkNoNul(name, "an environment variable name");
        checkNoNul(value, "the environment variable " + name);
        environment.push_back(name + "=" + value);
    }
    for (const auto& argument : options.arguments)
        checkNoNul(argument, "an argument");
    checkNoNul(options.executable.native(), "the executable");
    const auto executable = resolveExecutable(options);

    Task<>::checkCancellation();

    std::optional<Pipe> input;
    if (options.standardInput)
        input = makePipe();
    Pipe output = makePipe();
    Pipe errors = makePipe();

    SpawnSetup setup;
    if (input)
        check(::posix_spawn_file_actions_adddup2(setup.actions(), input->read.get(), STDIN_FILENO));
    else
        check(::posix_spawn_file_actions_addopen(setup.actions(), STDIN_FILENO, "/dev/null", O_RDONLY, 0));
    check(::posix_spawn_file_actions_adddup2(setup.actions(), output.write.get(), STDOUT_FILENO));
    check(::posix_spawn_file_actions_adddup2(setup.actions(), errors.write.get(), STDERR_FILENO));
    // Descriptors someone opened without O_CLOEXEC must not reach the child either.
    check(::posix_spawn_file_actions_addclosefrom_np(setup.actions(), STDERR_FILENO + 1));
    if (options.workingDirectory)
        check(::posix_spawn_file_actions_addchdir_np(setup.actions(), options.workingDirectory->c_str()));

    sigset_t noSignals;
    sigset_t allSignals;
    sigemptyset(&noSignals);
    sigfillset(&allSignals);
    check(::posix_spawnattr_setflags(
        setup.attributes(), POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF));
    check(::posix_spawnattr_setpgroup(setup.attributes(), 0));
    check(::posix_spawnattr_setsigmask(setup.attributes(), &noSignals));
    check(::posix_spawnattr_setsigdefault(setup.attributes(), &allSignals));

    std::string argv0 = options.executable.string();
    std::vector<char*> argv { argv0.data() };
    std::vector<std::string> arguments = options.arguments;
    for (auto& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);

    OwnedDescriptor cancelled(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!cancelled.isOpen())
        throwErrno(errno, "cannot create an event descriptor");

    pid_t pid = 0;
    if (int error
        = ::posix_spawn(&pid, executable.c_str(), setup.actions(), setup.attributes(), argv.data(), envp.data());
        error != 0) {
        auto where = options.workingDirectory ? " in " + options.workingDirectory->string() : std::string();
        throwErrno(error, "cannot run " + executable.string() + where);
    }
    Child child(pid);
    if (input)
        input->read.reset();
    output.write.reset();
    errors.write.reset();

    OwnedDescriptor inputWrite;
    std::string_view pendingInput;
    if (input) {
        inputWrite = std::move(input->write);
        setNonBlocking(inputWrite);
        pendingInput = *options.standardInput;
        if (pendingInput.empty())
            inputWrite.reset();
    }
    OwnedDescriptor outputRead = std::move(output.read);
    OwnedDescriptor errorsRead = std::move(errors.read);
    setNonBlocking(outputRead);
    setNonBlocking(errorsRead);

    std::optional<SigpipeBlocker> sigpipeBlocker;
    if (inputWrite.isOpen())
        sigpipeBlocker.emplace();

    // Declared after the event descriptor it writes to: unregistering waits for a callback already running.
    const auto registration = CancellationToken::current().onCancel([fd = cancelled.get()] {
        const std::uint64_t one = 1;
        [[maybe_unused]] auto ignored = ::write(fd, &one, sizeof one); // fails only when already signalled
    });

    ProcessResult result;
    const Capture capturedOutput { result.standardOutput, result.standardOutputTruncated, options.outputLimit };
    const Capture capturedErrors { result.standardError, result.standardErrorTruncated, options.outputLimit };
    bool wasCancelled = false;
    bool stopping = false;
    std::optional<Clock::time_point> deadline;
    if (options.timeout)
        deadline = deadlineAfter(*options.timeout);
    std::optional<Clock::time_point> killDeadline;

    auto stop = [&] {
        stopping = true;
        child.stopGroup(SIGTERM);
        killDeadline = deadlineAfter(options.terminationGrace);
    };

    for (;;) {
        std::vector<pollfd> fds;
        auto watch = [&](const OwnedDescriptor& fd, short events) {
            if (fd.isOpen())
                fds.push_back({ fd.get(), events, 0 });
        };
        watch(inputWrite, POLLOUT);
        watch(outputRead, POLLIN);
        watch(errorsRead, POLLIN);
        fds.push_back({ child.exitDescriptor(), POLLIN, 0 });
        // Watched during the grace too: a caller cancelled then is not kept waiting. Once seen, it stays readable.
        if (!wasCancelled)
            fds.push_back({ cancelled.get(), POLLIN, 0 });

        auto wakeAt = stopping ? killDeadline : deadline;
        if (::poll(fds.data(), fds.size(), pollTimeout(wakeAt)) < 0) {
            if (errno == EINTR)
                continue;
            throwErrno(errno, "cannot wait for the child process");
        }
        auto ready = [&](int fd) {
            auto it = std::find_if(fds.begin(), fds.end(), [&](const pollfd& entry) { return entry.fd == fd; });
            return it != fds.end() && it->revents != 0;
        };

        if (ready(child.exitDescriptor()))
            break;
        if (inputWrite.isOpen() && ready(inputWrite.get())) {
            ssize_t written = ::write(inputWrite.get(), pendingInput.data(), pendingInput.size());
            if (written >= 0)
                pendingInput.remove_prefix(static_cast<std::size_t>(written));
            else if (errno == EPIPE)
                pendingInput = {}; // a child that stops reading its input still gets to finish
            else if (errno != EAGAIN && errno != EINTR)
                throwErrno(errno, "cannot write to the child's input");
            if (pendingInput.empty())
                inputWrite.reset();
        }
        if (outputRead.isOpen() && ready(outputRead.get()))
            readAvailable(outputRead, capturedOutput);
        if (errorsRead.isOpen() && ready(errorsRead.get()))
            readAvailable(errorsRead, capturedErrors);

        if (!wasCancelled && ready(cancelled.get())) {
            wasCancelled = true;
            if (!stopping) {
                stop();
            } else {
                // Already given its SIGTERM when the time-out ran out: the cancelled caller waits no longer.
                child.stopGroup(SIGKILL);
                killDeadline.reset();
            }
        } else if (!stopping && deadline && Clock::now() >= *deadline) {
            result.timedOut = true;
            stop();
        } else if (stopping && killDeadline && Clock::now() >= *killDeadline) {
            child.stopGroup(SIGKILL);
            killDeadline.reset();
        }
    }

    // Take what the child wrote before it exited; anything it left running may hold the pipes open indefinitely.
    if (outputRead.isOpen())
        readAvailable(outputRead, capturedOutput, true);
    if (errorsRead.isOpen())
        readAvailable(errorsRead, capturedErrors, true);
    if (stopping)
        child.stopGroup(SIGKILL); // what the child started goes with it
    int status = child.reap();
    if (wasCancelled)
        throw CancellationError();
    if (WIFEXITED(status))
        result.exitStatus = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        result.terminationSignal = WTERMSIG(status);
    return result;
}

} // namespace pexil::platform
