#include "server/headless_run.hpp"

#include <iostream>

#include "platform/system.hpp"

namespace tandrel::server {

int run_autostart_action(const Options& options, const OptionalComponents& components) {
    log::configure(log::Level::info, log::Format::bare);
    const auto& action =
        options.install_autostart ? components.install_autostart : components.uninstall_autostart;
    if (!action) {
        std::cerr << "autostart module not bundled: " << components.autostart_missing_reason
                  << "\n";
        return 1;
    }
    const auto [ok, message] = action();
    std::cout << (ok ? "OK: " : "ERROR: ") << message << "\n" << std::flush;
    return ok ? 0 : 1;
}

void show_running_copy(Server& server, const OptionalComponents& components) {
    const std::vector<std::string> addresses = Server::local_ipv4_addresses();
    log::server_log().info("Tandrel is already running: another start asked for it. ",
                           "pairing code ", server.pairing_code(), ", address ",
                           addresses.empty() ? std::string("(no LAN address)") : addresses.front(),
                           ":", server.tcp_port());
    if (components.show_pairing_code) components.show_pairing_code(server.pairing_code(), {}, {});
}

int serve_until_interrupt(Session& session, const OptionalComponents& components) {
    session.on_show_request(
        [&server = session.server(), &components] { show_running_copy(server, components); });
    while (!platform::wait_for_interrupt(3600.0)) {
    }
    log::server_log().info("Shutdown requested.");
    session.stop();
    return 0;
}

int run_headless(const Options& options, const OptionalComponents& components) {
    configure_logging(options);
    int status = 0;
    const auto session = Session::start(options, components, headless_style(), status);
    if (!session) return status;
    return serve_until_interrupt(*session, components);
}

}  // namespace tandrel::server
