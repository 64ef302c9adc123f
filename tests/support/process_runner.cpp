#include "process_runner.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <stdexcept>

extern char** environ;

namespace tandrel::testing {
namespace {

std::vector<std::string> build_environment(const ChildEnv& env) {
    std::map<std::string, std::string> merged;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        const auto equals = text.find('=');
        if (equals != std::string::npos) merged[text.substr(0, equals)] = text.substr(equals + 1);
    }
    for (const auto& name : env.unset)
        merged.erase(name);
    for (const auto& [name, value] : env.set)
        merged[name] = value;
    std::vector<std::string> out;
    for (const auto& [name, value] : merged)
        out.push_back(name + "=" + value);
    return out;
}

std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> out;
    for (auto& text : texts)
        out.push_back(text.data());
    out.push_back(nullptr);
    return out;
}

int decode_status(int raw) {
    if (WIFEXITED(raw)) return WEXITSTATUS(raw);
    if (WIFSIGNALED(raw)) return 128 + WTERMSIG(raw);
    return -1;
}

// The server under test shows no dialogs: no display unless the caller sets one.
ChildEnv without_desktop(ChildEnv env) {
    if (!env.set.contains("DISPLAY")) env.unset.push_back("DISPLAY");
    if (!env.set.contains("WAYLAND_DISPLAY")) env.unset.push_back("WAYLAND_DISPLAY");
    return env;
}

}  // namespace

std::string tandrel_executable() {
#ifdef TANDREL_EXECUTABLE
    return TANDREL_EXECUTABLE;
#else
    const char* path = std::getenv("TANDREL_EXECUTABLE");
    if (path == nullptr) throw std::runtime_error("TANDREL_EXECUTABLE is not set");
    return path;
#endif
}

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args,
                           const ChildEnv& env) {
    int out_pipe[2], err_pipe[2];
    if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    std::vector<std::string> argv_texts{program};
    argv_texts.insert(argv_texts.end(), args.begin(), args.end());
    std::vector<std::string> env_texts = build_environment(env);
    auto argv = pointers(argv_texts);
    auto envp = pointers(env_texts);

    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        const int null_in = open("/dev/null", O_RDONLY);
        dup2(null_in, 0);
        setpgid(0, 0);
        execve(program.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    close(out_pipe[1]);
    close(err_pipe[1]);
    out_fd_ = out_pipe[0];
    err_fd_ = err_pipe[0];
    reader_ = std::thread([this] { read_output(); });
}

ChildProcess::~ChildProcess() {
    if (!wait_exit(0)) {
        ::kill(pid_, SIGKILL);
        wait_exit(10);
    }
    if (reader_.joinable()) reader_.join();
    close(out_fd_);
    close(err_fd_);
}

void ChildProcess::read_output() {
    pollfd fds[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
    int open_streams = 2;
    char buffer[4096];
    while (open_streams > 0) {
        if (poll(fds, 2, -1) < 0) continue;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n <= 0) {
                fds[i].fd = -1;
                --open_streams;
                continue;
            }
            std::lock_guard lock(mutex_);
            (i == 0 ? out_ : err_).append(buffer, static_cast<std::size_t>(n));
            changed_.notify_all();
        }
    }
    std::lock_guard lock(mutex_);
    eof_ = true;
    changed_.notify_all();
}

std::string ChildProcess::wait_for_err_line(const std::string& text, double timeout) {
    std::unique_lock lock(mutex_);
    std::string found;
    auto has_line = [&] {
        const auto at = err_.find(text);
        if (at == std::string::npos) return false;
        const auto start = err_.rfind('\n', at);
        const auto end = err_.find('\n', at);
        if (end == std::string::npos) return false;  // the line is not complete yet
        const std::size_t from = start == std::string::npos ? 0 : start + 1;
        found = err_.substr(from, end - from);
        return true;
    };
    if (!changed_.wait_for(lock, std::chrono::duration<double>(timeout),
                           [&] { return has_line() || eof_; }) ||
        found.empty()) {
        if (!has_line()) throw std::runtime_error("no line with '" + text + "' in:\n" + err_);
    }
    return found;
}

