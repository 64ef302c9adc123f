// Child processes on POSIX systems: posix_spawn with pipes, a poll loop for the streams and a
// deadline after which the child is killed.
#include "platform/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

extern char** environ;

namespace tandrel::platform {
namespace {

using Clock = std::chrono::steady_clock;

// How often the child's end is checked: in short steps once its output streams are closed
// (or not captured), in longer ones while a stream may still wake the poll.
constexpr int EXIT_CHECK_MS = 10;
constexpr int STREAM_STEP_MS = 50;

std::string error_text(int error) {
    return std::strerror(error);
}

bool is_executable_file(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

std::string search_path() {
    if (const char* path = std::getenv("PATH")) return path;
    return "/usr/bin:/bin";
}

// A file descriptor closed when it goes out of scope.
class Fd {
  public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd(Fd&& other) noexcept : fd_(other.release()) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    ~Fd() { reset(); }

    int get() const { return fd_; }
    bool open() const { return fd_ >= 0; }
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

  private:
    int fd_ = -1;
};

struct Pipe {
    Fd read;
    Fd write;
};

// Both ends are close-on-exec; the spawn's dup2 gives the child its own copy without the flag.
Pipe make_pipe() {
    int fds[2];
    if (::pipe(fds) != 0) throw SpawnFailed("cannot create a pipe: " + error_text(errno));
    Pipe pipe{Fd(fds[0]), Fd(fds[1])};
    ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    ::fcntl(fds[1], F_SETFD, FD_CLOEXEC);
    return pipe;
}

void set_nonblocking(int fd) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

// Serialises pipe creation and spawning, so that no child started by another thread of this
// process inherits a pipe end in the moment before it is marked close-on-exec.
std::mutex& spawn_mutex() {
    static std::mutex mutex;
    return mutex;
}

class SpawnActions {
  public:
    SpawnActions() {
        posix_spawn_file_actions_init(&actions_);
        posix_spawnattr_init(&attributes_);
        // The child starts with no blocked signals and the default SIGPIPE action, whatever
        // the calling thread had.
        sigset_t none;
        sigemptyset(&none);
        posix_spawnattr_setsigmask(&attributes_, &none);
        sigset_t defaults;
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGPIPE);
        posix_spawnattr_setsigdefault(&attributes_, &defaults);
        posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;
    ~SpawnActions() {
        posix_spawn_file_actions_destroy(&actions_);
        posix_spawnattr_destroy(&attributes_);
    }

    void dup_to(int fd, int target) { posix_spawn_file_actions_adddup2(&actions_, fd, target); }
    void null_device_to(int target) {
        posix_spawn_file_actions_addopen(&actions_, target, "/dev/null", O_RDWR, 0);
    }

    pid_t spawn(const std::string& path, const std::vector<std::string>& argv) {
        std::vector<char*> args;
        args.reserve(argv.size() + 1);
        for (const auto& arg : argv)
            args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        pid_t pid = -1;
        int error =
            ::posix_spawn(&pid, path.c_str(), &actions_, &attributes_, args.data(), environ);
        if (error == ENOENT) throw ProgramNotFound(argv[0] + ": " + error_text(error));
        if (error != 0) throw SpawnFailed(argv[0] + ": " + error_text(error));
        return pid;
    }

  private:
    posix_spawn_file_actions_t actions_;
    posix_spawnattr_t attributes_;
};

// Why `program` exists but cannot be run (a folder, a file without execute permission), or
// nothing when there is no such thing at all.
std::optional<std::string> unusable_program(const std::string& program) {
    const auto reason = [](const std::string& candidate) -> std::optional<std::string> {
        struct stat info {};
        if (::stat(candidate.c_str(), &info) != 0) return std::nullopt;
        const int code = S_ISDIR(info.st_mode) ? EISDIR : EACCES;
        return std::system_category().message(code) + ": '" + candidate + "'";
    };
    if (program.find('/') != std::string::npos) return reason(program);
    const std::string path = search_path();
    for (std::size_t start = 0; start <= path.size();) {
        std::size_t end = path.find(':', start);
        if (end == std::string::npos) end = path.size();
        const std::string dir = end > start ? path.substr(start, end - start) : ".";
        if (auto found = reason(dir + "/" + program)) return found;
        start = end + 1;
    }
    return std::nullopt;
}

// The path of the program to start. A NUL character cannot pass to the system: in the program
// name it names no program, in an argument it would silently cut the argument short.
std::string resolve(const std::vector<std::string>& argv) {
    if (argv.empty()) throw std::invalid_argument("no program to run");
    if (argv[0].find('\0') != std::string::npos) {
        throw ProgramNotFound(argv[0] + ": program not found");
    }
    for (const std::string& argument : argv) {
        if (argument.find('\0') != std::string::npos) {
            throw SpawnFailed("an argument holds a NUL character");
        }
    }
    auto path = find_program(argv[0]);
    if (path) return *path;
    if (auto reason = unusable_program(argv[0])) throw SpawnFailed(*reason);
    throw ProgramNotFound(argv[0] + ": program not found");
}

int status_of(int wait_status) {
    if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
    if (WIFSIGNALED(wait_status)) return 128 + WTERMSIG(wait_status);
    return -1;
}

int wait_blocking(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

// The running child with this process's ends of its pipes. Kills and reaps the child when
// left before it ended (a failure while its streams were served).
class Child {
  public:
    pid_t pid = -1;
    Fd in, out, err;
    bool reaped = false;

    Child() = default;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() {
        if (pid > 0 && !reaped) {
            ::kill(pid, SIGKILL);
            wait_blocking(pid);
        }
    }

    // Reaps the child when it has ended; its exit status then. A child reaped by someone
    // else (SIGCHLD ignored by the process) counts as ended with an unknown status.
    std::optional<int> try_reap() {
        int status = 0;
        pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done < 0 && errno == ECHILD) {
            reaped = true;
            return -1;
        }
        if (done != pid) return std::nullopt;
        reaped = true;
        return status_of(status);
    }

    int kill_and_reap() {
        ::kill(pid, SIGKILL);
        int status = wait_blocking(pid);
        reaped = true;
        return status_of(status);
    }
};

void start_child(Child& child, const std::string& path, const std::vector<std::string>& argv,
                 const RunOptions& options) {
    std::lock_guard<std::mutex> lock(spawn_mutex());
    SpawnActions actions;
    Pipe in, out, err;
    if (options.input) {
        in = make_pipe();
        actions.dup_to(in.read.get(), STDIN_FILENO);
    }
    auto route = [&actions](Output output, Pipe& pipe, int target) {
        if (output == Output::capture) {
            pipe = make_pipe();
            actions.dup_to(pipe.write.get(), target);
        } else if (output == Output::discard) {
            actions.null_device_to(target);
        }
    };
    route(options.out, out, STDOUT_FILENO);
    route(options.err, err, STDERR_FILENO);
    child.pid = actions.spawn(path, argv);
    child.in = std::move(in.write);
    child.out = std::move(out.read);
    child.err = std::move(err.read);
    for (Fd* fd : {&child.in, &child.out, &child.err}) {
        if (fd->open()) set_nonblocking(fd->get());
    }
}

// Reads what is available; closes the descriptor at the end of the stream.
void read_available(Fd& fd, std::string& sink) {
    char buffer[4096];
    while (fd.open()) {
        ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n > 0) {
            sink.append(buffer, static_cast<std::size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return;
        } else {
            fd.reset();
        }
    }
}

// Writes what the pipe takes; closes it when everything is written or the reader is gone.
void write_available(Fd& fd, const std::string& data, std::size_t& written) {
    while (fd.open() && written < data.size()) {
        ssize_t n = ::write(fd.get(), data.data() + written, data.size() - written);
        if (n > 0) {
            written += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return;
        } else {
            fd.reset();
        }
    }
    fd.reset();
}

// Keeps a broken input pipe from raising SIGPIPE in this process: the signal is blocked for
// the calling thread while the child is served, and one raised meanwhile is taken back.
class SigpipeBlock {
  public:
    SigpipeBlock() {
        sigset_t pipe_only;
        sigemptyset(&pipe_only);
        sigaddset(&pipe_only, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe_only, &previous_);
        sigset_t pending;
        sigpending(&pending);
        was_pending_ = sigismember(&pending, SIGPIPE) == 1;
    }
    SigpipeBlock(const SigpipeBlock&) = delete;
    SigpipeBlock& operator=(const SigpipeBlock&) = delete;
    ~SigpipeBlock() {
        sigset_t pending;
        sigpending(&pending);
        if (!was_pending_ && sigismember(&pending, SIGPIPE) == 1) {
            sigset_t pipe_only;
            sigemptyset(&pipe_only);
            sigaddset(&pipe_only, SIGPIPE);
            int taken = 0;
            sigwait(&pipe_only, &taken);
        }
        pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
    }

  private:
    sigset_t previous_{};
    bool was_pending_ = false;
};

// How long one poll may wait: the child's end is checked after each poll.
int poll_wait_ms(Clock::time_point deadline, bool limited, bool streams_open) {
    int step = streams_open ? STREAM_STEP_MS : EXIT_CHECK_MS;
    if (!limited) return step;
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left < 0) left = 0;
    return static_cast<int>(left < step ? left : step);
}

RunResult serve(Child& child, const RunOptions& options) {
    RunResult result;
    const bool limited = options.timeout_seconds >= 0;
    const auto deadline =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(
                           std::chrono::duration<double>(limited ? options.timeout_seconds : 0));
    const std::string input = options.input.value_or(std::string());
    std::size_t written = 0;
    if (child.in.open()) write_available(child.in, input, written);

    while (true) {
        std::vector<pollfd> fds;
        if (child.out.open()) fds.push_back({child.out.get(), POLLIN, 0});
        if (child.err.open()) fds.push_back({child.err.get(), POLLIN, 0});
        if (child.in.open()) fds.push_back({child.in.get(), POLLOUT, 0});
        int wait_ms = poll_wait_ms(deadline, limited, child.out.open() || child.err.open());
        if (::poll(fds.data(), fds.size(), wait_ms) < 0 && errno != EINTR) {
            throw SpawnFailed("poll failed: " + error_text(errno));
        }
        read_available(child.out, result.out);
        read_available(child.err, result.err);
        if (child.in.open()) write_available(child.in, input, written);

        if (auto status = child.try_reap()) {
            result.exit_status = *status;
            break;
        }
        if (limited && Clock::now() >= deadline) {
            result.exit_status = child.kill_and_reap();
            result.timed_out = true;
            break;
        }
        if (options.cancel && options.cancel->cancelled()) {
            result.exit_status = child.kill_and_reap();
            result.cancelled = true;
            break;
        }
    }
    // Whatever the child wrote before it ended is already in the pipes.
    read_available(child.out, result.out);
    read_available(child.err, result.err);
    return result;
}

}  // namespace

std::optional<std::string> find_program(const std::string& program) {
    if (program.empty()) return std::nullopt;
    if (program.find('/') != std::string::npos) {
        if (is_executable_file(program)) return program;
        return std::nullopt;
    }
    const std::string path = search_path();
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find(':', start);
        if (end == std::string::npos) end = path.size();
        std::string dir = path.substr(start, end - start);
        if (dir.empty()) dir = ".";
        std::string candidate = dir + "/" + program;
        if (is_executable_file(candidate)) return candidate;
        start = end + 1;
    }
    return std::nullopt;
}

