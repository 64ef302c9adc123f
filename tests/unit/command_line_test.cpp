#include "server/command_line.hpp"

#include <gtest/gtest.h>

#include "support/text.hpp"

#include <climits>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/system.hpp"

namespace tandrel::server {
namespace {

using Args = std::vector<std::string>;

std::string describe(const Args& args) {
    std::string joined;
    for (const auto& arg : args) {
        joined += "[" + arg + "]";
    }
    return "args: " + joined;
}

using testing::normalized;

TEST(CommandLine, DefaultsWithoutArguments) {
    const auto result = parse_command_line({});
    ASSERT_FALSE(result.exit_now) << result.err;
    const Options& options = result.options;
    EXPECT_EQ(options.udp_port, 8888);
    EXPECT_EQ(options.tcp_port, 8889);
    EXPECT_EQ(options.host, "0.0.0.0");
    EXPECT_EQ(options.web_port, 8890);
    EXPECT_FALSE(options.no_web);
    EXPECT_EQ(options.state_file, default_state_file());
    for (bool flag : {options.verbose, options.fake_input, options.unpair_all, options.allow_any_ip,
                      options.no_popup, options.headless, options.install_autostart,
                      options.uninstall_autostart}) {
        EXPECT_FALSE(flag);
    }
}

TEST(CommandLine, DefaultStateFileLivesBesideTheProgram) {
    const std::filesystem::path path(default_state_file());
    EXPECT_EQ(path.filename(), "server_state.json");
    EXPECT_EQ(path.parent_path().lexically_normal(),
              std::filesystem::path(platform::executable_dir()).lexically_normal());
}

struct FlagCase {
    Args args;
    std::function<void(Options&)> expect;
};

TEST(CommandLine, EveryFlagAndItsAbbreviations) {
    const FlagCase cases[] = {
        {{"--udp-port", "5"}, [](Options& o) { o.udp_port = 5; }},
        {{"--udp-port=5"}, [](Options& o) { o.udp_port = 5; }},
        {{"--udp", "5"}, [](Options& o) { o.udp_port = 5; }},
        {{"--tcp-port", "7"}, [](Options& o) { o.tcp_port = 7; }},
        {{"--tcp=7"}, [](Options& o) { o.tcp_port = 7; }},
        {{"--host", "127.0.0.1"}, [](Options& o) { o.host = "127.0.0.1"; }},
        {{"--ho", "::1"}, [](Options& o) { o.host = "::1"; }},
        {{"-v"}, [](Options& o) { o.verbose = true; }},
        {{"--verbose"}, [](Options& o) { o.verbose = true; }},
        {{"--verb"}, [](Options& o) { o.verbose = true; }},
        {{"--fake-input"}, [](Options& o) { o.fake_input = true; }},
        {{"--fake"}, [](Options& o) { o.fake_input = true; }},
        {{"--state-file", "/some/where/s.json"},
         [](Options& o) { o.state_file = "/some/where/s.json"; }},
        {{"--state-file=/some/where/s.json"},
         [](Options& o) { o.state_file = "/some/where/s.json"; }},
        {{"--state", "/some/where/s.json"},
         [](Options& o) { o.state_file = "/some/where/s.json"; }},
        {{"--st=/some/where/s.json"}, [](Options& o) { o.state_file = "/some/where/s.json"; }},
        {{"--state-file="}, [](Options& o) { o.state_file = ""; }},
        {{"--state-file", ""}, [](Options& o) { o.state_file = ""; }},
        {{"--unpair-all"}, [](Options& o) { o.unpair_all = true; }},
        {{"--unp"}, [](Options& o) { o.unpair_all = true; }},
        {{"--allow-any-ip"}, [](Options& o) { o.allow_any_ip = true; }},
        {{"--al"}, [](Options& o) { o.allow_any_ip = true; }},
        {{"--no-popup"}, [](Options& o) { o.no_popup = true; }},
        {{"--no-p"}, [](Options& o) { o.no_popup = true; }},
        {{"--web-port", "0"}, [](Options& o) { o.web_port = 0; }},
        {{"--web=9000"}, [](Options& o) { o.web_port = 9000; }},
        {{"--no-web"}, [](Options& o) { o.no_web = true; }},
        {{"--no-w"}, [](Options& o) { o.no_web = true; }},
        {{"--headless"}, [](Options& o) { o.headless = true; }},
        {{"--hea"}, [](Options& o) { o.headless = true; }},
        {{"--install-autostart"}, [](Options& o) { o.install_autostart = true; }},
        {{"--ins"}, [](Options& o) { o.install_autostart = true; }},
        {{"--uninstall-autostart"}, [](Options& o) { o.uninstall_autostart = true; }},
        {{"--uni"}, [](Options& o) { o.uninstall_autostart = true; }},
        {{"--install-autostart", "--uninstall-autostart"},
         [](Options& o) { o.install_autostart = o.uninstall_autostart = true; }},
        // Repeated flags: the last value wins.
        {{"--udp-port", "1", "--udp-port", "2"}, [](Options& o) { o.udp_port = 2; }},
        {{"--state-file", "/a", "--st=/b"}, [](Options& o) { o.state_file = "/b"; }},
        {{"-v", "--verbose"}, [](Options& o) { o.verbose = true; }},
        // Ports are any integer here; binding rejects what is out of range.
        {{"--udp-port", "99999"}, [](Options& o) { o.udp_port = 99999; }},
        {{"--udp-port", "-5"}, [](Options& o) { o.udp_port = -5; }},
        {{"--udp-port", "-1"}, [](Options& o) { o.udp_port = -1; }},
        {{"--tcp-port", "0"}, [](Options& o) { o.tcp_port = 0; }},
        {{"--tcp-port", " 8_890 "}, [](Options& o) { o.tcp_port = 8890; }},
        {{"--udp-port", "123456789012345678901234567890"},
         [](Options& o) { o.udp_port = LLONG_MAX; }},
        {{"--tcp-port=-123456789012345678901234567890"},
         [](Options& o) { o.tcp_port = LLONG_MIN; }},
        {{"--udp", "0", "--tcp", "0", "--host", "127.0.0.1", "-v", "--fake", "--no-p", "--al"},
         [](Options& o) {
             o.udp_port = o.tcp_port = 0;
             o.host = "127.0.0.1";
             o.verbose = o.fake_input = o.no_popup = o.allow_any_ip = true;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(describe(c.args));
        const auto result = parse_command_line(c.args);
        ASSERT_FALSE(result.exit_now) << result.err;
        Options expected;
        c.expect(expected);
        EXPECT_TRUE(result.options == expected);
        EXPECT_TRUE(result.out.empty());
        EXPECT_TRUE(result.err.empty());
    }
}

TEST(CommandLine, EqualsFormAndSeparateValueAreTheSame) {
    const auto joined = parse_command_line({"--state-file=/x/y z.json"});
    const auto separate = parse_command_line({"--state-file", "/x/y z.json"});
    ASSERT_FALSE(joined.exit_now);
    ASSERT_FALSE(separate.exit_now);
    EXPECT_EQ(joined.options.state_file, "/x/y z.json");
    EXPECT_TRUE(joined.options == separate.options);
}

struct ErrorCase {
    Args args;
    std::string message;
};

TEST(CommandLine, UsageErrorsExitWithStatus2) {
    const ErrorCase cases[] = {
        {{"--u"},
         "ambiguous option: --u could match --udp-port, --unpair-all, "
         "--uninstall-autostart"},
        {{"--h"}, "ambiguous option: --h could match --help, --host, --headless"},
        {{"--un"}, "ambiguous option: --un could match --unpair-all, --uninstall-autostart"},
        {{"--no"}, "ambiguous option: --no could match --no-web, --no-popup"},
        {{"--udp-port", "abc"}, "argument --udp-port: invalid int value: 'abc'"},
        {{"--tcp-port="}, "argument --tcp-port: invalid int value: ''"},
        {{"--tcp-port"}, "argument --tcp-port: expected one argument"},
        {{"--state-file"}, "argument --state-file: expected one argument"},
        {{"--host", "--verbose"}, "argument --host: expected one argument"},
        {{"--bogus"}, "unrecognized arguments: --bogus"},
        {{"extra"}, "unrecognized arguments: extra"},
        {{"--verbose", "one", "two"}, "unrecognized arguments: one two"},
        {{"--fake-input=1"}, "argument --fake-input: ignored explicit argument '1'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(describe(c.args));
        const auto result = parse_command_line(c.args);
        ASSERT_TRUE(result.exit_now);
        EXPECT_EQ(result.exit_status, 2);
        EXPECT_TRUE(result.out.empty());
        EXPECT_EQ(result.err.rfind("usage: tandrel [-h] [--udp-port UDP_PORT]", 0), 0u)
            << result.err;
        const std::string tail = "\ntandrel: error: " + c.message + "\n";
        ASSERT_GE(result.err.size(), tail.size());
        EXPECT_EQ(result.err.substr(result.err.size() - tail.size()), tail) << result.err;
    }
}

TEST(CommandLine, HelpListsEveryFlagWithItsTextAndExits0) {
    const std::string help_texts[] = {
        "show this help message and exit",
        "Debug-level logs + periodic stats snapshot",
        "Don't move the real cursor — record events only (used by the integration test suite).",
        "Path to the persisted server-state JSON (default: " + default_state_file() + ")",
        "Forget every paired device before starting (useful when you've lost or replaced a "
        "phone).",
        "Skip the private-IP guard. Only use this when you understand the LAN you're on.",
        "Don't show the native 'a phone wants to pair' code popup. The code still prints to the "
        "console and (in tray mode) shows in the menu.",
        "Disable the tray icon even if the GUI deps are available (server is always headless; "
        "this flag is honoured by the tray wrapper).",
        "Register this server to run at login and exit. (Writes a LaunchAgent on macOS, a "
        "systemd --user unit on Linux, an HKCU\\…\\Run value on Windows.)",
        "Remove a previously installed autostart entry and exit.",
        "TCP port of the browser page, for phones without the app (0: the system chooses)",
        "Don't serve the browser page.",
    };
    const char* flags[] = {"--udp-port UDP_PORT", "--tcp-port TCP_PORT",
                           "--host HOST",         "-v, --verbose",
                           "--fake-input",        "--state-file STATE_FILE",
                           "--unpair-all",        "--allow-any-ip",
                           "--no-popup",          "--headless",
                           "--install-autostart", "--uninstall-autostart",
                           "--web-port WEB_PORT", "--no-web"};
    for (const Args& args : {Args{"-h"}, Args{"--help"}, Args{"--udp", "1", "--help", "x"}}) {
        SCOPED_TRACE(describe(args));
        const auto result = parse_command_line(args);
        ASSERT_TRUE(result.exit_now);
        EXPECT_EQ(result.exit_status, 0);
        EXPECT_TRUE(result.err.empty());
        const std::string help = normalized(result.out);
        EXPECT_EQ(help.rfind("usage: tandrel [-h]", 0), 0u) << result.out;
        EXPECT_NE(help.find(" Tandrel desktop server "), std::string::npos) << result.out;
        for (const auto& text : help_texts) {
            EXPECT_NE(help.find(normalized(text)), std::string::npos) << text;
        }
        for (const char* flag : flags) {
            EXPECT_NE(help.find(flag), std::string::npos) << flag;
        }
    }
}

TEST(CommandLine, ProgramNameAppearsInUsageAndErrors) {
    const auto help = parse_command_line({"-h"}, "tandrel-tray");
    EXPECT_EQ(help.out.rfind("usage: tandrel-tray [-h]", 0), 0u);
    const auto error = parse_command_line({"--nope"}, "tandrel-tray");
    EXPECT_NE(error.err.find("\ntandrel-tray: error: unrecognized arguments: --nope\n"),
              std::string::npos)
        << error.err;
}

}  // namespace
}  // namespace tandrel::server
