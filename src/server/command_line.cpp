#include "server/command_line.hpp"

#include <filesystem>

#include "platform/system.hpp"
#include "protocol/wire.hpp"

namespace tandrel::server {

namespace {

Options options_from(const args::Values& values) {
    Options options;
    options.udp_port = values.integer("udp_port");
    options.tcp_port = values.integer("tcp_port");
    options.host = values.text("host");
    options.web_port = values.integer("web_port");
    options.no_web = values.flag("no_web");
    options.verbose = values.flag("verbose");
    options.fake_input = values.flag("fake_input");
    options.state_file = values.text("state_file");
    options.unpair_all = values.flag("unpair_all");
    options.allow_any_ip = values.flag("allow_any_ip");
    options.no_popup = values.flag("no_popup");
    options.headless = values.flag("headless");
    options.install_autostart = values.flag("install_autostart");
    options.uninstall_autostart = values.flag("uninstall_autostart");
    return options;
}

}  // namespace

std::string default_state_file() {
    return (std::filesystem::path(platform::executable_dir()) / "server_state.json").string();
}

args::ArgumentParser build_parser(const std::string& prog) {
    args::ArgumentParser parser(prog, "Tandrel desktop server");
    parser.add_int({"--udp-port"}, protocol::UDP_PORT);
    parser.add_int({"--tcp-port"}, protocol::TCP_PORT);
    parser.add_text({"--host"}, BIND_HOST);
    parser.add_int({"--web-port"}, protocol::WEB_PORT,
                   "TCP port of the browser page, for phones without the app (0: the system "
                   "chooses)");
    parser.add_switch({"--no-web"}, "Don't serve the browser page.");
    parser.add_switch({"-v", "--verbose"}, "Debug-level logs + periodic stats snapshot");
    parser.add_switch({"--fake-input"},
                      "Don't move the real cursor — record events only (used by the integration "
                      "test suite).");
    const std::string state_file = default_state_file();
    parser.add_text({"--state-file"}, state_file,
                    "Path to the persisted server-state JSON (default: " + state_file + ")");
    parser.add_switch({"--unpair-all"},
                      "Forget every paired device before starting (useful when you've lost or "
                      "replaced a phone).");
    parser.add_switch({"--allow-any-ip"},
                      "Skip the private-IP guard. Only use this when you understand the LAN "
                      "you're on.");
    parser.add_switch({"--no-popup"},
                      "Don't show the native 'a phone wants to pair' code popup. The code still "
                      "prints to the console and (in tray mode) shows in the menu.");
    parser.add_switch({"--headless"},
                      "Disable the tray icon even if the GUI deps are available (server is "
                      "always headless; this flag is honoured by the tray wrapper).");
    parser.add_switch({"--install-autostart"},
                      "Register this server to run at login and exit. (Writes a LaunchAgent on "
                      "macOS, a systemd --user unit on Linux, an HKCU\\…\\Run value on "
                      "Windows.)");
    parser.add_switch({"--uninstall-autostart"},
                      "Remove a previously installed autostart entry and exit.");
    return parser;
}

ParseResult parse_command_line(const std::vector<std::string>& args, const std::string& prog) {
    auto outcome = build_parser(prog).parse(args);
    ParseResult result;
    if (outcome.exit_status) {
        result.exit_now = true;
        result.exit_status = *outcome.exit_status;
        result.out = std::move(outcome.out);
        result.err = std::move(outcome.err);
        return result;
    }
    result.options = options_from(outcome.values);
    return result;
}

}  // namespace tandrel::server