bool find_on_path(const std::string& program) {
    return find_program(program).has_value();
}

RunResult run_program(const std::vector<std::string>& argv, const RunOptions& options) {
    const std::string path = resolve(argv);
    std::optional<SigpipeBlock> sigpipe_block;
    if (options.input) sigpipe_block.emplace();
    Child child;
    start_child(child, path, argv, options);
    return serve(child, options);
}

void spawn_detached(const std::vector<std::string>& argv, Output output) {
    const std::string path = resolve(argv);
    pid_t pid = -1;
    {
        std::lock_guard<std::mutex> lock(spawn_mutex());
        SpawnActions actions;
        if (output != Output::inherit) {
            actions.null_device_to(STDOUT_FILENO);
            actions.null_device_to(STDERR_FILENO);
        }
        pid = actions.spawn(path, argv);
    }
    // A reaper thread per child: it waits for the child's end so that no zombie is left.
    try {
        std::thread([pid] { wait_blocking(pid); }).detach();
    } catch (const std::system_error&) {
        // Without a thread the child is reaped by nobody; it is still running as asked.
    }
}

void shell_open(const std::string& name) {
    (void)name;
    throw SpawnFailed("opening a name through the Windows shell is not available here");
}

struct PipedChild::State {
    pid_t pid = -1;
    Fd in;
    bool reaped = false;
    int status = -1;
};

