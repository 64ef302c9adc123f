// Whether a dialog program would find a display: X display names, and Wayland and X sockets
// that listen, that were left behind by a server that ended, or that are not there.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <string>

#include "platform/linux/display.hpp"
#include "support/temp_dir.hpp"

namespace tandrel::platform {
namespace {

TEST(Display, LocalXDisplayNumbers) {
    const struct {
        const char* display;
        std::optional<int> number;
    } cases[] = {
        {":0", 0},
        {":1.0", 1},
        {"unix:12", 12},
        {":31999", 31999},
        {"localhost:10.0", std::nullopt},
        {"host:0", std::nullopt},
        {":", std::nullopt},
        {":x", std::nullopt},
        {":1x", std::nullopt},
        {"", std::nullopt},
        {"0", std::nullopt},
        {":99999999999", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(detail::local_x_display_number(c.display), c.number) << c.display;
    }
}

// A Unix socket at `path`, listening or only bound (as a server that ended leaves its file).
class UnixSocket {
  public:
    UnixSocket(const std::string& path, bool listening) {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
        EXPECT_EQ(::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0)
            << path;
        if (listening) {
            EXPECT_EQ(::listen(fd_, 1), 0);
        }
    }
    ~UnixSocket() { ::close(fd_); }
    UnixSocket(const UnixSocket&) = delete;
    UnixSocket& operator=(const UnixSocket&) = delete;

  private:
    int fd_ = -1;
};

TEST(Display, ReachableOnlyWhereAServerListens) {
    testing::TempDir runtime;
    testing::TempDir x_sockets;
    UnixSocket wayland(runtime.file("wayland-1"), true);
    UnixSocket stale_wayland(runtime.file("wayland-2"), false);
    UnixSocket x(x_sockets.file("X5"), true);
    UnixSocket stale_x(x_sockets.file("X6"), false);
    const std::optional<std::string> unset;
    const struct {
        const char* name;
        std::optional<std::string> wayland_display, x_display;
        bool reachable;
    } cases[] = {
        {"nothing set", unset, unset, false},
        {"empty values", "", "", false},
        {"Wayland by name", "wayland-1", unset, true},
        {"Wayland by path", runtime.file("wayland-1"), unset, true},
        {"stale Wayland socket", "wayland-2", unset, false},
        {"missing Wayland socket", "wayland-9", unset, false},
        {"X", unset, ":5", true},
        {"X with a screen", unset, "unix:5.0", true},
        {"stale X socket", unset, ":6", false},
        {"missing X server", unset, ":7", false},
        {"no compositor, but X", "wayland-9", ":5", true},
        {"compositor, no X", "wayland-1", ":7", true},
        {"another host's X", unset, "localhost:10.0", true},
        {"not a display name", unset, "garbage", false},
        {"no display number", unset, ":x", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(detail::graphical_display_reachable(c.wayland_display, c.x_display,
                                                      runtime.path(), x_sockets.path()),
                  c.reachable)
            << c.name;
    }
    // A relative Wayland name means nothing without a runtime folder.
    EXPECT_FALSE(detail::graphical_display_reachable("wayland-1", unset, "", x_sockets.path()));
}

}  // namespace
}  // namespace tandrel::platform
