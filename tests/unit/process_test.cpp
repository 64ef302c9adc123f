// Child processes with real programs: exit statuses, captured streams, standard input, the
// time limit, missing programs, the search path and detached children.
#include "platform/process.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "desktop_test_helpers.hpp"
#include "platform/macos_tools.hpp"
#include "support/temp_dir.hpp"

namespace tandrel::platform {
namespace {

using desktop_test::EnvOverride;
using desktop_test::wait_until;
using desktop_test::write_program;

// True while a process with this id exists, a zombie included.
bool process_exists(int pid) {
    return ::kill(pid, 0) == 0 || errno != ESRCH;
}

struct StatusCase {
    const char* name;
    std::vector<std::string> argv;
    int status;
    std::string out;
    std::string err;
};

TEST(RunProgram, ReportsExitStatusAndCapturedStreams) {
    const StatusCase cases[] = {
        {"true", {"true"}, 0, "", ""},
        {"false", {"false"}, 1, "", ""},
        {"status 3 with output", {"sh", "-c", "echo x; exit 3"}, 3, "x\n", ""},
        {"standard error", {"sh", "-c", "echo out; echo err >&2"}, 0, "out\n", "err\n"},
        {"arguments stay whole",
         {"sh", "-c", "printf '[%s]' \"$@\"", "sh", "a b", "$HOME", "'\"", ""},
         0,
         "[a b][$HOME]['\"][]",
         ""},
        {"killed by a signal", {"sh", "-c", "kill -TERM $$"}, 128 + SIGTERM, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RunResult result = run_program(c.argv);
        EXPECT_FALSE(result.timed_out);
        EXPECT_EQ(result.exit_status, c.status);
        EXPECT_EQ(result.out, c.out);
        EXPECT_EQ(result.err, c.err);
    }
}

TEST(RunProgram, PassesInputToStandardInput) {
    std::string big(1 << 20, 'x');
    for (std::size_t i = 0; i < big.size(); i += 97)
        big[i] = '\n';
    for (const std::string& input : {std::string("hello\nworld"), std::string(), big}) {
        RunOptions options;
        options.input = input;
        RunResult result = run_program({"cat"}, options);
        EXPECT_EQ(result.exit_status, 0);
        EXPECT_EQ(result.out.size(), input.size());
        EXPECT_TRUE(result.out == input);
    }
}

TEST(RunProgram, InputToAProgramThatDoesNotReadIsDropped) {
    RunOptions options;
    options.input = std::string(1 << 20, 'x');
    RunResult result = run_program({"sh", "-c", "exec 0<&-; echo done"}, options);
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.out, "done\n");
}

TEST(RunProgram, DiscardedStreamsAreNotCaptured) {
    RunOptions options;
    options.out = Output::discard;
    options.err = Output::discard;
    RunResult result = run_program({"sh", "-c", "echo out; echo err >&2; exit 4"}, options);
    EXPECT_EQ(result.exit_status, 4);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
}

TEST(RunProgram, KillsAChildThatRunsOutOfTime) {
    testing::TempDir dir;
    const std::string pid_file = dir.file("pid");
    for (Output output : {Output::capture, Output::discard}) {
        RunOptions options;
        options.timeout_seconds = 0.2;
        options.out = output;
        RunResult result = run_program(
            {"sh", "-c", "echo $$ > '" + pid_file + "'; echo started; exec sleep 30"}, options);
        EXPECT_TRUE(result.timed_out);
        if (output == Output::capture) {
            EXPECT_EQ(result.out, "started\n");
        }
        int pid = std::stoi(testing::read_text(pid_file));
        EXPECT_FALSE(process_exists(pid)) << "the child was left running or unreaped";
    }
}

TEST(RunProgram, DoesNotWaitForAGrandchildThatHoldsTheOutput) {
    RunOptions options;
    options.timeout_seconds = 20;
    RunResult result = run_program({"sh", "-c", "sleep 30 & echo $!"}, options);
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_status, 0);
    ASSERT_FALSE(result.out.empty());
    ::kill(std::stoi(result.out), SIGKILL);
}

TEST(RunProgram, MissingProgramIsProgramNotFound) {
    EXPECT_THROW(run_program({"tandrel-no-such-program"}), ProgramNotFound);
    EXPECT_THROW(run_program({"/nonexistent/tandrel-no-such-program"}), ProgramNotFound);
    EXPECT_THROW(spawn_detached({"tandrel-no-such-program"}), ProgramNotFound);
    EXPECT_THROW(run_program({}), std::invalid_argument);
}

TEST(FindProgram, SearchesThePathOfTheMomentForExecutableFiles) {
    testing::TempDir dir;
    write_program(dir.file("tool"), "exit 7\n");
    testing::write_text(dir.file("plain"), "not a program");
    EnvOverride path("PATH", "/nonexistent:" + dir.path());

    EXPECT_EQ(find_program("tool"), dir.file("tool"));
    EXPECT_TRUE(find_on_path("tool"));
    EXPECT_FALSE(find_on_path("plain"));
    EXPECT_FALSE(find_on_path("sh")) << "only the current search path counts";
    EXPECT_FALSE(find_on_path(""));
    EXPECT_TRUE(find_on_path(dir.file("tool")));
    EXPECT_FALSE(find_on_path(dir.file("plain")));
    EXPECT_EQ(run_program({"tool"}).exit_status, 7);
    // A file that is there but cannot be run is a failure to start, not a missing program.
    EXPECT_THROW(run_program({"plain"}), SpawnFailed);
    EXPECT_THROW(run_program({dir.path()}), SpawnFailed);
    EXPECT_THROW(run_program({std::string("tool\0junk", 9)}), ProgramNotFound);
    EXPECT_THROW(run_program({"tool", std::string("a\0b", 3)}), SpawnFailed);
}

TEST(SpawnDetached, LeavesNoZombie) {
    testing::TempDir dir;
    const std::string pid_file = dir.file("pid");
    spawn_detached(
        {"sh", "-c",
         "echo $$ > '" + pid_file + ".tmp'; mv '" + pid_file + ".tmp' '" + pid_file + "'"},
        Output::discard);
    ASSERT_TRUE(wait_until([&] { return ::access(pid_file.c_str(), F_OK) == 0; }));
    int pid = std::stoi(testing::read_text(pid_file));
    EXPECT_TRUE(wait_until([&] { return !process_exists(pid); }))
        << "the detached child ended but was never reaped";
}

TEST(WindowsCommandLine, QuotesForTheCRuntimeParser) {
    struct Case {
        std::vector<std::string> argv;
        std::string line;
    };
    const Case cases[] = {
        {{"prog"}, "prog"},
        {{"C:\\Program Files\\T\\t.exe", "a"}, "\"C:\\Program Files\\T\\t.exe\" a"},
        {{"p", ""}, "p \"\""},
        {{"p", "a b", "c"}, "p \"a b\" c"},
        {{"p", "tab\there"}, "p \"tab\there\""},
        {{"p", "say \"hi\""}, "p \"say \\\"hi\\\"\""},
        {{"p", "back\\slash"}, "p back\\slash"},
        {{"p", "trailing\\"}, "p trailing\\"},
        {{"p", "with space\\"}, "p \"with space\\\\\""},
        {{"p", "a\\\\\"b"}, "p \"a\\\\\\\\\\\"b\""},
        {{"p", "AT&T", "x|y"}, "p AT&T x|y"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(windows_command_line(c.argv), c.line);
    }
}

// The macOS helpers by the absolute paths of the system's own copies; a test folder stands in
// for them only while its guard lives.
TEST(MacosTools, StartedFromTheSystemFolders) {
    const struct {
        MacosTool tool;
        const char* path;
        const char* in_test_folder;
    } cases[] = {
        {MacosTool::osascript, "/usr/bin/osascript", "/tmp/tools/osascript"},
        {MacosTool::launchctl, "/bin/launchctl", "/tmp/tools/launchctl"},
        {MacosTool::open, "/usr/bin/open", "/tmp/tools/open"},
        {MacosTool::pbcopy, "/usr/bin/pbcopy", "/tmp/tools/pbcopy"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(macos_tool(c.tool), c.path);
        {
            MacosToolFolderForTests folder("/tmp/tools");
            EXPECT_EQ(macos_tool(c.tool), c.in_test_folder);
        }
        EXPECT_EQ(macos_tool(c.tool), c.path);
    }
}

}  // namespace
}  // namespace tandrel::platform
