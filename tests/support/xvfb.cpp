#include "support/xvfb.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <vector>

namespace tandrel::test {
namespace {

constexpr int START_TIMEOUT_MS = 20000;

// Starts `args` (looked up in PATH) with standard input and output on /dev/null, keeping
// `keep_fd` open in the child; the child ends when the thread that started it does.
pid_t spawn(const std::vector<std::string>& args, int keep_fd = -1) {
    std::vector<char*> argv;
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        const int null_fd = open("/dev/null", O_RDWR);
        dup2(null_fd, STDIN_FILENO);
        dup2(null_fd, STDOUT_FILENO);
        dup2(null_fd, STDERR_FILENO);
        if (keep_fd >= 0) fcntl(keep_fd, F_SETFD, 0);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

int wait_exit_status(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Reads the display number Xvfb writes once it is ready, e.g. "57\n".
std::string read_display_number(int fd) {
    std::string number;
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(START_TIMEOUT_MS);
    while (number.empty() || number.back() != '\n') {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd ready{fd, POLLIN, 0};
        if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) <= 0) break;
        char c = 0;
        if (read(fd, &c, 1) != 1) break;
        number += c;
    }
    if (number.empty() || number.back() != '\n') return {};
    number.pop_back();
    return number;
}

}  // namespace

Xvfb::Xvfb(int width, int height, const std::string& display) : width_(width), height_(height) {
    int pipe_fds[2];
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    // -noreset: the server would otherwise reset (and forget the layout) whenever its last
    // client disconnects.
    std::vector<std::string> argv{"Xvfb"};
    if (!display.empty()) argv.push_back(display);
    for (const std::string& arg :
         {std::string("-displayfd"), std::to_string(pipe_fds[1]), std::string("-nolisten"),
          std::string("tcp"), std::string("-noreset"), std::string("-screen"), std::string("0"),
          screen}) {
        argv.push_back(arg);
    }
    pid_ = spawn(argv, pipe_fds[1]);
    close(pipe_fds[1]);
    const std::string number = read_display_number(pipe_fds[0]);
    close(pipe_fds[0]);
    if (number.empty()) {
        kill(pid_, SIGKILL);
        wait_exit_status(pid_);
        throw std::runtime_error("Xvfb did not start (is the xvfb package installed?)");
    }
    display_ = ":" + number;
}

Xvfb::~Xvfb() {
    kill(pid_, SIGTERM);
    wait_exit_status(pid_);
}

void Xvfb::set_layout(const std::string& layout) const {
    const pid_t pid = spawn({"setxkbmap", "-display", display_, layout});
    if (wait_exit_status(pid) != 0) {
        throw std::runtime_error("setxkbmap " + layout + " failed on " + display_);
    }
}

}  // namespace tandrel::test
