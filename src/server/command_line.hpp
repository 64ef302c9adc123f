// The flags shared by both run modes, and their parser.
#pragma once

#include <string>
#include <vector>

#include "foundation/arg_parser.hpp"
#include "protocol/wire.hpp"

namespace tandrel::server {

inline constexpr const char* BIND_HOST = "0.0.0.0";

// server_state.json in the folder that holds the program's own files.
std::string default_state_file();

struct Options {
    // Ports are any integer here; the range is checked when binding. Values too large for
    // 64 bits are held as a value outside 0..65535 so that binding fails.
    long long udp_port = protocol::UDP_PORT;
    long long tcp_port = protocol::TCP_PORT;
    std::string host = BIND_HOST;
    long long web_port = protocol::WEB_PORT;
    bool no_web = false;
    bool verbose = false;
    bool fake_input = false;
    std::string state_file = default_state_file();
    bool unpair_all = false;
    bool allow_any_ip = false;
    bool no_popup = false;
    bool headless = false;
    bool install_autostart = false;
    bool uninstall_autostart = false;

    bool operator==(const Options&) const = default;
};

// What parsing decided. When `exit_now` is set the program prints `out` to standard
// output and `err` to standard error and ends with that status (help: 0, usage error: 2).
struct ParseResult {
    Options options;
    bool exit_now = false;
    int exit_status = 0;
    std::string out;
    std::string err;
};

// A new parser for the flags above, described as "Tandrel desktop server". Both run modes
// parse with it, so they accept exactly the same flags. `prog` names the program in the
// usage line.
args::ArgumentParser build_parser(const std::string& prog = "tandrel");

// Parses `args` (without the program name) with build_parser().
ParseResult parse_command_line(const std::vector<std::string>& args,
                               const std::string& prog = "tandrel");

}  // namespace tandrel::server
