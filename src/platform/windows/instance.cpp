// Windows: the lock file opened without sharing (the system closes it when the holder ends),
// and a named pipe for this user alone, local clients only, for the requests of later starts.
#include "platform/windows/win32.hpp"

// clang-format off
#include <sddl.h>
// clang-format on

#include <atomic>
#include <cstdint>
#include <cwchar>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/files.hpp"
#include "platform/instance.hpp"
#include "platform/system.hpp"
#include "platform/windows/owner_only.hpp"
#include "platform/windows/text.hpp"

namespace tandrel::platform {
namespace {

constexpr DWORD REQUEST_WAIT_MS = 1000;
constexpr DWORD PIPE_BUFFER = 512;

class Handle {
  public:
    explicit Handle(HANDLE handle = INVALID_HANDLE_VALUE) : handle_(handle) {}
    ~Handle() {
        if (valid()) ::CloseHandle(handle_);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    bool valid() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
    HANDLE get() const { return handle_; }

  private:
    HANDLE handle_;
};

class FileLock : public InstanceLock {
  public:
    explicit FileLock(HANDLE file) : file_(file) {}

  private:
    Handle file_;
};

// Full control for the current user and nothing for anybody else.
class OwnerOnlyPipe {
  public:
    OwnerOnlyPipe() : descriptor_(L"", L"GA") {}

    SECURITY_ATTRIBUTES* attributes() {
        if (descriptor_.get() == nullptr)
            throw std::runtime_error("cannot build an owner-only access list");
        attributes_ = SECURITY_ATTRIBUTES{sizeof(SECURITY_ATTRIBUTES), descriptor_.get(), FALSE};
        return &attributes_;
    }

  private:
    windows::OwnerOnlyDescriptor descriptor_;
    SECURITY_ATTRIBUTES attributes_{};
};

// Finishes an overlapped operation that was started with `started` as its result: true with
// the bytes moved when it completed, false when it failed, time ran out or `stop` was set
// (the operation is then cancelled and waited for).
bool finish(HANDLE handle, OVERLAPPED& overlapped, BOOL started, DWORD& moved, DWORD timeout_ms,
            HANDLE stop = nullptr) {
    if (!started && ::GetLastError() != ERROR_IO_PENDING) return false;
    HANDLE events[2] = {overlapped.hEvent, stop};
    const DWORD count = stop != nullptr ? 2 : 1;
    const DWORD waited = ::WaitForMultipleObjects(count, events, FALSE, timeout_ms);
    if (waited != WAIT_OBJECT_0) ::CancelIoEx(handle, &overlapped);
    const BOOL done = ::GetOverlappedResult(handle, &overlapped, &moved, TRUE);
    return waited == WAIT_OBJECT_0 && done;
}

struct Overlapped {
    OVERLAPPED value{};
    Handle event{::CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    OVERLAPPED& fresh() {
        value = OVERLAPPED{};
        value.hEvent = event.get();
        ::ResetEvent(event.get());
        return value;
    }
};

// One line of at most `limit` bytes within `timeout_ms`; nothing for anything else.
std::optional<std::string> read_line(HANDLE pipe, std::size_t limit, DWORD timeout_ms,
                                     HANDLE stop = nullptr) {
    const ULONGLONG deadline = ::GetTickCount64() + timeout_ms;
    Overlapped io;
    std::string line;
    while (true) {
        const ULONGLONG now = ::GetTickCount64();
        if (now >= deadline) return std::nullopt;
        char c = 0;
        DWORD got = 0;
        OVERLAPPED& overlapped = io.fresh();
        const BOOL started = ::ReadFile(pipe, &c, 1, nullptr, &overlapped);
        if (!finish(pipe, overlapped, started, got, static_cast<DWORD>(deadline - now), stop) ||
            got == 0) {
            return std::nullopt;
        }
        if (c == '\n') return line;
        if (line.size() >= limit) return std::nullopt;
        line.push_back(c);
    }
}

bool write_all(HANDLE pipe, const std::string& data, DWORD timeout_ms) {
    Overlapped io;
    DWORD written = 0;
    OVERLAPPED& overlapped = io.fresh();
    const BOOL started =
        ::WriteFile(pipe, data.data(), static_cast<DWORD>(data.size()), nullptr, &overlapped);
    return finish(pipe, overlapped, started, written, timeout_ms) && written == data.size();
}

HANDLE create_pipe(const std::wstring& name, SECURITY_ATTRIBUTES* security) {
    return ::CreateNamedPipeW(
        name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1,
        PIPE_BUFFER, PIPE_BUFFER, 0, security);
}

class PipeChannel : public RequestChannel {
  public:
    PipeChannel(HANDLE pipe, Handler handler) : pipe_(pipe), handler_(std::move(handler)) {
        thread_ = std::thread([this] { serve(); });
    }
    ~PipeChannel() override {
        ::SetEvent(stop_.get());
        thread_.join();
    }
    PipeChannel(const PipeChannel&) = delete;
    PipeChannel& operator=(const PipeChannel&) = delete;

