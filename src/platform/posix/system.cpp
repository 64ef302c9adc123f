// Process and machine facts on Linux and macOS.
#include <pthread.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "platform/system.hpp"

#ifdef __APPLE__
// From the dynamic loader: copies the executable's path; returns -1 and sets *size to the
// room needed when the buffer is too small.
extern "C" int _NSGetExecutablePath(char* buffer, std::uint32_t* size);
#endif

namespace tandrel::platform {

namespace {

#ifdef __APPLE__
constexpr std::size_t thread_name_limit = 63;  // bytes, without the terminating zero
#else
constexpr std::size_t thread_name_limit = 15;
#endif

// The longest prefix of `text` within `limit` bytes that does not split a UTF-8 sequence.
std::string cut_utf8(const std::string& text, std::size_t limit) {
    if (text.size() <= limit) return text;
    std::size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return text.substr(0, end);
}

[[noreturn]] void throw_system_error(const char* what) {
    throw std::system_error(errno, std::system_category(), what);
}

#ifdef __APPLE__
std::string raw_executable_path() {
    std::uint32_t size = 0;
    _NSGetExecutablePath(nullptr, &size);
    std::vector<char> buffer(size + 1u, '\0');
    if (_NSGetExecutablePath(buffer.data(), &size) != 0) {
        throw std::system_error(ENAMETOOLONG, std::system_category(), "executable path");
    }
    return buffer.data();
}

// The loader's path may hold "." or ".." parts or symbolic links; resolve them.
std::string canonical(const std::string& path) {
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved) == nullptr) throw_system_error("executable path");
    return resolved;
}
#else
std::string read_link(const char* link) {
    std::vector<char> buffer(256);
    for (;;) {
        ssize_t length = ::readlink(link, buffer.data(), buffer.size());
        if (length < 0) throw_system_error("executable path");
        if (static_cast<std::size_t>(length) < buffer.size()) {
            return std::string(buffer.data(), static_cast<std::size_t>(length));
        }
        buffer.resize(buffer.size() * 2);
    }
}
#endif

std::optional<std::string> home_from_password_database() {
    long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    while (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE) {
        buffer.resize(buffer.size() * 2);
    }
    if (found == nullptr || found->pw_dir == nullptr || *found->pw_dir == '\0') {
        return std::nullopt;
    }
    return std::string(found->pw_dir);
}

}  // namespace

const char* platform_identifier() {
#ifdef __APPLE__
    return "darwin";
#else
    return "linux";
#endif
}

std::string host_name() {
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "localhost";
    return name;
}

std::string executable_path() {
#ifdef __APPLE__
    return canonical(raw_executable_path());
#else
    return read_link("/proc/self/exe");
#endif
}

std::string executable_dir() {
    std::string path = executable_path();
    std::size_t slash = path.find_last_of('/');
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string home_dir() {
    if (auto home = get_env("HOME"); home && !home->empty()) return *home;
    if (auto home = home_from_password_database()) return *home;
    throw std::runtime_error("Could not determine home directory.");
}

std::optional<std::string> get_env(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

void set_current_thread_name(const std::string& name) {
    std::string cut = cut_utf8(name, thread_name_limit);
#ifdef __APPLE__
    ::pthread_setname_np(cut.c_str());
#else
    ::pthread_setname_np(::pthread_self(), cut.c_str());
#endif
}

}  // namespace tandrel::platform