PipedChild::PipedChild(const std::vector<std::string>& argv, Output out, Output err)
    : state_(std::make_unique<State>()) {
    const std::string path = resolve(argv);
    std::lock_guard<std::mutex> lock(spawn_mutex());
    SpawnActions actions;
    Pipe in = make_pipe();
    actions.dup_to(in.read.get(), STDIN_FILENO);
    if (out != Output::inherit) actions.null_device_to(STDOUT_FILENO);
    if (err != Output::inherit) actions.null_device_to(STDERR_FILENO);
    state_->pid = actions.spawn(path, argv);
    state_->in = std::move(in.write);
}

PipedChild::~PipedChild() {
    close_input();
    if (state_->reaped || poll()) return;
    const pid_t pid = state_->pid;
    try {
        std::thread([pid] { wait_blocking(pid); }).detach();
    } catch (const std::system_error&) {
        // Without a thread the child is reaped by nobody; it goes on running as it was.
    }
}

long PipedChild::pid() const {
    return state_->pid;
}

bool PipedChild::input_open() const {
    return state_->in.open();
}

void PipedChild::write(const std::string& data) {
    if (!state_->in.open()) throw PipeError(error_text(EPIPE));
    SigpipeBlock sigpipe_block;
    std::size_t written = 0;
    while (written < data.size()) {
        ssize_t n = ::write(state_->in.get(), data.data() + written, data.size() - written);
        if (n > 0) {
            written += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            throw PipeError(error_text(n < 0 ? errno : EIO));
        }
    }
}

void PipedChild::close_input() {
    state_->in.reset();
}

std::optional<int> PipedChild::poll() {
    if (state_->reaped) return state_->status;
    int status = 0;
    pid_t done = ::waitpid(state_->pid, &status, WNOHANG);
    if (done < 0 && errno == EINTR) return std::nullopt;
    if (done == 0) return std::nullopt;
    state_->reaped = true;
    // A child reaped by someone else (SIGCHLD ignored) has an unknown status.
    if (done < 0) {
        state_->status = -1;
    } else if (WIFSIGNALED(status)) {
        state_->status = -WTERMSIG(status);
    } else {
        state_->status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    return state_->status;
}

std::optional<int> PipedChild::wait(double timeout_seconds) {
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                             std::chrono::duration<double>(timeout_seconds));
    while (true) {
        if (auto status = poll()) return status;
        if (Clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(EXIT_CHECK_MS));
    }
}

void PipedChild::terminate() {
    if (!poll()) ::kill(state_->pid, SIGTERM);
}

}  // namespace tandrel::platform