  private:
    void serve() {
        set_current_thread_name("instance-requests");
        while (::WaitForSingleObject(stop_.get(), 0) == WAIT_TIMEOUT) {
            if (connect()) answer();
            ::DisconnectNamedPipe(pipe_.get());
        }
    }
    bool connect() {
        Overlapped io;
        OVERLAPPED& overlapped = io.fresh();
        if (::ConnectNamedPipe(pipe_.get(), &overlapped)) return true;
        if (::GetLastError() == ERROR_PIPE_CONNECTED) return true;
        DWORD ignored = 0;
        return finish(pipe_.get(), overlapped, FALSE, ignored, INFINITE, stop_.get());
    }
    void answer() {
        const auto request =
            read_line(pipe_.get(), REQUEST_MAX_BYTES, REQUEST_WAIT_MS, stop_.get());
        if (!request) return;
        std::string reply;
        try {
            reply = handler_(*request);
        } catch (...) {
            return;
        }
        if (reply.empty() || !write_all(pipe_.get(), reply + "\n", REQUEST_WAIT_MS)) return;
        // Disconnecting throws away what the client has not read yet: wait until it lets go.
        read_line(pipe_.get(), 0, REQUEST_WAIT_MS, stop_.get());
    }

    Handle pipe_;
    Handler handler_;
    Handle stop_{::CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    std::thread thread_;
};

}  // namespace

std::unique_ptr<InstanceLock> InstanceLock::try_take(const std::string& path) {
    // Only a file of this user is the lock: in a folder others may write to, someone else's
    // file, held open or not, proves nothing about this user's copy.
    const std::wstring wide = windows::to_wide(path);
    const FileError not_ours("not a lock file of this user: '" + path + "'");
    HANDLE file = ::CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE | READ_CONTROL, 0,
                                nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        if (!windows::owned_by_current_user(file, SE_FILE_OBJECT)) {
            ::CloseHandle(file);
            throw not_ours;
        }
        return std::make_unique<FileLock>(file);
    }
    const DWORD error = ::GetLastError();
    if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION) {
        if (!windows::file_owned_by_current_user(wide)) throw not_ours;
        return nullptr;
    }
    throw FileError(windows::system_error_text(error) + ": '" + path + "'");
}

std::unique_ptr<RequestChannel> RequestChannel::listen(const std::string& address,
                                                       Handler handler) {
    OwnerOnlyPipe security;
    HANDLE pipe = create_pipe(windows::to_wide(address), security.attributes());
    if (pipe == INVALID_HANDLE_VALUE) {
        throw std::runtime_error("cannot listen at '" + address +
                                 "': " + windows::system_error_text(::GetLastError()));
    }
    return std::make_unique<PipeChannel>(pipe, std::move(handler));
}

std::optional<std::string> send_request(const std::string& address, const std::string& request,
                                        double timeout_seconds) {
    const std::wstring name = windows::to_wide(address);
    const DWORD timeout_ms = static_cast<DWORD>(timeout_seconds * 1000.0);
    const ULONGLONG deadline = ::GetTickCount64() + timeout_ms;
    HANDLE opened = INVALID_HANDLE_VALUE;
    while (true) {
        // The copy at the other end may learn who asks, but not act as this user.
        opened = ::CreateFileW(
            name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
            FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
        if (opened != INVALID_HANDLE_VALUE) break;
        const ULONGLONG now = ::GetTickCount64();
        if (::GetLastError() != ERROR_PIPE_BUSY || now >= deadline) return std::nullopt;
        ::WaitNamedPipeW(name.c_str(), static_cast<DWORD>(deadline - now));
    }
    Handle pipe(opened);
    // Someone else's pipe under this name does not answer for this user's copy.
    if (!windows::pipe_server_is_current_user(pipe.get())) return std::nullopt;
    if (!write_all(pipe.get(), request + "\n", timeout_ms)) return std::nullopt;
    const ULONGLONG now = ::GetTickCount64();
    if (now >= deadline) return std::nullopt;
    return read_line(pipe.get(), 4096, static_cast<DWORD>(deadline - now));
}

// A name made from the user's SID, so that no other user can make it first, and from the
// lock's path, which lies in the user's own folder.
std::string request_address(const std::string& lock_path) {
    std::uint64_t hash = 14695981039346656037ULL;  // FNV-1a
    for (const wchar_t c : windows::to_wide(lock_path)) {
        hash ^= static_cast<std::uint64_t>(std::towlower(c));
        hash *= 1099511628211ULL;
    }
    static constexpr char hex[] = "0123456789abcdef";
    std::string name =
        "\\\\.\\pipe\\tandrel-" + windows::to_utf8(windows::current_user_sid_text()) + "-";
    for (int shift = 60; shift >= 0; shift -= 4)
        name.push_back(hex[(hash >> shift) & 0xF]);
    return name;
}

}  // namespace tandrel::platform
