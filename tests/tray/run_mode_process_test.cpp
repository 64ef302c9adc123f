// The tray front's fall-backs in a separate process, stopped with Ctrl-C as a user would:
// the icon that cannot be created, the facility that is missing, --headless and the autostart
// actions handed over to the headless run.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "support/process_runner.hpp"
#include "support/temp_dir.hpp"
#include "support/text.hpp"

namespace tandrel::testing {
namespace {

#ifdef TANDREL_TRAY_HOST
const char* const HOST = TANDREL_TRAY_HOST;
#else
const char* const HOST = "";
#endif

const std::regex LOG_LINE(R"(^\d\d:\d\d:\d\d  \[[A-Z]+\]  [a-z-]+: .*)");

std::vector<std::string> server_args(const std::string& mode, const std::string& state_file,
                                     const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args = {mode, "--fake-input", "--host", "127.0.0.1",    "--udp-port",
                                     "0",  "--tcp-port",   "0",      "--state-file", state_file};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
}

const ChildEnv NO_DESKTOP = {{}, {"DISPLAY", "WAYLAND_DISPLAY", "TANDREL_FAKE_INPUT"}};

TEST(TrayFallback, IconThatCannotBeCreatedLeavesTheServerToTheHeadlessWaitUntilCtrlC) {
    TempDir dir;
    ChildProcess child(HOST, server_args("refusing", dir.file("state.json")), NO_DESKTOP);
    const std::string warning = child.wait_for_err_line(
        "tray unavailable (no display to show it on) \u2014 running headless; pairing code is "
        "printed in this console");
    EXPECT_NE(warning.find("[WARNING]  tandrel-tray: "), std::string::npos) << warning;
    const std::string before = child.err();
    // After the server's start-up lines.
    EXPECT_LT(before.find("PAIRING CODE:"), before.find("tray unavailable"));
    EXPECT_TRUE(std::filesystem::exists(dir.file("state.json")));
    child.signal(SIGINT);
    EXPECT_EQ(child.wait_exit(10.0), std::optional<int>(0));
    child.wait_output_closed(5.0);
    // Then as the headless front: the shutdown line after the warning, and nothing else.
    const std::vector<std::string> lines = lines_of(child.err());
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], warning) << child.err();
    EXPECT_TRUE(std::regex_match(lines.back(), LOG_LINE)) << lines.back();
    EXPECT_NE(lines.back().find("]  tandrel: Shutdown requested."), std::string::npos)
        << child.err();
}

TEST(TrayFallback, MissingFacilityHandsOverToTheHeadlessRun) {
    struct Case {
        std::string mode;
        std::string reason;
    };
    for (const Case& c : std::vector<Case>{{"incomplete", "no status bar"},
                                           {"none", "no tray-icon facility in this build"}}) {
        SCOPED_TRACE(c.mode);
        TempDir dir;
        ChildProcess child(HOST, server_args(c.mode, dir.file("state.json")), NO_DESKTOP);
        const std::string warning = child.wait_for_err_line("tray deps missing");
        EXPECT_NE(warning.find("[WARNING]  tandrel-tray: tray deps missing (" + c.reason +
                               "); falling back to headless. Install with: "),
                  std::string::npos)
            << warning;
        child.wait_for_err_line("PAIRING CODE:");
        child.signal(SIGINT);
        EXPECT_EQ(child.wait_exit(10.0), std::optional<int>(0));
        child.wait_output_closed(5.0);
        const std::string err = child.err();
        // The headless run, in the timestamped format set up first.
        EXPECT_LT(err.find("tray deps missing"), err.find("Tandrel - desktop server starting"));
        EXPECT_NE(err.find("]  tandrel: Shutdown requested."), std::string::npos) << err;
        EXPECT_EQ(err.find("tray exiting"), std::string::npos);
    }
}

TEST(TrayFallback, HeadlessFlagHandsOverWithoutAWarning) {
    TempDir dir;
    ChildProcess child(HOST, server_args("refusing", dir.file("state.json"), {"--headless"}),
                       NO_DESKTOP);
    const std::string start = child.wait_for_err_line("Tandrel - desktop server starting");
    EXPECT_TRUE(std::regex_match(start, LOG_LINE)) << start;
    EXPECT_TRUE(std::regex_match(child.wait_for_err_line("Hostname: "), LOG_LINE));
    child.wait_for_err_line("PAIRING CODE:");
    child.signal(SIGINT);
    EXPECT_EQ(child.wait_exit(10.0), std::optional<int>(0));
    child.wait_output_closed(5.0);
    EXPECT_EQ(child.err().find("tray "), std::string::npos) << child.err();
}

TEST(TrayFallback, AutostartActionsAreTheHeadlessRunsAndEndTheProgram) {
    struct Case {
        std::string flag;
        int status;
        std::string out;
    };
    for (const Case& c : std::vector<Case>{
             {"--install-autostart", 0, "OK: registered at login\n"},
             {"--uninstall-autostart", 1, "ERROR: uninstall failed: nothing to remove\n"}}) {
        SCOPED_TRACE(c.flag);
        TempDir dir;
        const Finished done =
            run_to_end(HOST, server_args("refusing", dir.file("state.json"), {c.flag}), NO_DESKTOP);
        EXPECT_EQ(done.status, c.status);
        EXPECT_EQ(done.out, c.out);
        EXPECT_EQ(done.err, "");
        // No server: no state file.
        EXPECT_FALSE(std::filesystem::exists(dir.file("state.json")));
    }
}

}  // namespace
}  // namespace tandrel::testing
