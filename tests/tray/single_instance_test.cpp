// One copy at a time: the lock and the request channel of the platform layer, and the real
// executable started twice, killed, and started beside a copy that does not answer.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "launcher/single_instance.hpp"
#include "platform/files.hpp"
#include "platform/instance.hpp"
#include "platform/system.hpp"
#include "support/process_runner.hpp"
#include "support/temp_dir.hpp"
#include "unit/desktop_test_helpers.hpp"

namespace tandrel::testing {
namespace {

// A raw client of the channel: sends `bytes` and gives what came back before the channel
// closed the connection (or 3 seconds passed).
std::string raw_exchange(const std::string& socket_path, const std::string& bytes,
                         bool close_write = true) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socket_path.c_str());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        throw std::runtime_error("cannot connect to " + socket_path);
    }
    if (!bytes.empty()) (void)::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (close_write) ::shutdown(fd, SHUT_WR);
    timeval limit{3, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    std::string got;
    char buffer[256];
    ssize_t n = 0;
    while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0)
        got.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    return got;
}

TEST(InstanceLock, HeldOnceAndFreeAgainWhenLetGo) {
    TempDir dir;
    const std::string path = dir.file("state.lock");
    auto first = platform::InstanceLock::try_take(path);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(platform::InstanceLock::try_take(path), nullptr);
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    first.reset();
    EXPECT_NE(platform::InstanceLock::try_take(path), nullptr);
}