void ChildProcess::wait_output_closed(double timeout) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::duration<double>(timeout), [&] { return eof_; });
}

std::string ChildProcess::err() const {
    std::lock_guard lock(mutex_);
    return err_;
}

std::string ChildProcess::out() const {
    std::lock_guard lock(mutex_);
    return out_;
}

void ChildProcess::signal(int signo) {
    ::kill(pid_, signo);
}

std::optional<int> ChildProcess::wait_exit(double timeout) {
    if (status_) return status_;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout);
    while (true) {
        int raw = 0;
        const pid_t done = waitpid(pid_, &raw, WNOHANG);
        if (done == pid_) {
            status_ = decode_status(raw);
            return status_;
        }
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

ServerProcess::ServerProcess(const std::string& state_file, const std::vector<std::string>& extra,
                             const ChildEnv& env, InputMode input, double startup_timeout)
    : child_(
          tandrel_executable(),
          [&] {
              // The headless run: where the program carries a tray, the tray mode hands
              // --headless over to it.
              std::vector<std::string> args{"--headless", "--host",       "127.0.0.1", "--udp-port",
                                            "0",          "--tcp-port",   "0",         "--web-port",
                                            "0",          "--state-file", state_file};
              if (input == InputMode::recording) args.push_back("--fake-input");
              args.insert(args.end(), extra.begin(), extra.end());
              return args;
          }(),
          without_desktop(env)) {
    static const std::regex udp(R"(UDP listening on [^:]+:(\d+))");
    static const std::regex tcp(R"(TCP listening on [^:]+:(\d+))");
    std::smatch match;
    std::string line = child_.wait_for_err_line("UDP listening on", startup_timeout);
    if (std::regex_search(line, match, udp)) udp_port_ = std::stoi(match[1]);
    line = child_.wait_for_err_line("TCP listening on", startup_timeout);
    if (std::regex_search(line, match, tcp)) tcp_port_ = std::stoi(match[1]);
    child_.wait_for_err_line("PAIRING CODE:", startup_timeout);
}

int ServerProcess::web_port() {
    static const std::regex page(R"(Browser page: http://[0-9.]+:(\d+)/)");
    std::smatch match;
    const std::string line = child_.wait_for_err_line("Browser page: ");
    if (!std::regex_search(line, match, page)) throw std::runtime_error("no port in " + line);
    return std::stoi(match[1]);
}

std::string ServerProcess::pairing_code() {
    static const std::regex code(R"(PAIRING CODE:  (\d{6}))");
    std::smatch match;
    const std::string line = child_.wait_for_err_line("PAIRING CODE:");
    if (!std::regex_search(line, match, code))
        throw std::runtime_error("no pairing code in " + line);
    return match[1];
}

int ServerProcess::interrupt_and_wait(double timeout) {
    child_.signal(SIGINT);
    const auto status = child_.wait_exit(timeout);
    if (!status) throw std::runtime_error("server did not exit after Ctrl-C:\n" + child_.err());
    return *status;
}

Finished run_to_end(const std::string& program, const std::vector<std::string>& args,
                    const ChildEnv& env, double timeout) {
    ChildProcess child(program, args, env);
    const auto status = child.wait_exit(timeout);
    if (!status) child.signal(SIGKILL);
    const int final_status = status.value_or(-1);
    child.wait_exit(5);
    child.wait_output_closed(5);
    return Finished{final_status, child.out(), child.err()};
}

bool process_ended(long pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return true;
    // The state follows the command name, which is in parentheses and may hold any character.
    const std::size_t paren = line.rfind(')');
    return paren == std::string::npos || line.substr(paren + 2, 1) == "Z";
}

bool child_waitable(long pid) {
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == static_cast<pid_t>(pid);
}

}  // namespace tandrel::testing
