// The command line: any arguments (the input split at NUL bytes, which no argument can hold)
// give options, help or a usage error, never a crash and never an exit. Options that parsed
// read back equal from their canonical "--name=value" form.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "server/command_line.hpp"

namespace {

using namespace tandrel;

std::vector<std::string> split_at_nul(std::string_view bytes) {
    std::vector<std::string> args;
    while (true) {
        const std::size_t end = bytes.find('\0');
        args.emplace_back(bytes.substr(0, end));
        if (end == std::string_view::npos) return args;
        bytes.remove_prefix(end + 1);
    }
}

std::vector<std::string> canonical_args(const server::Options& options) {
    std::vector<std::string> args{
        "--udp-port=" + std::to_string(options.udp_port),
        "--tcp-port=" + std::to_string(options.tcp_port),
        "--web-port=" + std::to_string(options.web_port),
        "--host=" + options.host,
        "--state-file=" + options.state_file,
    };
    const std::pair<bool, const char*> switches[] = {
        {options.no_web, "--no-web"},
        {options.verbose, "--verbose"},
        {options.fake_input, "--fake-input"},
        {options.unpair_all, "--unpair-all"},
        {options.allow_any_ip, "--allow-any-ip"},
        {options.no_popup, "--no-popup"},
        {options.headless, "--headless"},
        {options.install_autostart, "--install-autostart"},
        {options.uninstall_autostart, "--uninstall-autostart"},
    };
    for (const auto& [on, name] : switches) {
        if (on) args.emplace_back(name);
    }
    return args;
}

void check(const server::ParseResult& result) {
    if (!result.exit_now) {
        if (result.exit_status != 0 || !result.out.empty() || !result.err.empty()) std::abort();
        return;
    }
    if (result.exit_status == 0) {
        // Help.
        if (result.out.rfind("usage: tandrel", 0) != 0 || !result.err.empty()) std::abort();
    } else if (result.exit_status == 2) {
        // A usage error: the usage line, then the program's name and the fault.
        if (result.err.rfind("usage: tandrel", 0) != 0 ||
            result.err.find("\ntandrel: error: ") == std::string::npos || !result.out.empty()) {
            std::abort();
        }
    } else {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::vector<std::string> args =
        size == 0 ? std::vector<std::string>{} : split_at_nul(bytes);
    const server::ParseResult result = server::parse_command_line(args);
    check(result);
    if (result.exit_now) return 0;

    const server::ParseResult again = server::parse_command_line(canonical_args(result.options));
    if (again.exit_now || !(again.options == result.options)) std::abort();
    return 0;
}