TEST(RequestChannel, OwnerOnlyAndAnswersOnlyWholeShortLines) {
    TempDir dir;
    const std::string address = platform::request_address(dir.file("state.lock"));
    EXPECT_EQ(address, dir.file("state.sock"));
    // What a killed copy leaves behind does not keep the channel from opening.
    write_text(address, "left over");
    std::atomic<int> handled{0};
    auto channel = platform::RequestChannel::listen(address, [&](const std::string& request) {
        ++handled;
        return request == "show" ? std::string("shown") : std::string();
    });
    struct stat info {};
    ASSERT_EQ(::stat(address.c_str(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    struct Junk {
        const char* what;
        std::string bytes;
        bool handled;
    };
    const std::vector<Junk> junk = {
        {"no line feed", "show", false},
        {"too long", std::string(200, 'x') + "\n", false},
        {"binary", std::string("\0\xff\xfe\n", 4), true},
        {"another request", "rotate\n", true},
    };
    for (const Junk& j : junk) {
        SCOPED_TRACE(j.what);
        const int before = handled.load();
        EXPECT_EQ(raw_exchange(address, j.bytes), "");
        EXPECT_EQ(handled.load() - before, j.handled ? 1 : 0);
    }
    // A client that says nothing holds the channel for a second at most.
    std::thread silent([&] { raw_exchange(address, "", false); });
    const double start = platform::monotonic_seconds();
    EXPECT_EQ(platform::send_request(address, "show", 5.0), std::optional<std::string>("shown"));
    EXPECT_LT(platform::monotonic_seconds() - start, 2.5);
    silent.join();

    // The stop does not wait out the second of a client that connected and says nothing.
    const int quiet = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un where{};
    where.sun_family = AF_UNIX;
    std::snprintf(where.sun_path, sizeof where.sun_path, "%s", address.c_str());
    ASSERT_EQ(::connect(quiet, reinterpret_cast<sockaddr*>(&where), sizeof where), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // it is being read now
    const double stopping = platform::monotonic_seconds();
    channel.reset();
    EXPECT_LT(platform::monotonic_seconds() - stopping, 0.5);
    ::close(quiet);
    EXPECT_FALSE(std::filesystem::exists(address));
    EXPECT_EQ(platform::send_request(address, "show", 1.0), std::nullopt);
}

// A state folder others may write to: what another user put at the lock's path, or a socket
// another user serves at the channel's, is not taken for a running copy of this user's.
constexpr uid_t NOBODY = 65534;

// A child process running as `uid` that listens at `address` and answers every line "shown".
// Its pid; -1 when it could not be started.
pid_t serve_shown_as(uid_t uid, const std::string& address) {
    const pid_t child = ::fork();
    if (child != 0) return child;
    if (::setgid(uid) != 0 || ::setuid(uid) != 0) ::_exit(3);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un where{};
    where.sun_family = AF_UNIX;
    std::snprintf(where.sun_path, sizeof where.sun_path, "%s", address.c_str());
    ::umask(0);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0 || ::listen(fd, 4) != 0)
        ::_exit(4);
    while (true) {
        const int client = ::accept(fd, nullptr, nullptr);
        char c = 0;
        while (::recv(client, &c, 1, 0) == 1 && c != '\n') {
        }
        (void)::send(client, "shown\n", 6, MSG_NOSIGNAL);
        ::close(client);
    }
}

TEST(SharedStateFolder, AnotherUsersLockFileOrChannelIsNotARunningCopy) {
    if (::geteuid() != 0) GTEST_SKIP() << "making files and sockets of another user needs root";
    TempDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 01777), 0);
    const std::string lock = dir.file("state.lock");
    const std::string address = platform::request_address(lock);

    // Another user's lock file, open for anyone to write.
    write_text(lock, "");
    ASSERT_EQ(::chown(lock.c_str(), NOBODY, NOBODY), 0);
    ASSERT_EQ(::chmod(lock.c_str(), 0666), 0);
    EXPECT_THROW(platform::InstanceLock::try_take(lock), platform::FileError);
    std::filesystem::remove(lock);

    // Something other than a plain file at the lock's path.
    ASSERT_EQ(::mkfifo(lock.c_str(), 0600), 0);
    EXPECT_THROW(platform::InstanceLock::try_take(lock), platform::FileError);
    std::filesystem::remove(lock);

    // A channel served by another user, and one served by this user for comparison.
    const struct {
        const char* server;
        uid_t uid;
        std::optional<std::string> answer;
    } channels[] = {
        {"another user", NOBODY, std::nullopt},
        {"this user", ::geteuid(), "shown"},
    };
    for (const auto& c : channels) {
        SCOPED_TRACE(c.server);
        const pid_t server = serve_shown_as(c.uid, address);
        ASSERT_GT(server, 0);
        for (int i = 0; i < 200 && !std::filesystem::exists(address); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(platform::send_request(address, "show", 2.0), c.answer);
        ::kill(server, SIGKILL);
        ::waitpid(server, nullptr, 0);
        std::filesystem::remove(address);
    }
}

const ChildEnv NO_DESKTOP = {{}, {"DISPLAY", "WAYLAND_DISPLAY", "TANDREL_FAKE_INPUT"}};

std::vector<std::string> server_args(const std::string& state_file) {
    return {"--fake-input", "--host", "127.0.0.1",  "--udp-port",   "0",
            "--tcp-port",   "0",      "--no-popup", "--state-file", state_file};
}

TEST(OneCopyAtATime, SecondStartShowsTheRunningCopyAndEndsWithZero) {
    TempDir dir;
    const std::string state = dir.file("server_state.json");
    ServerProcess first(state, {"--no-popup"});
    const std::string code = first.pairing_code();

    const Finished second = run_to_end(tandrel_executable(), server_args(state), NO_DESKTOP);
    EXPECT_EQ(second.status, 0) << second.err;
    EXPECT_NE(second.err.find("Tandrel is already running; it was asked to show itself."),
              std::string::npos)
        << second.err;
    EXPECT_EQ(second.err.find("listening"), std::string::npos) << second.err;
    const std::string shown =
        first.process().wait_for_err_line("Tandrel is already running: another start asked");
    EXPECT_NE(shown.find("pairing code " + code + ", address "), std::string::npos) << shown;
    // The address as address:port, without blanks around the colon.
    EXPECT_TRUE(std::regex_search(shown, std::regex(", address ([0-9.]+|\\(no LAN address\\)):" +
                                                    std::to_string(first.tcp_port()) + "$")))
        << shown;

    // The first copy runs on and ends as it always did.
    EXPECT_EQ(first.interrupt_and_wait(), 0);
    EXPECT_FALSE(std::filesystem::exists(dir.file("server_state.sock")));
}

// How often the thread of `pid` whose name starts with `name` has been switched out, counted
// by the kernel (voluntary and involuntary); nothing when no such thread runs. A thread sleeping
// in a poll without a time limit adds nothing; one that wakes on a timer adds one a wake-up.
std::optional<long> thread_switches(pid_t pid, const std::string& name) {
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    for (const auto& task : std::filesystem::directory_iterator(tasks)) {
        std::string comm;
        try {
            comm = read_text(task.path().string() + "/comm");
        } catch (const std::exception&) {
            continue;  // the thread ended meanwhile
        }
        // The kernel keeps 15 bytes of a thread's name.
        if (comm.rfind(name.substr(0, 15), 0) != 0) continue;
        std::istringstream status(read_text(task.path().string() + "/status"));
        long switches = 0;
        for (std::string line; std::getline(status, line);) {
            if (line.starts_with("voluntary_ctxt_switches:") ||
                line.starts_with("nonvoluntary_ctxt_switches:")) {
                switches += std::stol(line.substr(line.find(':') + 1));
            }
        }
        return switches;
    }
    return std::nullopt;
}

TEST(OneCopyAtATime, TheRequestThreadSleepsUntilALaterStartAsks) {
    TempDir dir;
    const std::string state = dir.file("server_state.json");
    ServerProcess first(state, {"--no-popup"});
    first.pairing_code();
    const pid_t pid = first.process().pid();
    const auto before = thread_switches(pid, "instance-requests");
    ASSERT_TRUE(before.has_value()) << "no request thread in the running copy";
    std::this_thread::sleep_for(std::chrono::seconds(2));
    // Nothing reaches the channel meanwhile, so the thread must not have run at all: a
    // listener that looked for its stop on a timer would show one switch per look.
    EXPECT_EQ(*thread_switches(pid, "instance-requests") - *before, 0)
        << "the request thread woke while the copy was idle";

    // A later start is still answered, and wakes the thread.
    const Finished second = run_to_end(tandrel_executable(), server_args(state), NO_DESKTOP);
    EXPECT_EQ(second.status, 0) << second.err;
    EXPECT_NE(second.err.find("Tandrel is already running; it was asked to show itself."),
              std::string::npos)
        << second.err;
    EXPECT_GT(*thread_switches(pid, "instance-requests"), *before);
    // The stop still ends the thread that sleeps without a time limit.
    EXPECT_EQ(first.interrupt_and_wait(), 0);
}

TEST(OneCopyAtATime, KilledCopyLeavesNothingThatBlocksTheNextStart) {
    TempDir dir;
    const std::string state = dir.file("server_state.json");
    {
        ServerProcess killed(state, {"--no-popup"});
        killed.process().signal(SIGKILL);
        ASSERT_EQ(killed.process().wait_exit(10.0), std::optional<int>(128 + SIGKILL));
    }
    // Its lock file and socket file are still there, and stand in nobody's way.
    EXPECT_TRUE(std::filesystem::exists(dir.file("server_state.lock")));
    EXPECT_TRUE(std::filesystem::exists(dir.file("server_state.sock")));
    ServerProcess next(state, {"--no-popup"});
    const std::string code = next.pairing_code();
    const Finished second = run_to_end(tandrel_executable(), server_args(state), NO_DESKTOP);
    EXPECT_EQ(second.status, 0) << second.err;
    next.process().wait_for_err_line("pairing code " + code);
    EXPECT_EQ(next.interrupt_and_wait(), 0);
}

TEST(OneCopyAtATime, CopyThatDoesNotAnswerIsReportedInADialog) {
    TempDir dir;
    const std::string state = dir.file("server_state.json");
    // This test holds the lock as a copy would that hangs.
    auto held = platform::InstanceLock::try_take(dir.file("server_state.lock"));
    ASSERT_NE(held, nullptr);
    const std::string bin = dir.file("bin");
    std::filesystem::create_directories(bin);
    desktop_test::write_recording_program(bin, "zenity");
    ChildEnv env = NO_DESKTOP;
    env.set["PATH"] = bin + ":/usr/bin:/bin";

    const Finished run = run_to_end(tandrel_executable(), server_args(state), env);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("Tandrel is already running, but it did not answer."), std::string::npos)
        << run.err;
    EXPECT_FALSE(std::filesystem::exists(state)) << "no server was started";
    const auto calls = desktop_test::recorded_calls(bin, "zenity");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0], (std::vector<std::string>{"--info", "--no-markup", "--title",
                                                  launcher::ALREADY_RUNNING_TITLE, "--text",
                                                  launcher::ALREADY_RUNNING_MESSAGE}));

    // Help, usage errors and the overlay helper are not held back by the lock.
    const Finished help = run_to_end(tandrel_executable(), {"--help", "--state-file", state}, env);
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("Tandrel desktop server"), std::string::npos);
    const Finished usage =
        run_to_end(tandrel_executable(), {"--bogus", "--state-file", state}, env);
    EXPECT_EQ(usage.status, 2);
    EXPECT_EQ(desktop_test::recorded_calls(bin, "zenity").size(), 1u);

    // Once the holder is gone, a start runs.
    held.reset();
    ServerProcess after(state, {"--no-popup"});
    EXPECT_EQ(after.interrupt_and_wait(), 0);
}

}  // namespace
}  // namespace tandrel::testing
