// Child processes on Windows: CreateProcessW with a command line quoted for the C runtime,
// anonymous pipes served by helper threads, and a wait with a time limit after which the
// child is terminated.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/process.hpp"
#include "platform/windows/text.hpp"
#include "platform/windows/win32.hpp"

namespace tandrel::platform {
namespace {

using windows::system_error_text;
using windows::to_utf8;
using windows::to_wide;

// How long the output of a child that has ended is waited for, in case a grandchild still
// holds its streams.
constexpr DWORD DRAIN_GRACE_MS = 200;

std::optional<std::wstring> get_env_wide(const wchar_t* name) {
    DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
    if (size == 0) return std::nullopt;
    std::wstring value(size, L'\0');
    size = GetEnvironmentVariableW(name, value.data(), size);
    value.resize(size);
    return value;
}

bool is_file(const std::wstring& path) {
    DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::vector<std::wstring> split(const std::wstring& text, wchar_t separator) {
    std::vector<std::wstring> parts;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find(separator, start);
        if (end == std::wstring::npos) end = text.size();
        if (end > start) parts.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

// The name itself when it has an extension, then the name with each extension of PATHEXT.
std::optional<std::wstring> with_extension(const std::wstring& base) {
    std::size_t name_start = base.find_last_of(L"\\/");
    name_start = name_start == std::wstring::npos ? 0 : name_start + 1;
    if (base.find(L'.', name_start) != std::wstring::npos && is_file(base)) return base;
    auto extensions = get_env_wide(L"PATHEXT").value_or(L".COM;.EXE;.BAT;.CMD");
    for (const auto& extension : split(extensions, L';')) {
        if (is_file(base + extension)) return base + extension;
    }
    return std::nullopt;
}

// A handle closed when it goes out of scope.
class Handle {
  public:
    Handle() = default;
    explicit Handle(HANDLE handle) : handle_(handle) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    Handle(Handle&& other) noexcept : handle_(other.release()) {}
    Handle& operator=(Handle&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    ~Handle() { reset(); }

    HANDLE get() const { return handle_; }
    bool valid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
    HANDLE release() {
        HANDLE handle = handle_;
        handle_ = nullptr;
        return handle;
    }
    void reset(HANDLE handle = nullptr) {
        if (valid()) CloseHandle(handle_);
        handle_ = handle;
    }

  private:
    HANDLE handle_ = nullptr;
};

// Serialises the creation of inheritable handles and process creation, so that no child
// started by another thread of this process inherits a handle meant for this one.
std::mutex& spawn_mutex() {
    static std::mutex mutex;
    return mutex;
}

struct Pipe {
    Handle read;
    Handle write;
};

// A pipe whose `child_end` ("read" or "write") is inheritable and the other end is not.
Pipe make_pipe(bool child_reads) {
    SECURITY_ATTRIBUTES security{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE read = nullptr, write = nullptr;
    if (!CreatePipe(&read, &write, &security, 0)) {
        throw SpawnFailed("cannot create a pipe: " + system_error_text(GetLastError()));
    }
    Pipe pipe{Handle(read), Handle(write)};
    SetHandleInformation(child_reads ? write : read, HANDLE_FLAG_INHERIT, 0);
    return pipe;
}

Handle null_device(bool for_reading) {
    SECURITY_ATTRIBUTES security{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE handle = CreateFileW(L"NUL", for_reading ? GENERIC_READ : GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, &security, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        throw SpawnFailed("cannot open the null device: " + system_error_text(GetLastError()));
    }
    return Handle(handle);
}

// An inheritable copy of one of this process's standard handles, or the null device when the
// process has none (a program without a console).
Handle inherited_std(DWORD which, bool for_reading) {
    HANDLE own = GetStdHandle(which);
    HANDLE copy = nullptr;
    if (own != nullptr && own != INVALID_HANDLE_VALUE &&
        DuplicateHandle(GetCurrentProcess(), own, GetCurrentProcess(), &copy, 0, TRUE,
                        DUPLICATE_SAME_ACCESS)) {
        return Handle(copy);
    }
    return null_device(for_reading);
}

// The three standard handles a child receives, all inheritable.
struct ChildHandles {
    Handle in, out, err;
};

struct ProcessHandles {
    Handle process;
    Handle thread;
};

// Starts the child with exactly its three standard handles inherited.
ProcessHandles create_process(const std::wstring& path, const std::vector<std::string>& argv,
                              ChildHandles& handles) {
    std::wstring command_line = to_wide(windows_command_line(argv));
    HANDLE inherit[3] = {handles.in.get(), handles.out.get(), handles.err.get()};

    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::vector<unsigned char> storage(size);
    auto attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
    if (!InitializeProcThreadAttributeList(attributes, 1, 0, &size)) {
        throw SpawnFailed(argv[0] + ": " + system_error_text(GetLastError()));
    }
    struct ListGuard {
        LPPROC_THREAD_ATTRIBUTE_LIST list;
        ~ListGuard() { DeleteProcThreadAttributeList(list); }
    } guard{attributes};
    if (!UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherit,
                                   sizeof inherit, nullptr, nullptr)) {
        throw SpawnFailed(argv[0] + ": " + system_error_text(GetLastError()));
    }

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = handles.in.get();
    startup.StartupInfo.hStdOutput = handles.out.get();
    startup.StartupInfo.hStdError = handles.err.get();
    startup.lpAttributeList = attributes;

    DWORD flags = CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT;
    if (GetConsoleWindow() == nullptr) flags |= CREATE_NO_WINDOW;
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(path.c_str(), command_line.data(), nullptr, nullptr, TRUE, flags, nullptr,
                        nullptr, &startup.StartupInfo, &info)) {
        DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
            throw ProgramNotFound(argv[0] + ": " + system_error_text(error));
        }
        throw SpawnFailed(argv[0] + ": " + system_error_text(error));
    }
    return {Handle(info.hProcess), Handle(info.hThread)};
}

std::wstring resolve(const std::vector<std::string>& argv) {
    if (argv.empty()) throw std::invalid_argument("no program to run");
    auto path = find_program(argv[0]);
    if (!path) throw ProgramNotFound(argv[0] + ": program not found");
    return to_wide(*path);
}

// One stream served by a thread of its own. The thread owns the shared state together with
// the caller, so a caller that stops waiting (a grandchild holds the stream) leaves it behind
// safely; the thread ends when the stream does.
struct Stream {
    std::mutex mutex;
    std::condition_variable changed;
    std::string data;
    bool done = false;
};

std::shared_ptr<Stream> start_reader(Handle pipe) {
    auto stream = std::make_shared<Stream>();
    std::thread([stream, handle = pipe.release()] {
        Handle owned(handle);
        char buffer[4096];
        DWORD got = 0;
        while (ReadFile(owned.get(), buffer, sizeof buffer, &got, nullptr) && got > 0) {
            std::lock_guard<std::mutex> lock(stream->mutex);
            stream->data.append(buffer, got);
        }
        std::lock_guard<std::mutex> lock(stream->mutex);
        stream->done = true;
        stream->changed.notify_all();
    }).detach();
    return stream;
}

void start_writer(Handle pipe, std::string input) {
    std::thread([handle = pipe.release(), input = std::move(input)] {
        Handle owned(handle);
        std::size_t written = 0;
        while (written < input.size()) {
            DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(input.size() - written, 65536));
            DWORD done = 0;
            if (!WriteFile(owned.get(), input.data() + written, chunk, &done, nullptr)) break;
            written += done;
        }
    }).detach();
}

std::string collect(const std::shared_ptr<Stream>& stream) {
    if (!stream) return {};
    std::unique_lock<std::mutex> lock(stream->mutex);
    stream->changed.wait_for(lock, std::chrono::milliseconds(DRAIN_GRACE_MS),
                             [&] { return stream->done; });
    return stream->data;
}

}  // namespace

std::optional<std::string> find_program(const std::string& program) {
    if (program.empty()) return std::nullopt;
    std::wstring name = to_wide(program);
    if (name.find_first_of(L"\\/:") != std::wstring::npos) {
        auto found = with_extension(name);
        return found ? std::optional<std::string>(to_utf8(*found)) : std::nullopt;
    }
    for (const auto& dir : split(get_env_wide(L"PATH").value_or(L""), L';')) {
        std::wstring base = dir;
        if (base.back() != L'\\' && base.back() != L'/') base.push_back(L'\\');
        if (auto found = with_extension(base + name)) return to_utf8(*found);
    }
    return std::nullopt;
}

bool find_on_path(const std::string& program) {
    return find_program(program).has_value();
}

RunResult run_program(const std::vector<std::string>& argv, const RunOptions& options) {
    const std::wstring path = resolve(argv);
    Handle to_child, from_out, from_err;
    ProcessHandles child;
    {
        std::lock_guard<std::mutex> lock(spawn_mutex());
        ChildHandles handles;
        if (options.input) {
            Pipe pipe = make_pipe(true);
            handles.in = std::move(pipe.read);
            to_child = std::move(pipe.write);
        } else {
            handles.in = inherited_std(STD_INPUT_HANDLE, true);
        }
        auto route = [](Output output, DWORD which, Handle& child_end, Handle& own_end) {
            if (output == Output::capture) {
                Pipe pipe = make_pipe(false);
                child_end = std::move(pipe.write);
                own_end = std::move(pipe.read);
            } else if (output == Output::discard) {
                child_end = null_device(false);
            } else {
                child_end = inherited_std(which, false);
            }
        };
        route(options.out, STD_OUTPUT_HANDLE, handles.out, from_out);
        route(options.err, STD_ERROR_HANDLE, handles.err, from_err);
        child = create_process(path, argv, handles);
        // The child's ends close here, so each stream ends when the child (and whatever it
        // started) lets go of it.
    }

    auto out = from_out.valid() ? start_reader(std::move(from_out)) : nullptr;
    auto err = from_err.valid() ? start_reader(std::move(from_err)) : nullptr;
    if (to_child.valid()) start_writer(std::move(to_child), *options.input);

    RunResult result;
    const ULONGLONG deadline =
        options.timeout_seconds < 0
            ? ~0ULL
            : GetTickCount64() + static_cast<ULONGLONG>(options.timeout_seconds * 1000.0 + 0.5);
    // In short steps, so that a cancellation is seen soon.
    constexpr DWORD CANCEL_CHECK_MS = 50;
    while (true) {
        const ULONGLONG now = GetTickCount64();
        const DWORD step = deadline <= now                    ? 0
                           : deadline - now < CANCEL_CHECK_MS ? static_cast<DWORD>(deadline - now)
                                                              : CANCEL_CHECK_MS;
        if (WaitForSingleObject(child.process.get(), step) != WAIT_TIMEOUT) break;
        const bool cancelled = options.cancel && options.cancel->cancelled();
        if (!cancelled && GetTickCount64() < deadline) continue;
        TerminateProcess(child.process.get(), 1);
        WaitForSingleObject(child.process.get(), INFINITE);
        (cancelled ? result.cancelled : result.timed_out) = true;
        break;
    }
    DWORD code = 0;
    GetExitCodeProcess(child.process.get(), &code);
    result.exit_status = static_cast<int>(code);
    result.out = collect(out);
    result.err = collect(err);
    return result;
}

void spawn_detached(const std::vector<std::string>& argv, Output output) {
    const std::wstring path = resolve(argv);
    std::lock_guard<std::mutex> lock(spawn_mutex());
    ChildHandles handles;
    handles.in = inherited_std(STD_INPUT_HANDLE, true);
    if (output == Output::inherit) {
        handles.out = inherited_std(STD_OUTPUT_HANDLE, false);
        handles.err = inherited_std(STD_ERROR_HANDLE, false);
    } else {
        handles.out = null_device(false);
        handles.err = null_device(false);
    }
    // Windows keeps no zombies: closing the process handles is all that is left to do.
    create_process(path, argv, handles);
}

struct PipedChild::State {
    ProcessHandles child;
    Handle in;
    long pid = -1;
};

PipedChild::PipedChild(const std::vector<std::string>& argv, Output out, Output err)
    : state_(std::make_unique<State>()) {
    const std::wstring path = resolve(argv);
    std::lock_guard<std::mutex> lock(spawn_mutex());
    ChildHandles handles;
    Pipe pipe = make_pipe(true);
    handles.in = std::move(pipe.read);
    handles.out =
        out == Output::inherit ? inherited_std(STD_OUTPUT_HANDLE, false) : null_device(false);
    handles.err =
        err == Output::inherit ? inherited_std(STD_ERROR_HANDLE, false) : null_device(false);
    state_->child = create_process(path, argv, handles);
    state_->in = std::move(pipe.write);
    state_->pid = static_cast<long>(GetProcessId(state_->child.process.get()));
}

// Windows keeps no zombies: closing the handles is all that is left to do.
PipedChild::~PipedChild() = default;

long PipedChild::pid() const {
    return state_->pid;
}

bool PipedChild::input_open() const {
    return state_->in.valid();
}

void PipedChild::write(const std::string& data) {
    if (!state_->in.valid()) throw PipeError(system_error_text(ERROR_BROKEN_PIPE));
    std::size_t written = 0;
    while (written < data.size()) {
        DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(data.size() - written, 65536));
        DWORD done = 0;
        if (!WriteFile(state_->in.get(), data.data() + written, chunk, &done, nullptr)) {
            throw PipeError(system_error_text(GetLastError()));
        }
        written += done;
    }
}

void PipedChild::close_input() {
    state_->in.reset();
}

std::optional<int> PipedChild::poll() {
    return wait(0.0);
}

std::optional<int> PipedChild::wait(double timeout_seconds) {
    const DWORD wait_ms = static_cast<DWORD>(timeout_seconds * 1000.0 + 0.5);
    if (WaitForSingleObject(state_->child.process.get(), wait_ms) != WAIT_OBJECT_0) {
        return std::nullopt;
    }
    DWORD code = 0;
    GetExitCodeProcess(state_->child.process.get(), &code);
    return static_cast<int>(code);
}

void PipedChild::terminate() {
    if (!poll()) TerminateProcess(state_->child.process.get(), 1);
}

}  // namespace tandrel::platform
