// The real executable's start-up, shutdown, state file and command-line behaviour.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <regex>

#include "foundation/json.hpp"
#include "support/phone_simulator.hpp"
#include "support/process_runner.hpp"
#include "support/temp_dir.hpp"

namespace tandrel::testing {
namespace {

// Launches the built executable with varying arguments and environment and judges it from outside,
// by exit status, output streams and the files it leaves. Tests of a serving process hold a child
// object, wait for log lines and usually stop it with an interrupt, while launches expected to end
// by themselves go through run_to_end. State files live in a temporary directory per test, so a
// missing or rewritten file shows how far start-up got. The pattern here describes such a file
// with a new identity and no devices.
const std::regex fresh_state_layout(
    "\\{\n  \"server_id\": \"[0-9a-f]{16}\",\n  \"authorized_devices\": \\{\\}\n\\}");

// The position of `text` in `log`, failing the test when it is missing.
std::size_t position_of(const std::string& log, const std::string& text) {
    const std::size_t at = log.find(text);
    // An ASSERT cannot be used in a function that returns a value, so the test goes on with npos,
    // the largest std::size_t, and later order checks may fail too.
    EXPECT_NE(at, std::string::npos) << "missing: " << text << "\nin:\n" << log;
    return at;
}

TEST(HeadlessRun, LogsStartUpLinesInOrderAndStopsOnCtrlC) {
    TempDir dir;
    ServerProcess server(dir.file("state.json"));
    // The log is read after the process has ended, so that it holds the shutdown line as well.
    const int status = server.interrupt_and_wait();
    const std::string log = server.process().err();

    EXPECT_EQ(status, 0);
    const std::size_t starting =
        position_of(log, "  [INFO]  tandrel: Tandrel - desktop server starting\n");
    const std::size_t host = position_of(log, "tandrel: Hostname: ");
    const std::size_t fake = position_of(
        log,
        "  [WARNING]  tandrel: FAKE INPUT MODE \u2014 XTest is NOT used; events recorded only.\n");
    const std::size_t udp =
        position_of(log, "UDP listening on 127.0.0.1:" + std::to_string(server.udp_port()) + "\n");
    const std::size_t tcp =
        position_of(log, "TCP listening on 127.0.0.1:" + std::to_string(server.tcp_port()) + "\n");
    const std::size_t identity = position_of(log, "  |  0 device(s) already paired\n");
    // The banner message begins with a line break, so the search text starts with the end of the
    // log prefix and the rule follows on the next line.
    const std::size_t banner = position_of(
        log, ": \n========================================================\n  PAIRING CODE:  ");
    const std::size_t shutdown = position_of(log, "  [INFO]  tandrel: Shutdown requested.\n");
    // Comparing neighbours is enough: if each position is below the next, the whole sequence is in
    // order.
    EXPECT_LT(starting, host);
    EXPECT_LT(host, fake);
    EXPECT_LT(fake, udp);
    EXPECT_LT(udp, tcp);
    EXPECT_LT(tcp, identity);
    EXPECT_LT(identity, banner);
    EXPECT_LT(banner, shutdown);
    EXPECT_TRUE(
        std::regex_search(log, std::regex(R"(^\d\d:\d\d:\d\d  \[INFO\]  tandrel: Tandrel)")));
    EXPECT_NE(log.find("| Platform: linux\n"), std::string::npos);
}

TEST(HeadlessRun, CreatesOwnerOnlyStateFileWithExactLayout) {
    TempDir dir;
    const std::string path = dir.file("state.json");
    {
        // The inner scope ends this server before its file is examined and before a second server
        // opens the same path.
        ServerProcess server(path);
        EXPECT_EQ(server.interrupt_and_wait(), 0);
    }
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    // The mask removes the file type bits from st_mode, leaving the permissions: read and write
    // for the owner, nothing for group or others.
    EXPECT_EQ(info.st_mode & 0777, 0600);
    const std::string text = read_text(path);
    EXPECT_TRUE(std::regex_match(text, fresh_state_layout)) << text;

    // The identity survives a restart.
    ServerProcess again(path);
    const std::string id = json::parse(text).as_object().find("server_id")->as_string();
    // The separator after the id makes the match cover the whole id, not just the beginning of a
    // longer one.
    EXPECT_NE(again.process().wait_for_err_line("server_id: ").find("server_id: " + id + "  |  "),
              std::string::npos);
}

TEST(HeadlessRun, UnpairAllForgetsDevicesAndRewritesTheFile) {
    TempDir dir;
    const std::string path = dir.file("state.json");
    // Device b has no paired_at and still counts towards the two forgotten. The id is not 16 hex
    // digits like a generated one, yet it must be kept as it stands.
    write_text(path,
               "{\"server_id\": \"keepme\", \"authorized_devices\": {"
               "\"a\": {\"name\": \"A\", \"paired_at\": \"x\"}, \"b\": {\"name\": \"B\"}}}");
    ServerProcess server(path, {"--unpair-all"});
    // There is no wait here, so the check depends on the ServerProcess constructor returning after
    // these lines have been logged.
    EXPECT_NE(server.process().err().find("  [WARNING]  tandrel: unpair-all: forgot 2 device(s)\n"),
              std::string::npos);
    EXPECT_NE(server.process().err().find("server_id: keepme  |  0 device(s) already paired"),
              std::string::npos);
    EXPECT_EQ(read_text(path), "{\n  \"server_id\": \"keepme\",\n  \"authorized_devices\": {}\n}");
    EXPECT_EQ(server.interrupt_and_wait(), 0);
}

TEST(HeadlessRun, UnpairAllWithNoDevicesStillWritesTheFile) {
    TempDir dir;
    const std::string path = dir.file("state.json");
    // An object without a server_id gets a generated one, which is why the rewritten file must
    // match the layout of a fresh state.
    write_text(path, "{}");
    ServerProcess server(path, {"--unpair-all"});
    EXPECT_NE(server.process().err().find("unpair-all: forgot 0 device(s)"), std::string::npos);
    EXPECT_TRUE(std::regex_match(read_text(path), fresh_state_layout));
}

TEST(HeadlessRun, UsageErrorsExitWithStatusTwoBeforeTouchingState) {
    TempDir dir;
    const std::string path = dir.file("state.json");
    // In order: an unknown option, a port that is no number, an option without its value, a
    // shortened option and a stray word. `--u` begins both --udp-port and --unpair-all and is
    // refused, not completed.
    const std::vector<std::vector<std::string>> cases = {
        {"--bogus"}, {"--udp-port", "abc"}, {"--tcp-port"}, {"--u", "5"}, {"positional"}};
    for (const auto& args : cases) {
        // The valid arguments come first, so the added ones cause the failure. Passing a state
        // path lets the check after the loop show that parsing fails before the state is touched.
        std::vector<std::string> full{"--fake-input", "--state-file", path};
        full.insert(full.end(), args.begin(), args.end());
        const Finished run = run_to_end(tandrel_executable(), full);
        EXPECT_EQ(run.status, 2) << args[0];
        EXPECT_EQ(run.out, "") << args[0];
        EXPECT_NE(run.err.find("usage: "), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("error: "), std::string::npos) << run.err;
    }
    // One check after the loop is enough, since a file created by an earlier run would still be
    // there.
    EXPECT_FALSE(std::ifstream(path).good());
}

TEST(HeadlessRun, HelpPrintsDescriptionAndExitsZero) {
    const Finished run = run_to_end(tandrel_executable(), {"--help"});
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.out.find("Tandrel desktop server"), std::string::npos);
    EXPECT_NE(run.out.find("--allow-any-ip"), std::string::npos);
    EXPECT_EQ(run.err, "");
}

TEST(HeadlessRun, TakenControlPortLogsBothLinesAndExitsOne) {
    TempDir dir;
    // This server must stay alive during the second launch, because it holds the port. The second
    // launch asks for UDP port 0, so the collision is on TCP alone.
    ServerProcess first(dir.file("first.json"));
    const std::string taken = std::to_string(first.tcp_port());
    const Finished run = run_to_end(tandrel_executable(),
                                    {"--fake-input", "--host", "127.0.0.1", "--udp-port", "0",
                                     "--tcp-port", taken, "--state-file", dir.file("second.json")});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("  [ERROR]  tandrel: Cannot bind TCP port " + taken + ": "),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("  [ERROR]  tandrel: Port " + taken +
                           " is already in use. Another Tandrel server is probably already running "
                           "\u2014 stop it first, or start this one on different ports with "
                           "--udp-port / --tcp-port.\n"),
              std::string::npos)
        << run.err;
    // The state file was created before binding.
    EXPECT_TRUE(std::ifstream(dir.file("second.json")).good());
}

