// Runs the real tandrel executable (or any program) as a child process and watches its output.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tandrel::testing {

// The tandrel executable built with the tests.
std::string tandrel_executable();

struct ChildEnv {
    std::map<std::string, std::string> set;  // added or replaced
    std::vector<std::string> unset;          // removed
};

class ChildProcess {
  public:
    ChildProcess(const std::string& program, const std::vector<std::string>& args,
                 const ChildEnv& env = {});
    ~ChildProcess();  // kills the child if it still runs
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Waits until standard error holds a line containing `text`; returns the whole line.
    // Throws std::runtime_error with the output so far when `timeout` seconds pass first.
    std::string wait_for_err_line(const std::string& text, double timeout = 10.0);
    // Waits until the child (and anything holding its pipes) closed both streams.
    void wait_output_closed(double timeout);
    std::string err() const;
    std::string out() const;

    void signal(int signo);
    // The exit status (128 + signal for a signal death), or nullopt when still running.
    std::optional<int> wait_exit(double timeout);
    pid_t pid() const { return pid_; }

  private:
    void read_output();

    pid_t pid_ = -1;
    int out_fd_ = -1, err_fd_ = -1;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::string out_, err_;
    bool eof_ = false;
    std::optional<int> status_;
    std::thread reader_;
};

enum class InputMode { recording, real };

// The real server's headless run on loopback: --headless, ports 0 (the browser page's too), a
// state file of the caller's choosing, and by default --fake-input with no display (so it shows no
// dialogs).
class ServerProcess {
  public:
    // `extra` goes after the standard arguments. Waits up to `startup_timeout` seconds for
    // each start-up line.
    ServerProcess(const std::string& state_file, const std::vector<std::string>& extra = {},
                  const ChildEnv& env = {}, InputMode input = InputMode::recording,
                  double startup_timeout = 10.0);
    ChildProcess& process() { return child_; }
    int udp_port() const { return udp_port_; }
    int tcp_port() const { return tcp_port_; }
    // The browser page's port, from its start-up line (waited for here).
    int web_port();
    // The pairing code from the start-up banner.
    std::string pairing_code();
    // Ctrl-C, then the exit status.
    int interrupt_and_wait(double timeout = 10.0);

  private:
    ChildProcess child_;
    int udp_port_ = 0, tcp_port_ = 0;
};

struct Finished {
    int status;
    std::string out, err;
};

// Runs a program to its end (at most `timeout` seconds, then it is killed and status is -1).
Finished run_to_end(const std::string& program, const std::vector<std::string>& args,
                    const ChildEnv& env = {}, double timeout = 20.0);

// True once the process has ended (a zombie not yet reaped counts) or is gone (Linux).
bool process_ended(long pid);

// True once a child of this process has ended and its parent's wait would report it now; the
// child is left for that wait to reap.
bool child_waitable(long pid);

}  // namespace tandrel::testing
