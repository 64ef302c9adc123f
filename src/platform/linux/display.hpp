// Whether a window program started now could reach a display at all.
#pragma once

#include <optional>
#include <string>

namespace tandrel::platform {

// True when the Wayland compositor named by WAYLAND_DISPLAY or the X server named by DISPLAY
// accepts a connection. An X display on another host ("host:10.0", as ssh forwards it) is
// taken as reachable without trying it.
bool graphical_display_reachable();

namespace detail {

// The display number of an X display on this computer (":0", ":1.0", "unix:2"), else nothing.
std::optional<int> local_x_display_number(const std::string& display);

// The same check with the environment's values given: `x_socket_dir` holds the X servers'
// sockets (/tmp/.X11-unix), `runtime_dir` is XDG_RUNTIME_DIR.
bool graphical_display_reachable(const std::optional<std::string>& wayland_display,
                                 const std::optional<std::string>& x_display,
                                 const std::string& runtime_dir, const std::string& x_socket_dir);

}  // namespace detail
}  // namespace tandrel::platform
