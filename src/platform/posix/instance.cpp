// POSIX: flock on the lock file (the kernel lets go of it when the holder ends), and a Unix
// socket file beside it, owner-only, for the requests of later starts.
#include "platform/instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "platform/files.hpp"
#include "platform/system.hpp"

namespace tandrel::platform {
namespace {

// How long one request may take to arrive.
constexpr int REQUEST_WAIT_MS = 1000;

#ifdef MSG_NOSIGNAL
constexpr int SEND_FLAGS = MSG_NOSIGNAL;  // a closed peer gives EPIPE, not SIGPIPE
#else
constexpr int SEND_FLAGS = 0;  // macOS: SO_NOSIGPIPE on the socket instead
#endif

std::string error_text(int error) {
    return std::strerror(error);
}

// Close-on-exec, so that no child of this process holds it, and (macOS) no SIGPIPE.
int prepared(int fd) {
    if (fd < 0) return fd;
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
#ifdef SO_NOSIGPIPE
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on);
#endif
    return fd;
}

class FileLock : public InstanceLock {
  public:
    explicit FileLock(int fd) : fd_(fd) {}
    ~FileLock() override { ::close(fd_); }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

  private:
    int fd_;
};

bool socket_address(const std::string& path, sockaddr_un& address) {
    address = sockaddr_un{};
    address.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

// Waits up to `timeout_ms` (-1: no limit) for `fd` to be ready for `events`; false when time
// ran out or when `stop` (a pipe's read end, or -1 for none) became readable first.
bool wait_ready(int fd, short events, int timeout_ms, int stop = -1) {
    pollfd entries[2] = {{fd, events, 0}, {stop, POLLIN, 0}};
    int result = 0;
    do {
        result = ::poll(entries, stop >= 0 ? 2 : 1, timeout_ms);
    } while (result < 0 && errno == EINTR);
    if (result <= 0 || (stop >= 0 && entries[1].revents != 0)) return false;
    return entries[0].revents != 0;
}

// Reads one line of at most `limit` bytes within `timeout_ms`; nothing for anything else, or
// when `stop` becomes readable.
std::optional<std::string> read_line(int fd, std::size_t limit, int timeout_ms, int stop = -1) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    std::string line;
    while (true) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0 || !wait_ready(fd, POLLIN, static_cast<int>(left), stop)) {
            return std::nullopt;
        }
        char c = 0;
        const ssize_t n = ::recv(fd, &c, 1, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::nullopt;
        if (c == '\n') return line;
        if (line.size() >= limit) return std::nullopt;
        line.push_back(c);
    }
}

// Whether the process at the other end of the local socket `fd` runs as this user: in a
// folder others may write to, someone else's socket could otherwise answer for this copy.
bool peer_is_this_user(int fd) {
#ifdef SO_PEERCRED
    ucred credentials{};
    socklen_t size = sizeof credentials;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) return false;
    return credentials.uid == ::geteuid();
#else
    uid_t uid = 0;
    gid_t gid = 0;
    if (::getpeereid(fd, &uid, &gid) != 0) return false;
    return uid == ::geteuid();
#endif
}

void send_all(int fd, const std::string& data) {
    std::size_t sent = 0;
    while (sent < data.size()) {
        const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, SEND_FLAGS);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        sent += static_cast<std::size_t>(n);
    }
}

// The pipe whose read end becomes readable when the channel stops: the channel's thread sleeps
// in poll on it and on the listening socket, and wakes only for a request or the stop.
struct StopPipe {
    int read = -1;
    int write = -1;
    StopPipe() {
        int fds[2];
        if (::pipe(fds) != 0) throw std::runtime_error("pipe: " + error_text(errno));
        read = prepared(fds[0]);
        write = prepared(fds[1]);
    }
    ~StopPipe() {
        ::close(read);
        ::close(write);
    }
    StopPipe(const StopPipe&) = delete;
    StopPipe& operator=(const StopPipe&) = delete;
    void fire() const {
        const char byte = 1;
        while (::write(write, &byte, 1) < 0 && errno == EINTR) {
        }
    }
};

