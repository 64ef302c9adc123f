// Where the log goes: the owner-only log file with its bound and its one previous file, and
// the real executable's choice between the file and the terminal.
#include "platform/log_file.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/system.hpp"
#include "support/process_runner.hpp"
#include "support/temp_dir.hpp"

extern char** environ;

namespace tandrel::testing {
namespace {

unsigned mode_of(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) throw std::runtime_error("no file " + path);
    return info.st_mode & 0777;
}

TEST(LogFile, KeepsOnePreviousFileWhenALineWouldPassTheBound) {
    TempDir dir;
    const std::string path = dir.file("server_state.log");
    platform::LogFile log(path, 100);
    const std::string line(40, 'a');
    log.write(line + "\n");  // 41
    log.write(line + "\n");  // 82
    EXPECT_FALSE(std::filesystem::exists(log.previous_path()));
    log.write("second file " + line + "\n");  // 82 + 53 > 100: rotated first
    EXPECT_EQ(read_text(log.previous_path()), line + "\n" + line + "\n");
    EXPECT_EQ(read_text(path), "second file " + line + "\n");
    log.write("third file\n");
    log.write(std::string(120, 'b') + "\n");  // longer than the bound: alone in its file
    log.write("fourth file\n");
    EXPECT_EQ(read_text(log.previous_path()), std::string(120, 'b') + "\n");
    EXPECT_EQ(read_text(path), "fourth file\n");
    // Only one previous file is ever kept.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"server_state.log", "server_state.log.1"}));
    EXPECT_EQ(mode_of(path), 0600u);
    EXPECT_EQ(mode_of(log.previous_path()), 0600u);
}

TEST(LogFile, AFifoAtThePathIsRefusedWithoutWaitingForAReader) {
    TempDir dir;
    const std::string path = dir.file("server_state.log");
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    std::atomic<bool> refused{false};
    std::thread opening([&] {
        try {
            platform::LogFile log(path);
        } catch (const platform::FileError&) {
            refused = true;
        }
    });
    const double start = platform::monotonic_seconds();
    while (!refused && platform::monotonic_seconds() - start < 2.0)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const bool waited = !refused;
    // A reader lets a blocked open go on, so that the thread ends either way.
    const int reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
    opening.join();
    ::close(reader);
    EXPECT_FALSE(waited) << "the open waited for a reader of the FIFO";
    EXPECT_TRUE(refused);
}

TEST(LogFile, WhenThePreviousFileCannotBeReplacedTheFileStartsOverWithinTheBound) {
    TempDir dir;
    const std::string path = dir.file("server_state.log");
    platform::LogFile log(path, 100);
    // Something at the previous file's path that a file cannot replace.
    std::filesystem::create_directory(log.previous_path());
    const std::string line(39, 'a');
    for (int i = 0; i < 50; ++i)
        log.write(line + "\n");
    EXPECT_LE(std::filesystem::file_size(path), 100u);
    EXPECT_GT(std::filesystem::file_size(path), 0u);
    EXPECT_TRUE(std::filesystem::is_directory(log.previous_path())) << "left as it was";
}

TEST(LogFile, FileOthersCouldReadIsMadeOwnerOnlyAndAppendedTo) {
    TempDir dir;
    const std::string path = dir.file("server_state.log");
    write_text(path, "earlier run\n");
    ::chmod(path.c_str(), 0644);
    {
        platform::LogFile log(path);
        EXPECT_EQ(mode_of(path), 0600u);
        log.write("this run\n");
    }
    EXPECT_EQ(read_text(path), "earlier run\nthis run\n");
    // A link is not followed.
    std::filesystem::create_symlink(dir.file("elsewhere"), dir.file("link.log"));
    EXPECT_THROW(platform::LogFile(dir.file("link.log")), platform::FileError);
    EXPECT_FALSE(std::filesystem::exists(dir.file("elsewhere")));
}

std::vector<std::string> server_args(const std::string& state_file) {
    return {"--fake-input", "--host", "127.0.0.1",  "--udp-port",   "0",
            "--tcp-port",   "0",      "--no-popup", "--state-file", state_file};
}

TEST(WhereTheLogGoes, WithoutATerminalTheLogIsAlsoInAnOwnerOnlyFile) {
    TempDir dir;
    ServerProcess server(dir.file("server_state.json"), {"--no-popup"});
    const std::string code = server.pairing_code();
    ASSERT_EQ(server.interrupt_and_wait(), 0);
    server.process().wait_output_closed(5.0);
    const std::string path = dir.file("server_state.log");
    ASSERT_TRUE(std::filesystem::exists(path));
    EXPECT_EQ(mode_of(path), 0600u);
    const std::string logged = read_text(path);
    EXPECT_NE(logged.find("PAIRING CODE:  " + code), std::string::npos) << logged;
    EXPECT_NE(logged.find("]  tandrel: Shutdown requested.\n"), std::string::npos) << logged;
    // Standard error, a pipe here, has the same lines.
    EXPECT_EQ(server.process().err(), logged);
}

// The real executable with its standard error on a terminal (a pseudo-terminal here): returns
// what it wrote there up to the pairing-code banner, then ends it with Ctrl-C.
std::string run_on_terminal(const std::vector<std::string>& args) {
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
        throw std::runtime_error("no pseudo-terminal");
    }
    const std::string program = tandrel_executable();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, ::ptsname(master), O_RDWR | O_NOCTTY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> all = {program};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& arg : all)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int error = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) throw std::runtime_error("cannot start tandrel");
    std::string seen;
    const double deadline = platform::monotonic_seconds() + 15.0;
    while (seen.find("PAIRING CODE:") == std::string::npos &&
           platform::monotonic_seconds() < deadline) {
        pollfd entry{master, POLLIN, 0};
        if (::poll(&entry, 1, 200) <= 0) continue;
        char buffer[512];
        const ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n <= 0) break;
        seen.append(buffer, static_cast<std::size_t>(n));
    }
    ::kill(pid, SIGINT);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(master);
    return seen;
}

TEST(WhereTheLogGoes, OnATerminalTheLogStaysThere) {
    TempDir dir;
    const std::string seen = run_on_terminal(server_args(dir.file("server_state.json")));
    EXPECT_NE(seen.find("PAIRING CODE:"), std::string::npos) << seen;
    EXPECT_TRUE(std::filesystem::exists(dir.file("server_state.json")));
    EXPECT_FALSE(std::filesystem::exists(dir.file("server_state.log")));
}

}  // namespace
}  // namespace tandrel::testing
