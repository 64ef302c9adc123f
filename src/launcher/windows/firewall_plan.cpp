#include "launcher/windows/firewall_plan.hpp"

#include <cctype>

namespace tandrel::launcher::firewall {
namespace {

std::string program_path(const std::string& folder, const char* program) {
    return folder + "\\" + program;
}

std::string port_filter(const std::string& program, const Port& port) {
    return " dir=in program=\"" + program + "\" protocol=" + port.protocol +
           " localport=" + std::to_string(port.number);
}

std::vector<std::string> removals(const Request& request) {
    std::vector<std::string> out;
    for (const char* program : PROGRAMS) {
        for (const Port& port : request.ports) {
            out.push_back("advfirewall firewall delete rule name=\"" + std::string(RULE_NAME) +
                          "\"" + port_filter(program_path(request.folder, program), port));
        }
    }
    return out;
}

}  // namespace

std::optional<Port> parse_port(const std::string& text) {
    if (text.size() < 5 || text.size() > 9 || text[3] != '=') return std::nullopt;
    const std::string protocol = text.substr(0, 3);
    if (protocol != "UDP" && protocol != "TCP") return std::nullopt;
    int number = 0;
    for (std::size_t i = 4; i < text.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) return std::nullopt;
        number = number * 10 + (text[i] - '0');
    }
    if (text[4] == '0' || number < 1 || number > 65535) return std::nullopt;
    return Port{protocol, number};
}

std::optional<Request> parse_request(const std::vector<std::string>& args) {
    if (args.size() < 3 || (args[0] != "add" && args[0] != "remove")) return std::nullopt;
    Request request;
    request.add = args[0] == "add";
    request.folder = args[1];
    while (request.folder.size() > 3 && request.folder.back() == '\\')
        request.folder.pop_back();
    const std::string& folder = request.folder;
    const bool absolute = folder.size() >= 3 &&
                          std::isalpha(static_cast<unsigned char>(folder[0])) && folder[1] == ':' &&
                          folder[2] == '\\';
    if (!absolute || folder.back() == '\\') return std::nullopt;
    for (const char c : folder) {
        if (c == '"' || (static_cast<unsigned char>(c) < 0x20)) return std::nullopt;
    }
    for (std::size_t i = 2; i < args.size(); ++i) {
        const auto port = parse_port(args[i]);
        if (!port) return std::nullopt;
        request.ports.push_back(*port);
    }
    return request;
}

Commands commands_for(const Request& request) {
    Commands commands;
    if (!request.add) {
        commands.rules = removals(request);
        return commands;
    }
    for (const char* program : PROGRAMS) {
        commands.clear.push_back("advfirewall firewall delete rule name=all dir=in program=\"" +
                                 program_path(request.folder, program) + "\"");
        for (const Port& port : request.ports) {
            commands.rules.push_back("advfirewall firewall add rule name=\"" +
                                     std::string(RULE_NAME) + "\" action=allow" +
                                     port_filter(program_path(request.folder, program), port) +
                                     " profile=private,domain remoteip=localsubnet enable=yes");
        }
    }
    commands.undo = removals(request);
    return commands;
}

}  // namespace tandrel::launcher::firewall
