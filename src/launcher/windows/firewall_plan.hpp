// The Windows Firewall rules that let phones on the local network reach the installed programs,
// as the netsh commands that add and remove them. Portable, so that the texts are tested on
// every build; tandrel-firewall.exe (firewall_main.cpp) runs them.
//
// Adding first removes every inbound rule for the programs, such as the block rules that
// Windows makes when its own firewall prompt is cancelled (a block rule wins over an allow
// rule), then adds one allow rule named "Tandrel" per program and port: inbound, from the local
// subnet only, on networks Windows calls private or a domain. Removing takes away exactly the
// rules that adding made.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tandrel::launcher::firewall {

inline constexpr const char* RULE_NAME = "Tandrel";

// The programs that listen: the windowed program and its console twin.
inline constexpr const char* PROGRAMS[] = {"tandrel.exe", "tandrel-cli.exe"};

struct Port {
    std::string protocol;  // "UDP" or "TCP"
    int number = 0;
    bool operator==(const Port&) const = default;
};

// "UDP=8888", "TCP=8889": nothing for anything else (another protocol, a number outside
// 1..65535, more or fewer characters).
std::optional<Port> parse_port(const std::string& text);

// What the helper is asked to do: "add" or "remove", the program folder and the ports.
struct Request {
    bool add = true;
    std::string folder;  // without a trailing backslash
    std::vector<Port> ports;
};

// The helper's arguments after its name: "add" or "remove", the folder, one or more ports.
// Nothing when they are not that, when the folder is empty or not absolute ("C:\..."), or holds
// a double quote or a control character.
std::optional<Request> parse_request(const std::vector<std::string>& args);

// The netsh arguments (the command line after "netsh ") to run, in order. `clear` are run
// first when adding and may fail (there may be nothing to remove); each of `rules` must succeed.
// `undo` removes what `rules` made (after a failure while adding).
struct Commands {
    std::vector<std::string> clear;
    std::vector<std::string> rules;
    std::vector<std::string> undo;
};
Commands commands_for(const Request& request);

}  // namespace tandrel::launcher::firewall
