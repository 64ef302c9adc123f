// A real headless Wayland desktop with its real RemoteDesktop portal, private to one test
// suite: GNOME (mutter --headless with a virtual monitor, xdg-desktop-portal and
// xdg-desktop-portal-gnome) or KDE Plasma (kwin_wayland --virtual, xdg-desktop-portal and
// xdg-desktop-portal-kde). Everything runs with a private runtime folder, session bus, home
// and configuration; the portals are started by that bus on demand, as on a real desktop.
// Events that reach a client are read from `wev`, which prints every pointer and keyboard
// event of its window.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "support/process_runner.hpp"
#include "support/temp_dir.hpp"

namespace tandrel::testing {

enum class Desktop { gnome, kde };

// The programs the desktop's stack needs that are not installed; empty when all are.
std::vector<std::string> missing_stack_programs(Desktop desktop);

class WaylandStack {
  public:
    // `kde_layout`: the layout kwin starts with (kxkbrc), empty for its default. Throws
    // std::runtime_error when the compositor does not come up.
    explicit WaylandStack(Desktop desktop, const std::string& kde_layout = {});
    // Ends every process that runs with this stack's runtime folder, the portals the bus
    // started included.
    ~WaylandStack();
    WaylandStack(const WaylandStack&) = delete;
    WaylandStack& operator=(const WaylandStack&) = delete;

    Desktop desktop() const { return desktop_; }
    // The session's variables, for the server and for clients.
    const ChildEnv& env() const { return env_; }
    const std::string& home() const { return home_; }
    // Sends SIGTERM to the processes of program `name` ("xdg-desktop-portal") of this stack;
    // false when there is none.
    bool terminate(const std::string& name);
    // Whether a process of `name` runs for this stack.
    bool running(const std::string& name) const;

  private:
    std::vector<long> own_processes() const;
    std::vector<long> named(const std::string& name) const;

    Desktop desktop_;
    TempDir runtime_;
    std::string home_;
    ChildEnv env_;
    std::unique_ptr<ChildProcess> bus_;
    std::unique_ptr<ChildProcess> compositor_;
};

// `wev` on the stack: its output, read as it comes.
class EventWindow {
  public:
    explicit EventWindow(const WaylandStack& stack);
    // wev on any Wayland session, given its variables.
    explicit EventWindow(const ChildEnv& session_env);
    // The output so far.
    std::string output() const { return wev_.out(); }
    std::size_t size() const { return output().size(); }
    // Waits until the output after `from` holds `text`; returns where it ends. Throws
    // std::runtime_error with the output after `from` when `timeout` seconds pass first.
    std::size_t wait_for(const std::string& text, std::size_t from, double timeout = 10.0) const;
    // The output after `from`, once nothing new came for `quiet` seconds (at most `timeout`).
    std::string settled_after(std::size_t from, double quiet = 0.5, double timeout = 5.0) const;

  private:
    ChildProcess wev_;
};

// Answers GNOME's approval dialog over accessibility (support/approve_portal_dialog.py):
// "approve" or "decline". Runs in the background; finished() tells whether it answered.
class DialogAnswer {
  public:
    DialogAnswer(const WaylandStack& stack, const std::string& answer, double timeout = 40.0);
    // Waits for the helper; true when it answered the dialog.
    bool answered(double timeout = 45.0);
    std::string output() const { return helper_.out() + helper_.err(); }

  private:
    ChildProcess helper_;
};

}  // namespace tandrel::testing
