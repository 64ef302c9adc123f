#include "server/headless_run.hpp"

#include <iostream>
#include <thread>

#include "foundation/stop_event.hpp"
#include "input/backend.hpp"
#include "input/real_backend.hpp"
#include "platform/system.hpp"
#include "server/command_line.hpp"
#include "server/server.hpp"

namespace tandrel::server {
namespace {

constexpr double STATS_INTERVAL_SECONDS = 10.0;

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

// Selects the input backend; returns the overlay controller where one is created.
std::shared_ptr<overlay::Overlay> select_backend(const Options& options,
                                                 const OptionalComponents& components) {
    const log::Logger& logger = log::server_log();
    if (fake_input_requested(options)) {
        input::use_fake_input();
        logger.warning("FAKE INPUT MODE \u2014 ", input::real_facility_name(),
                       " is NOT used; events recorded only.");
        return nullptr;
    }
    input::use_real_input(options.state_file);
    std::shared_ptr<overlay::Overlay> overlay;
    if (components.make_overlay) overlay = components.make_overlay();
    if (components.check_permissions) components.check_permissions(logger);
    return overlay;
}

void start_stats_logger(const std::shared_ptr<StopEvent>& stop) {
    std::thread([stop] {
        platform::set_current_thread_name("stats-logger");
        stats_logger(stats(), STATS_INTERVAL_SECONDS, *stop);
    }).detach();
}

}  // namespace

bool fake_input_requested(const Options& options) {
    return options.fake_input ||
           platform::get_env("TANDREL_FAKE_INPUT") == std::optional<std::string>("1");
}

ServerConfig server_config(const Options& options, std::shared_ptr<overlay::Overlay> overlay,
                           const OptionalComponents& components) {
    ServerConfig config;
    config.udp_port = options.udp_port;
    config.tcp_port = options.tcp_port;
    config.host = options.host;
    config.state_file = options.state_file;
    config.allow_any_source_ip = options.allow_any_ip;
    config.overlay = std::move(overlay);
    if (components.accessibility_probe) config.accessibility_probe = components.accessibility_probe;
    return config;
}

void install_pair_hook(Server& server, const Options& options,
                       const OptionalComponents& components) {
    if (options.no_popup || !components.show_pairing_code) return;
    server.set_on_pair_request([&server, show = components.show_pairing_code](
                                   const std::string& device_name, const std::string& address) {
        if (show(server.pairing_code(), device_name, address)) server.open_pairing_window(address);
    });
    if (components.close_pairing_code) {
        server.set_on_paired(
            [close = components.close_pairing_code](
                const std::string&, const std::string& address) { close(address); });
    }
}

void show_running_copy(Server& server, const OptionalComponents& components) {
    const std::vector<std::string> addresses = Server::local_ipv4_addresses();
    log::server_log().info("Tandrel is already running: another start asked for it. ",
                           "pairing code ", server.pairing_code(), ", address ",
                           addresses.empty() ? std::string("(no LAN address)") : addresses.front(),
                           " : ", server.tcp_port());
    if (components.show_pairing_code) components.show_pairing_code(server.pairing_code(), {}, {});
}

int run_headless(const std::vector<std::string>& args, const OptionalComponents& components) {
    const ParseResult parsed = parse_command_line(args);
    if (parsed.exit_now) {
        std::cout << parsed.out << std::flush;
        std::cerr << parsed.err << std::flush;
        return parsed.exit_status;
    }
    const Options& options = parsed.options;
    if (options.install_autostart || options.uninstall_autostart) {
        return run_autostart_action(options, components);
    }

    log::configure(options.verbose ? log::Level::debug : log::Level::info, log::Format::standard);
    const log::Logger& logger = log::server_log();
    logger.info("Tandrel - desktop server starting");
    logger.info("Hostname: ", platform::host_name(),
                " | Platform: ", platform::platform_identifier());

    platform::install_interrupt_handler();
    std::shared_ptr<overlay::Overlay> overlay;
    try {
        overlay = select_backend(options, components);
    } catch (const input::InputUnavailable& unavailable) {
        std::cerr << unavailable.what() << std::flush;
        return unavailable.exit_status();
    }

    Server server(server_config(options, overlay, components));
    install_pair_hook(server, options, components);
    if (options.unpair_all) {
        logger.warning("unpair-all: forgot ", server.unpair_all(), " device(s)");
    }
    try {
        server.start();
    } catch (const FatalBindError&) {
        return 1;
    }

    std::function<void()> stop_listeners;
    if (components.start_listeners) stop_listeners = components.start_listeners(server, options);

    if (components.on_show_request) {
        components.on_show_request(
            [&server, &components] { show_running_copy(server, components); });
    }

    auto stats_stop = std::make_shared<StopEvent>();
    if (options.verbose) start_stats_logger(stats_stop);

    while (!platform::wait_for_interrupt(3600.0)) {
    }
    logger.info("Shutdown requested.");

    if (components.on_show_request) components.on_show_request(nullptr);
    stats_stop->set();
    if (overlay) overlay->stop();
    if (stop_listeners) stop_listeners();
    server.stop();
    return 0;
}

}  // namespace tandrel::server
