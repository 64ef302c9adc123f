#include "tray/run_mode.hpp"

#include <exception>
#include <iostream>
#include <mutex>
#include <optional>

#include "foundation/unicode.hpp"
#include "foundation/utf8.hpp"
#include "input/backend.hpp"
#include "input/real_backend.hpp"
#include "platform/system.hpp"
#include "server/command_line.hpp"
#include "server/server.hpp"
#include "tray/icon_image.hpp"
#include "tray/tray_log.hpp"

namespace tandrel::tray {
namespace {

// Why the tray cannot be used, or nothing.
std::optional<std::string> tray_missing(const TrayComponents& tray) {
    if (!tray.facility) return std::string("no tray-icon facility in this build");
    return tray.facility->missing();
}

std::shared_ptr<overlay::Overlay> select_backend(const server::Options& options,
                                                 const server::OptionalComponents& shared) {
    if (server::fake_input_requested(options)) {
        input::use_fake_input();
        tray_log().warning("FAKE INPUT MODE \u2014 ", input::real_facility_name(), " is NOT used");
        return nullptr;
    }
    input::use_real_input(options.state_file);
    return shared.make_overlay ? shared.make_overlay() : nullptr;
}

MenuComponents menu_components(const server::OptionalComponents& shared,
                               const TrayComponents& tray) {
    MenuComponents menu = tray.menu;
    if (!menu.install_autostart) menu.install_autostart = shared.install_autostart;
    if (!menu.uninstall_autostart) menu.uninstall_autostart = shared.uninstall_autostart;
    if (!menu.open_accessibility_pane)
        menu.open_accessibility_pane = shared.open_accessibility_pane;
    if (!menu.show_pairing_code && shared.show_pairing_code) {
        menu.show_pairing_code = [show = shared.show_pairing_code](const std::string& code) {
            show(code, {}, {});
        };
    }
    return menu;
}

void stop_all(const std::shared_ptr<overlay::Overlay>& overlay, server::Server& server) {
    if (overlay) overlay->stop();
    server.stop();
}

// The icon as the server's threads and later starts reach it: there once it is created, gone
// before it is destroyed.
class IconSlot {
  public:
    void set(TrayIcon* icon) {
        std::lock_guard lock(mutex_);
        icon_ = icon;
    }
    void notify(const std::string& message) {
        std::lock_guard lock(mutex_);
        if (icon_ != nullptr) icon_->notify(message, "Tandrel");
    }

  private:
    std::mutex mutex_;
    TrayIcon* icon_ = nullptr;
};

// A phone's name as one plain line: control and format characters (the direction overrides
// among them) and line breaks taken out.
std::string plain_name(const std::string& name) {
    std::string plain;
    for (const char32_t c : utf8::to_code_points(utf8::decode_replacing_invalid(name))) {
        if (unicode::is_printable(c)) utf8::append_code_point(plain, c);
    }
    plain = utf8::trim_unicode_space(plain);
    return plain.empty() ? "unknown" : plain;
}

// Closes the popup of the phone that has paired and says so in a notification.
void install_paired_hook(server::Server& server, const server::Options& options,
                         const server::OptionalComponents& shared,
                         const std::shared_ptr<IconSlot>& slot) {
    auto close = options.no_popup ? nullptr : shared.close_pairing_code;
    server.set_on_paired([slot, close](const std::string& device, const std::string& address) {
        if (close) close(address);
        slot->notify("Paired with " + plain_name(device));
    });
}

// What a later start of the program shows: the menu's code and address lines.
void show_in_notification(server::Server& server, const TrayComponents& tray, IconSlot& slot) {
    tray_log().info("Tandrel is already running: another start asked for it");
    const std::vector<std::string> addresses = tray.menu.local_addresses
                                                   ? tray.menu.local_addresses()
                                                   : server::Server::local_ipv4_addresses();
    slot.notify(code_line(server.pairing_code()) + "\n" +
                address_line(addresses, server.tcp_port()));
}

}  // namespace

int run_tray(const std::vector<std::string>& args, const server::OptionalComponents& shared,
             const TrayComponents& tray) {
    const server::ParseResult parsed = server::parse_command_line(args);
    if (parsed.exit_now) {
        std::cout << parsed.out << std::flush;
        std::cerr << parsed.err << std::flush;
        return parsed.exit_status;
    }
    const server::Options& options = parsed.options;
    // Logging first: the timestamped lines hold also in a handed-over headless run.
    log::configure(options.verbose ? log::Level::debug : log::Level::info, log::Format::standard);
    const log::Logger& logger = tray_log();

    if (options.install_autostart || options.uninstall_autostart)
        return server::run_headless(args, shared);
    bool headless = options.headless;
    if (!headless) {
        if (const auto reason = tray_missing(tray)) {
            logger.warning("tray deps missing (", *reason, "); falling back to headless. ",
                           "Install with: ",
                           tray.facility ? tray.facility->install_hint()
                                         : "a macOS build of Tandrel, which carries the tray");
            headless = true;
        }
    }
    if (headless) return server::run_headless(args, shared);

    platform::install_interrupt_handler();
    std::shared_ptr<overlay::Overlay> overlay;
    try {
        overlay = select_backend(options, shared);
    } catch (const input::InputUnavailable& unavailable) {
        std::cerr << unavailable.what() << std::flush;
        return unavailable.exit_status();
    }
    const permissions::Summary summary =
        tray.check_permissions ? tray.check_permissions(logger) : permissions::Summary{};

    server::Server server(server::server_config(options, overlay, shared));
    server::install_pair_hook(server, options, shared);
    auto slot = std::make_shared<IconSlot>();
    install_paired_hook(server, options, shared, slot);
    if (options.unpair_all) {
        logger.warning("unpair-all: forgot ", server.unpair_all(), " device(s)");
    }
    try {
        server.start();
    } catch (const server::FatalBindError&) {
        return 1;
    }

    std::unique_ptr<TrayIcon> icon;
    try {
        IconLook look;
        look.name = "tandrel";
        look.title = "Tandrel";
        look.image = make_icon_image();
        look.menu = build_menu(server, summary, menu_components(shared, tray));
        icon = tray.facility->create_icon(std::move(look));
    } catch (const std::exception& e) {
        logger.warning("tray unavailable (", e.what(),
                       ") \u2014 running headless; pairing code is printed in this console");
        if (shared.on_show_request) {
            shared.on_show_request(
                [&server, &shared] { server::show_running_copy(server, shared); });
        }
        while (!platform::wait_for_interrupt(3600.0)) {
        }
        if (shared.on_show_request) shared.on_show_request(nullptr);
        stop_all(overlay, server);
        return 0;
    }

    slot->set(icon.get());
    if (shared.on_show_request) {
        shared.on_show_request(
            [&server, &tray, slot] { show_in_notification(server, tray, *slot); });
    }
    // Whatever way the loop ends, nothing reaches the icon afterwards.
    auto let_go = [&] {
        if (shared.on_show_request) shared.on_show_request(nullptr);
        slot->set(nullptr);
        logger.info("tray exiting \u2014 stopping server");
        stop_all(overlay, server);
    };
    try {
        icon->run();
    } catch (...) {
        let_go();
        throw;
    }
    let_go();
    return 0;
}

}  // namespace tandrel::tray
