#include "server/session.hpp"

#include <exception>
#include <iostream>
#include <mutex>
#include <thread>

#include "input/backend.hpp"
#include "input/real_backend.hpp"
#include "platform/system.hpp"

namespace tandrel::server {
namespace {

constexpr double STATS_INTERVAL_SECONDS = 10.0;

}  // namespace

SessionStyle headless_style() {
    SessionStyle style;
    style.fake_input_note = "; events recorded only.";
    return style;
}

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

void install_pair_hook(Server& server, const Options& options, const OptionalComponents& components,
                       std::function<void(const std::string&, const std::string&)> on_paired) {
    if (!options.no_popup && components.show_pairing_code) {
        server.set_on_pair_request([&server, show = components.show_pairing_code](
                                       const std::string& device_name, const std::string& address) {
            if (show(server.pairing_code(), device_name, address))
                server.open_pairing_window(address);
        });
    }
    auto close = options.no_popup ? nullptr : components.close_pairing_code;
    if (!close && !on_paired) return;
    server.set_on_paired([close, on_paired](const std::string& device, const std::string& address) {
        if (close) close(address);
        if (on_paired) on_paired(device, address);
    });
}

void configure_logging(const Options& options) {
    log::configure(options.verbose ? log::Level::debug : log::Level::info, log::Format::standard);
}

Session::Session(const Options& options, const OptionalComponents& components)
    : options_(options), components_(components) {}

std::unique_ptr<Session> Session::start(const Options& options,
                                        const OptionalComponents& components,
                                        const SessionStyle& style, int& exit_status) {
    const log::Logger& logger = *style.logger;
    if (style.log_start_lines) {
        logger.info("Tandrel - desktop server starting");
        logger.info("Hostname: ", platform::host_name(),
                    " | Platform: ", platform::platform_identifier());
    }
    platform::install_interrupt_handler();

    std::unique_ptr<Session> session(new Session(options, components));
    const bool fake = fake_input_requested(options);
    try {
        if (fake) {
            input::use_fake_input();
            logger.warning("FAKE INPUT MODE \u2014 ", input::real_facility_name(), " is NOT used",
                           style.fake_input_note);
        } else {
            input::use_real_input(options.state_file);
            if (components.make_overlay) session->overlay_ = components.make_overlay();
        }
    } catch (const input::InputUnavailable& unavailable) {
        std::cerr << unavailable.what() << std::flush;
        exit_status = unavailable.exit_status();
        return nullptr;
    }
    if (components.check_permissions && (!fake || style.check_permissions_with_fake_input))
        session->permissions_ = components.check_permissions(logger);

    session->server_ =
        std::make_unique<Server>(server_config(options, session->overlay_, components));
    Server& server = *session->server_;
    install_pair_hook(server, options, components, style.on_paired);
    if (options.unpair_all) {
        logger.warning("unpair-all: forgot ", server.unpair_all(), " device(s)");
    }
    session->style_ = style;
    try {
        if (!session->serve(style)) {
            if (!style.wait_for_ports) {
                exit_status = 1;
                return nullptr;  // the destructor stops the overlay
            }
            logger.warning("waiting: ", PORTS_IN_USE);
        }
    } catch (const std::exception& e) {
        logger.error(e.what());
        exit_status = 1;
        return nullptr;  // the destructor stops what started, in order
    }
    return session;
}

bool Session::serve(const SessionStyle& style) {
    try {
        server_->start();
    } catch (const FatalBindError&) {
        return false;
    } catch (const std::runtime_error& e) {
        // The previous run of a released session is still ending: the next try may do.
        style.logger->warning(e.what());
        return false;
    }
    for (const auto& make : components_.listeners) {
        std::unique_ptr<SessionListener> listener = make ? make(options_) : nullptr;
        if (!listener) continue;
        listener->start(*server_);
        listeners_.push_back(std::move(listener));
    }
    if (options_.verbose && style.stats_logger && !stats_started_) {
        stats_started_ = true;
        std::thread([stop = stats_stop_] {
            platform::set_current_thread_name("stats-logger");
            stats_logger(stats(), STATS_INTERVAL_SECONDS, *stop);
        }).detach();
    }
    listening_ = true;
    return true;
}

void Session::release_ports() {
    end_retry();
    std::lock_guard lock(mutex_);
    if (stopped_ || !listening_) return;
    for (auto it = listeners_.rbegin(); it != listeners_.rend(); ++it)
        (*it)->stop();
    listeners_.clear();
    server_->stop();
    listening_ = false;
    style_.logger->info("ports given up for the signed-in user at the screen");
}

void Session::end_retry() {
    {
        std::lock_guard lock(mutex_);
        if (retry_stop_) retry_stop_->set();
    }
    if (retry_.joinable() && retry_.get_id() != std::this_thread::get_id()) retry_.join();
}

void Session::retry_ports(double interval_seconds, std::function<void()> on_listening,
                          bool at_once) {
    std::lock_guard lock(mutex_);
    if (listening_ || stopped_) return;
    if (retry_.joinable()) {
        if (!retry_done_) return;  // already trying
        retry_.join();
    }
    retry_done_ = false;
    retry_stop_ = std::make_shared<StopEvent>();
    retry_ = std::thread([this, interval_seconds, at_once, stop = retry_stop_,
                          on_listening = std::move(on_listening)] {
        platform::set_current_thread_name("port-retry");
        bool first = true;
        while ((first && at_once) || !stop->wait_for(interval_seconds)) {
            first = false;
            bool served = false;
            {
                std::lock_guard serving(mutex_);
                if (stopped_ || stop->is_set()) break;
                try {
                    served = serve(style_);
                } catch (const std::exception& e) {
                    style_.logger->error(e.what());
                    for (auto it = listeners_.rbegin(); it != listeners_.rend(); ++it)
                        (*it)->stop();
                    listeners_.clear();
                    break;
                }
            }
            if (served) {
                if (on_listening) on_listening();
                break;
            }
        }
        retry_done_ = true;
    });
}

Session::~Session() {
    stop();
}

void Session::on_show_request(std::function<void()> show) {
    if (components_.on_show_request && !stopped_) components_.on_show_request(std::move(show));
}

void Session::stop() {
    end_retry();
    std::lock_guard lock(mutex_);
    if (stopped_) return;
    if (components_.on_show_request) components_.on_show_request(nullptr);
    stopped_ = true;
    stats_stop_->set();
    for (auto it = listeners_.rbegin(); it != listeners_.rend(); ++it)
        (*it)->stop();
    listeners_.clear();
    if (overlay_) overlay_->stop();
    if (server_) {
        server_->stop();
        // Every phone's held keys and buttons let go before the stop returns: the process may
        // end right after it (macOS exits inside -[NSApplication terminate:]).
        server_->wait_for_connections();
    }
    if (components_.end_pairing_dialogs) components_.end_pairing_dialogs();
}

}  // namespace tandrel::server
