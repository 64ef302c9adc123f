// One copy of Tandrel at a time for each user. The first start holds a lock beside its state
// file and answers a later start's request on a local channel; a later start asks the running
// copy to show itself (its pairing code and address) and ends with status 0. When the running
// copy does not answer, the later start says so in a dialog, "Tandrel is already running",
// and also ends with status 0: the run-at-login entries start the program again after a
// non-zero status, which would bring the dialog back every few seconds.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/instance.hpp"

namespace tandrel::launcher {

// The files of a run, beside its state file and named after it: for "server_state.json",
// "server_state.lock" and "server_state.log" (the channel's socket is "server_state.sock").
// One copy runs at a time for each state file, and so for each user, since the launcher gives
// every start the user's own state file.
struct RunFiles {
    std::string lock;
    std::string log;
};
RunFiles run_files(const std::string& state_file);

// This copy's claim to be the one that runs.
class RunningCopy {
  public:
    // Takes the lock and opens the channel; nullptr when another copy holds the lock. Throws
    // platform::FileError when the lock cannot be tried at all. A channel that cannot be opened
    // leaves the lock held without one (later starts then get no answer).
    static std::unique_ptr<RunningCopy> claim(const std::string& lock_path);

    // The action that shows this copy; runs on the channel's thread. Until one is given, a
    // request is answered "starting". Taking it away (nullptr) waits for a running action.
    void on_show_request(std::function<void()> show);

  private:
    RunningCopy() = default;
    std::string answer(const std::string& request);

    std::unique_ptr<platform::InstanceLock> lock_;
    std::mutex mutex_;  // held while the action runs
    std::function<void()> show_;
    std::unique_ptr<platform::RequestChannel> channel_;  // last: it stops before the rest goes
};

// What the running copy said to "show".
enum class Answer { shown, starting, none };
Answer ask_running_copy(const std::string& lock_path, double timeout_seconds);

// The request a later start sends, and the running copy's answers.
inline constexpr const char* SHOW_REQUEST = "show";
inline constexpr const char* SHOWN_ANSWER = "shown";
inline constexpr const char* STARTING_ANSWER = "starting";

inline constexpr const char* ALREADY_RUNNING_TITLE = "Tandrel is already running";
inline constexpr const char* ALREADY_RUNNING_MESSAGE =
    "Tandrel is already running, but it did not answer when asked to show itself.\n\n"
    "Look for its icon, or end it and start Tandrel again.";

// The dialog of a later start that got no answer, through the pairing popup's dialog programs
// (zenity, kdialog or notify-send; a message box on Windows; osascript on macOS). Blocks until
// it is closed; failures are ignored.
void show_already_running_dialog(const std::string& platform_id);

}  // namespace tandrel::launcher
