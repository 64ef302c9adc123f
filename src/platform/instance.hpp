// One copy of the program at a time for each user: a lock that the system lets go of when its
// holder ends, however it ends (a killed copy leaves nothing that blocks the next start), and
// a local channel through which a later start asks the running copy for something. The
// channel is a socket file beside the lock on POSIX systems and a named pipe on Windows, both
// for this user alone; it never opens a network port.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tandrel::platform {

// Held from try_take until destroyed (or until the process ends).
class InstanceLock {
  public:
    virtual ~InstanceLock() = default;
    // Takes the lock named by the file `path` (created owner-only when missing); nullptr when
    // another process holds it. Throws FileError when it cannot be tried at all.
    static std::unique_ptr<InstanceLock> try_take(const std::string& path);
};

// Serves one-line requests of later starts on a thread of its own ("instance-requests"), one
// at a time. A request is at most REQUEST_MAX_BYTES up to its line feed and must arrive within
// a second; anything else is dropped without an answer.
class RequestChannel {
  public:
    static constexpr std::size_t REQUEST_MAX_BYTES = 64;
    // Gives the answer line (without its line feed) to a request line; an empty answer sends
    // nothing back. Runs on the channel's thread.
    using Handler = std::function<std::string(const std::string& request)>;

    // Listens at `address`; only the holder of the matching lock may call this, since what
    // was left there by a copy that ended is removed first. Throws std::runtime_error.
    static std::unique_ptr<RequestChannel> listen(const std::string& address, Handler handler);
    // Stops listening and waits for the channel's thread.
    virtual ~RequestChannel() = default;
};

// Sends one request line and returns the answer line, or nothing when nobody listens or no
// answer came within `timeout_seconds`.
std::optional<std::string> send_request(const std::string& address, const std::string& request,
                                        double timeout_seconds);

// The channel's address that belongs to the lock file `lock_path`: a socket file beside it
// (POSIX), a pipe name made from it (Windows).
std::string request_address(const std::string& lock_path);

}  // namespace tandrel::platform
