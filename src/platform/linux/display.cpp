#include "platform/linux/display.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

#include "platform/system.hpp"

namespace tandrel::platform {
namespace {

// Whether something listens on the Unix socket `name` (a leading NUL names an abstract one).
// The socket does not block: a listener whose queue is full still counts.
bool accepts_connections(const std::string& name) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (name.empty() || name.size() >= sizeof(address.sun_path)) return false;
    std::memcpy(address.sun_path, name.data(), name.size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return false;
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size());
    const bool connected =
        ::connect(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0 ||
        errno == EAGAIN || errno == EINPROGRESS;
    ::close(fd);
    return connected;
}

// Whether the host part of an X display name ("host:N.S", the colon at `colon`) names this
// computer.
bool names_this_computer(const std::string& display, std::size_t colon) {
    return colon == 0 || display.compare(0, colon, "unix") == 0;
}

}  // namespace

namespace detail {

std::optional<int> local_x_display_number(const std::string& display) {
    const std::size_t colon = display.rfind(':');
    if (colon == std::string::npos || !names_this_computer(display, colon)) return std::nullopt;
    int number = 0;
    std::size_t i = colon + 1;
    const std::size_t first_digit = i;
    for (; i < display.size() && display[i] >= '0' && display[i] <= '9'; ++i) {
        if (number > 99999) return std::nullopt;
        number = number * 10 + (display[i] - '0');
    }
    if (i == first_digit || (i < display.size() && display[i] != '.')) return std::nullopt;
    return number;
}

bool graphical_display_reachable(const std::optional<std::string>& wayland_display,
                                 const std::optional<std::string>& x_display,
                                 const std::string& runtime_dir, const std::string& x_socket_dir) {
    if (wayland_display && !wayland_display->empty()) {
        const std::string& name = *wayland_display;
        const std::string path = name.front() == '/' ? name : runtime_dir + "/" + name;
        if ((name.front() == '/' || !runtime_dir.empty()) && accepts_connections(path)) return true;
    }
    if (!x_display) return false;
    const std::size_t colon = x_display->rfind(':');
    if (colon == std::string::npos) return false;
    if (!names_this_computer(*x_display, colon)) return true;  // another host's: not tried
    const std::optional<int> number = local_x_display_number(*x_display);
    if (!number) return false;
    const std::string path = x_socket_dir + "/X" + std::to_string(*number);
    return accepts_connections(std::string(1, '\0') + path) || accepts_connections(path);
}

}  // namespace detail

bool graphical_display_reachable() {
    return detail::graphical_display_reachable(get_env("WAYLAND_DISPLAY"), get_env("DISPLAY"),
                                               get_env("XDG_RUNTIME_DIR").value_or(""),
                                               "/tmp/.X11-unix");
}

}  // namespace tandrel::platform
