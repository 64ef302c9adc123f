// The pairing dialog shown by the real zenity on a private X server: found by its title,
// showing a device name with markup characters literally, closed with Return.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "desktop_test_helpers.hpp"
#include "pairing_popup/dialog_gate.hpp"
#include "pairing_popup/dialogs.hpp"
#include "pairing_popup/pairing_popup.hpp"
#include "platform/process.hpp"
#include "platform/system.hpp"
#include "support/temp_dir.hpp"

// POSIX leaves this declaration to the program. It is passed to posix_spawnp so that Xvfb inherits
// the test's environment.
extern char** environ;

namespace tandrel::pairing_popup::detail {
namespace {

using desktop_test::EnvOverride;
using desktop_test::LogCapture;
using desktop_test::recorded_calls;
using desktop_test::wait_until;

// Xvfb on a display number it picks itself (-displayfd), stopped with the object.
class PrivateX {
  public:
    // Starts the server with the write end of a pipe and reads the display number back from it, so
    // the object is usable only after Xvfb has reported a display.
    PrivateX() {
        int fds[2];
        if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The write end becomes descriptor 3 in the child, which must match the number given after
        // -displayfd.
        posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        std::vector<std::string> argv = {"Xvfb", "-displayfd", "3", "-nolisten",
                                         "tcp",  "-screen",    "0", "1024x768x24"};
        // These pointers refer to the strings in argv, so argv must stay alive and unchanged until
        // the spawn call returns. The list has to end with a null pointer.
        std::vector<char*> args;
        for (auto& arg : argv)
            args.push_back(arg.data());
        args.push_back(nullptr);
        // The spawn call returns its error number directly rather than through errno.
        int error = ::posix_spawnp(&pid_, "Xvfb", &actions, nullptr, args.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        if (error != 0) {
            ::close(fds[0]);
            throw std::runtime_error("cannot start Xvfb");
        }
        std::string number;
        char c;
        // Reading stops at the newline or when the pipe ends. The parent has already closed its
        // own write end; otherwise an Xvfb that exits without reporting would leave this read
        // waiting forever.
        while (::read(fds[0], &c, 1) == 1 && c != '\n')
            number.push_back(c);
        ::close(fds[0]);
        if (number.empty()) throw std::runtime_error("Xvfb did not report its display");
        display_ = ":" + number;
    }
    // Waiting after the signal reaps the child and makes sure the server is gone before the test
    // moves on.
    ~PrivateX() {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    // A copy would signal and wait for the same process a second time.
    PrivateX(const PrivateX&) = delete;
    PrivateX& operator=(const PrivateX&) = delete;

    const std::string& display() const { return display_; }

  private:
    // The destructor runs only after the constructor has finished, and by then the spawn has set
    // the real process id. That matters because kill with -1 addresses every process the user may
    // signal.
    pid_t pid_ = -1;
    std::string display_;
};

const log::Logger& test_log() {
    static const log::Logger logger("tandrel");
    return logger;
}

// Only standard output is returned and the exit status is not looked at, so a search without a
// match simply reads as empty text. The timeout bounds calls that wait, such as windowfocus
// --sync.
std::string xdotool(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv = {"xdotool"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    platform::RunOptions options;
    options.timeout_seconds = 20;
    return platform::run_program(argv, options).out;
}

// Without a newline, find gives npos and substr returns the whole text. The search can print
// several window ids, one per line, and the test needs just one.
std::string first_line(const std::string& text) {
    return text.substr(0, text.find('\n'));
}

TEST(ZenityDialog, ShowsTheCodeLiterallyOncePerCooldown) {
    for (const char* tool : {"Xvfb", "zenity", "xdotool"}) {
        if (!platform::find_on_path(tool)) GTEST_SKIP() << tool << " is not installed";
    }
    // The real path must be looked up before PATH changes below. Afterwards the name would lead to
    // the recording program, which would then start itself.
    const std::string real_zenity = *platform::find_program("zenity");
    PrivateX x;
    testing::TempDir dir;
    // zenity as the popup finds it on PATH: records its arguments and its error output, then
    // becomes the real zenity.
    desktop_test::write_recording_program(
        dir.path(), "zenity",
        "exec '" + real_zenity + "' \"$@\" 2>'" + dir.file("zenity.err") + "'\n");
    const char* path = std::getenv("PATH");
    EnvOverride display("DISPLAY", x.display());
    // The temporary directory comes first so that its zenity is found ahead of the installed one;
    // the rest of PATH keeps xdotool reachable.
    EnvOverride search_path("PATH", dir.path() + ":" + (path ? path : "/usr/bin:/bin"));

    LogCapture logs;
    DialogEnv env;
    env.logger = &test_log();
    // The callback holds env by reference. Being declared before the gate, env is destroyed after
    // it.
    DialogGate gate([&env](const std::string& code, const std::string& message,
                           const std::string& title) { show_native(code, message, title, env); },
                    [] { return platform::monotonic_seconds(); }, test_log());

    ASSERT_TRUE(gate.show("123456", "AT&T <Pixel>", "192.168.1.5", DEFAULT_TITLE));
    std::string window;
    // The show call returns while the dialog is still open, so the window has to be polled for.
    ASSERT_TRUE(wait_until([&] {
        window = first_line(xdotool({"search", "--name", DEFAULT_TITLE}));
        return !window.empty();
    })) << "no zenity window appeared";
    EXPECT_EQ(first_line(xdotool({"getwindowname", window})), DEFAULT_TITLE);

    // The text zenity was given is the whole message, and it took it literally.
    const std::string message = format_pairing_message("123456", "AT&T <Pixel>", "192.168.1.5");
    EXPECT_EQ(message,
              "A device named 'AT&T <Pixel>' (192.168.1.5) wants to pair with this PC.\n\nEnter "
              "this code only on the phone in your hand:\n      1 2 3 4 5 6");
    auto calls = recorded_calls(dir.path(), "zenity");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0], (std::vector<std::string>{"--info", "--no-markup", "--title", DEFAULT_TITLE,
                                                  "--text", message}));

    // This is a different code, so the refusal comes from the open dialog and not from the repeat
    // limit.
    EXPECT_FALSE(gate.show("654321", "", "", DEFAULT_TITLE)) << "a dialog is still open";

    // The test starts no window manager on this server, so it gives the window the focus itself
    // and waits for that before sending Return.
    xdotool({"windowfocus", "--sync", window});
    xdotool({"key", "Return"});
    ASSERT_TRUE(wait_until([&] { return !gate.active(); })) << "the dialog did not close";
    EXPECT_EQ(testing::read_text(dir.file("zenity.err")).find("markup"), std::string::npos)
        << testing::read_text(dir.file("zenity.err"));

    // The dialog is closed by now, so it is the repeated code that is refused. The gate runs on
    // the real clock, so this line has to be reached within the window.
    EXPECT_FALSE(gate.show("123456", "AT&T <Pixel>", "192.168.1.5", DEFAULT_TITLE))
        << "the same code within 20 seconds";
    // Still one recorded call: neither refused request started zenity.
    EXPECT_EQ(recorded_calls(dir.path(), "zenity").size(), 1u);
    EXPECT_TRUE(xdotool({"search", "--name", DEFAULT_TITLE}).empty());
    EXPECT_TRUE(logs.lines().empty());
}

// Without --no-markup zenity parses the text as markup and complains about the ampersand:
// the check above on its error output can see the fault it guards against.
TEST(ZenityDialog, WithoutNoMarkupANameWithAnAmpersandIsMangled) {
    for (const char* tool : {"Xvfb", "zenity"}) {
        if (!platform::find_on_path(tool)) GTEST_SKIP() << tool << " is not installed";
    }
    PrivateX x;
    EnvOverride display("DISPLAY", x.display());
    platform::RunOptions options;
    // Nobody closes this dialog, so the timeout ends it, and the complaint is read from the error
    // output gathered until then.
    options.timeout_seconds = 2;
    auto result = platform::run_program(
        {"zenity", "--info", "--title", "t", "--text", format_pairing_message("1", "AT&T", "")},
        options);
    EXPECT_NE(result.err.find("markup"), std::string::npos) << result.err;
}

}  // namespace
}  // namespace tandrel::pairing_popup::detail
