// A real headless sway (a wlroots compositor), private to one test suite or benchmark: its own
// runtime folder, home and configuration, one 1280x720 output, no input devices. sway refuses
// to run as root, so under root it runs as the unprivileged user "nobody" (setpriv) in a
// runtime folder that user owns; its clients (the server, wev, wtype) may stay root, which
// the socket's permissions let through.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "support/process_runner.hpp"
#include "support/temp_dir.hpp"

namespace tandrel::testing {

// The programs a sway session with wev needs that are not installed; empty when all are.
std::vector<std::string> missing_sway_programs();

class SwaySession {
  public:
    // Throws std::runtime_error when sway does not come up.
    SwaySession();
    ~SwaySession();
    SwaySession(const SwaySession&) = delete;
    SwaySession& operator=(const SwaySession&) = delete;

    // The session's variables for clients (WAYLAND_DISPLAY, XDG_RUNTIME_DIR, ...; no DISPLAY
    // and no session bus).
    const ChildEnv& env() const { return env_; }
    // Kills the compositor at once (SIGKILL) and waits for its end.
    void kill();
    bool running() { return !compositor_->wait_exit(0); }
    std::string log() const { return compositor_->err(); }

  private:
    TempDir runtime_;
    ChildEnv env_;
    std::unique_ptr<ChildProcess> compositor_;
};

}  // namespace tandrel::testing