TEST(HeadlessRun, PortOutsideTheRangeFailsAtBindWithOneLine) {
    TempDir dir;
    // 70000 is above 65535, the highest port, but it is still a number: parsing accepts it and the
    // failure comes at bind, with status 1 and not the usage status 2.
    const Finished run =
        run_to_end(tandrel_executable(), {"--fake-input", "--udp-port", "70000", "--tcp-port", "0",
                                          "--state-file", dir.file("s.json")});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("Cannot bind UDP port 70000: "), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("is already in use"), std::string::npos);
}

TEST(HeadlessRun, FakeInputVariableSelectsTheRecordingBackendOnlyForOne) {
    TempDir dir;
    {
        ChildProcess child(tandrel_executable(),
                           {"--headless", "--udp-port", "0", "--tcp-port", "0", "--host",
                            "127.0.0.1", "--state-file", dir.file("a.json")},
                           ChildEnv{{{"TANDREL_FAKE_INPUT", "1"}}, {"DISPLAY"}});
        EXPECT_NE(child.wait_for_err_line("FAKE INPUT MODE").find("events recorded only."),
                  std::string::npos);
        child.signal(SIGINT);
        EXPECT_EQ(child.wait_exit(10), 0);
    }
    // These runs pass no --fake-input, and values other than "1" do not stand in for it. They end
    // before the state file is created, whereas the taken-port run above ends after that step.
    for (const char* value : {"true", "yes", "0"}) {
        const Finished run =
            run_to_end(tandrel_executable(),
                       {"--udp-port", "0", "--tcp-port", "0", "--state-file", dir.file("b.json")},
                       ChildEnv{{{"TANDREL_FAKE_INPUT", value}}, {"DISPLAY"}});
        EXPECT_EQ(run.status, 1) << value;
        EXPECT_NE(run.err.find("ERROR: "), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("--fake-input"), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find("listening"), std::string::npos) << run.err;
        EXPECT_FALSE(std::ifstream(dir.file("b.json")).good()) << "state touched for " << value;
    }
}

