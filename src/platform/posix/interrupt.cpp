// Ctrl-C and SIGTERM on POSIX: the handler sets the flag and writes to a self-pipe, the only
// async-signal-safe ways out of it; waiters poll the pipe's read end.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>

#include "platform/interrupt_internal.hpp"

namespace tandrel::platform::detail {

namespace {

constexpr int MAIN_RUN_LOOP_SLICE_MS = 200;

std::atomic<int> read_end{-1};
std::atomic<int> write_end{-1};  // set before the handler is installed

extern "C" void on_interrupt(int) {
    int saved = errno;
    interrupted.store(true);
    const char byte = 1;
    // The read end is never drained: it stays readable for every later waiter.
    [[maybe_unused]] ssize_t ignored = ::write(write_end.load(), &byte, 1);
    errno = saved;
}

bool open_self_pipe() {
    int ends[2];
    if (::pipe(ends) != 0) return false;
    for (int fd : ends) {
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);  // a full pipe never blocks
    }
    read_end.store(ends[0]);
    write_end.store(ends[1]);
    return true;
}

}  // namespace

void install_interrupt_source() {
    if (!open_self_pipe()) return;
    struct sigaction action {};
    action.sa_handler = on_interrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}

void wait_for_interrupt_source(int timeout_ms) {
    // A macOS main thread keeps serving its run loop while it waits, in slices short enough
    // for the caller to see the flag soon after a signal.
    if (wait_in_main_run_loop(std::min(timeout_ms, MAIN_RUN_LOOP_SLICE_MS))) return;
    pollfd entry{read_end.load(), POLLIN, 0};  // fd -1 before install: a plain sleep
    ::poll(&entry, 1, timeout_ms);
}

}  // namespace tandrel::platform::detail