class SocketChannel : public RequestChannel {
  public:
    SocketChannel(std::string path, int fd, Handler handler)
        : path_(std::move(path)), fd_(fd), handler_(std::move(handler)) {
        thread_ = std::thread([this] { serve(); });
    }
    ~SocketChannel() override {
        stop_.fire();
        thread_.join();
        ::close(fd_);
        ::unlink(path_.c_str());
    }
    SocketChannel(const SocketChannel&) = delete;
    SocketChannel& operator=(const SocketChannel&) = delete;

  private:
    void serve() {
        set_current_thread_name("instance-requests");
        while (wait_ready(fd_, POLLIN, -1, stop_.read)) {
            const int client = prepared(::accept(fd_, nullptr, nullptr));
            if (client < 0) continue;
            if (peer_is_this_user(client)) answer(client);
            ::close(client);
        }
    }
    void answer(int client) {
        const auto request = read_line(client, REQUEST_MAX_BYTES, REQUEST_WAIT_MS, stop_.read);
        if (!request) return;
        std::string reply;
        try {
            reply = handler_(*request);
        } catch (...) {
            return;
        }
        if (!reply.empty()) send_all(client, reply + "\n");
    }

    std::string path_;
    int fd_;
    Handler handler_;
    StopPipe stop_;
    std::thread thread_;
};

}  // namespace

std::unique_ptr<InstanceLock> InstanceLock::try_take(const std::string& path) {
    // Not blocking on a FIFO put there; and only a plain file of this user is the lock: in a
    // folder others may write to, someone else's file proves nothing about this user's copy.
    const int fd =
        ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (fd < 0) throw FileError(error_text(errno) + ": '" + path + "'");
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) {
        ::close(fd);
        throw FileError("not a lock file of this user: '" + path + "'");
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return std::make_unique<FileLock>(fd);
    const int error = errno;
    ::close(fd);
    if (error == EWOULDBLOCK) return nullptr;
    throw FileError(error_text(error) + ": '" + path + "'");
}

std::unique_ptr<RequestChannel> RequestChannel::listen(const std::string& address,
                                                       Handler handler) {
    sockaddr_un where;
    if (!socket_address(address, where)) {
        throw std::runtime_error("the channel's path is too long: '" + address + "'");
    }
    const int fd = prepared(::socket(AF_UNIX, SOCK_STREAM, 0));
    if (fd < 0) throw std::runtime_error("socket: " + error_text(errno));
    // What a copy that ended left here; the caller holds the lock, so no copy uses it.
    ::unlink(address.c_str());
    // Owner-only from the moment it exists: the mask covers the bind, which creates the file.
    // The launcher calls this before any other thread of the program exists.
    const mode_t previous = ::umask(0177);
    const int bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&where), sizeof where);
    const int bind_error = errno;
    ::umask(previous);
    if (bound != 0 || ::chmod(address.c_str(), 0600) != 0 || ::listen(fd, 4) != 0) {
        const int error = bound != 0 ? bind_error : errno;
        ::close(fd);
        throw std::runtime_error("cannot listen at '" + address + "': " + error_text(error));
    }
    try {
        return std::make_unique<SocketChannel>(address, fd, std::move(handler));
    } catch (...) {
        ::close(fd);
        ::unlink(address.c_str());
        throw;
    }
}

std::optional<std::string> send_request(const std::string& address, const std::string& request,
                                        double timeout_seconds) {
    sockaddr_un where;
    if (!socket_address(address, where)) return std::nullopt;
    const int fd = prepared(::socket(AF_UNIX, SOCK_STREAM, 0));
    if (fd < 0) return std::nullopt;
    std::optional<std::string> answer;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&where), sizeof where) == 0 &&
        peer_is_this_user(fd)) {
        send_all(fd, request + "\n");
        answer = read_line(fd, 4096, static_cast<int>(timeout_seconds * 1000.0));
    }
    ::close(fd);
    return answer;
}

std::string request_address(const std::string& lock_path) {
    const std::string suffix = ".lock";
    if (lock_path.size() > suffix.size() &&
        lock_path.compare(lock_path.size() - suffix.size(), suffix.size(), suffix) == 0) {
        return lock_path.substr(0, lock_path.size() - suffix.size()) + ".sock";
    }
    return lock_path + ".sock";
}

}  // namespace tandrel::platform