TEST(HeadlessRun, InstallAutostartPrintsOneLineAndServesNothing) {
    TempDir dir;
    const std::string bin = dir.file("bin");
    std::filesystem::create_directories(bin);
    write_text(bin + "/systemctl", "#!/bin/sh\necho \"$@\" >> " + dir.file("systemctl.log") + "\n");
    // Without the execute permission the script could not be run as a command.
    std::filesystem::permissions(bin + "/systemctl", std::filesystem::perms::owner_all);
    const ChildEnv env{{{"HOME", dir.path()}, {"PATH", bin + ":/usr/bin:/bin"}},
                       {"XDG_CONFIG_HOME"}};

    const Finished run = run_to_end(
        tandrel_executable(),
        {"--install-autostart", "--uninstall-autostart", "--state-file", dir.file("state.json")},
        env);
    EXPECT_EQ(run.status, 0) << run.err;
    // rfind with start position 0 can match only at the very beginning, so this is a prefix test.
    EXPECT_EQ(run.out.rfind("OK: ", 0), 0u) << run.out;
    EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 1) << run.out;
    EXPECT_EQ(run.out.find("listening"), std::string::npos);
    EXPECT_EQ(run.err.find("listening"), std::string::npos);
    EXPECT_FALSE(std::ifstream(dir.file("state.json")).good()) << "no state file is created";
    EXPECT_TRUE(std::filesystem::exists(dir.file(".config/systemd/user/tandrel.service")))
        << "both flags given: install wins";
    EXPECT_NE(read_text(dir.file("systemctl.log")).find("--user daemon-reload"), std::string::npos);
}

TEST(HeadlessRun, VerboseRunLogsAStatsLineEveryTenSeconds) {
    TempDir dir;
    ServerProcess server(dir.file("state.json"), {"--verbose"});
    // The limit of 15 seconds leaves slack beyond the ten-second interval. No phone connects in
    // the meantime, so the counters in the line are zero.
    const std::string line = server.process().wait_for_err_line("tandrel: stats ", 15.0);
    EXPECT_NE(
        line.find("stats {'udp_in/s': 0.0, 'cursor/s': 0.0, 'tcp_cmd/s': 0.0, 'tcp_active': 0, "
                  "'malformed_udp': 0, 'malformed_tcp': 0, 'last_error': None}"),
        std::string::npos)
        << line;
    EXPECT_EQ(server.interrupt_and_wait(), 0);
}

}  // namespace
}  // namespace tandrel::testing
