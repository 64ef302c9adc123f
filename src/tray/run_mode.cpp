#include "tray/run_mode.hpp"

#include <exception>
#include <mutex>
#include <optional>

#include "foundation/unicode.hpp"
#include "foundation/utf8.hpp"
#include "input/blocked_input.hpp"
#include "server/headless_run.hpp"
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

// The warning when no icon can be shown and the headless front takes over.
std::string unavailable_warning(const std::string& reason) {
    return "tray unavailable (" + reason +
           ") \u2014 running headless; pairing code is printed in this console";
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

int run_tray(const server::Options& options, const server::OptionalComponents& shared,
             const TrayComponents& tray) {
    // Logging first: the timestamped lines hold also in a handed-over headless front.
    server::configure_logging(options);
    const log::Logger& logger = tray_log();
    if (options.headless) return server::run_headless(options, shared);
    if (const auto reason = tray_missing(tray)) {
        logger.warning("tray deps missing (", *reason, "); falling back to headless. ",
                       "Install with: ",
                       tray.facility ? tray.facility->install_hint()
                                     : "a macOS build of Tandrel, which carries the tray");
        return server::run_headless(options, shared);
    }
    if (const auto reason = tray.facility->unavailable()) {
        logger.warning(unavailable_warning(*reason));
        return server::run_headless(options, shared);
    }

    auto slot = std::make_shared<IconSlot>();
    server::SessionStyle style;
    style.logger = &logger;
    style.log_start_lines = false;
    style.check_permissions_with_fake_input = true;
    style.stats_logger = false;
    style.on_paired = [slot](const std::string& device, const std::string&) {
        slot->notify("Paired with " + plain_name(device));
    };
    int status = 0;
    const auto session = server::Session::start(options, shared, style, status);
    if (!session) return status;
    server::Server& server = session->server();

    std::unique_ptr<TrayIcon> icon;
    try {
        IconLook look;
        look.name = "tandrel";
        look.title = "Tandrel";
        look.image = make_icon_image();
        look.menu = build_menu(server, session->permissions(), menu_components(shared, tray));
        icon = tray.facility->create_icon(std::move(look));
    } catch (const std::exception& e) {
        logger.warning(unavailable_warning(e.what()));
        return server::serve_until_interrupt(*session, shared);
    }

    slot->set(icon.get());
    session->on_show_request([&server, &tray, slot] { show_in_notification(server, tray, *slot); });
    // Input the system refuses (an administrator window in front) is told from the icon.
    input::blocked_input_notice().set_listener(
        [slot](const std::string& message) { slot->notify(message); });
    // Whatever way the loop ends, nothing reaches the icon afterwards (the session's stop takes
    // the show action away first).
    auto let_go = [&] {
        input::blocked_input_notice().set_listener({});
        slot->set(nullptr);
        logger.info("tray exiting \u2014 stopping server");
        session->stop();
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
