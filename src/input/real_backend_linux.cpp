// Linux. On a Wayland session: the compositor's own virtual pointer and keyboard when its
// registry offers both (the wlroots compositors), else the remote-desktop portal where the
// build has it and the desktop grants it; otherwise, and on X11 sessions, XTest on the display
// named by DISPLAY (XWayland on a Wayland session).
#include <cstdlib>
#include <string>

#include "foundation/logging.hpp"
#include "input/real_backend.hpp"
#include "input/x11/x11_backend.hpp"
#include "permissions/permissions.hpp"
#ifdef TANDREL_HAVE_PORTAL
#include "input/portal/portal_backend.hpp"
#include "input/portal/restore_token.hpp"
#endif
#ifdef TANDREL_HAVE_WLROOTS
#include "input/wlroots/wlroots_backend.hpp"
#endif

namespace tandrel::input {
namespace {

#ifdef TANDREL_HAVE_PORTAL
// The portal backend, or nothing when the portal is missing or declines; `declined` tells
// whether the user cancelled its dialog.
std::unique_ptr<Backend> try_portal(const std::string& state_file, bool& declined) {
    const log::Logger& logger = log::server_log();
    portal::PortalOptions options;
    options.token_file = portal::restore_token_path(state_file);
    logger.info("Asking the desktop for input access through the RemoteDesktop portal");
    try {
        return portal::make_portal_backend(options);
    } catch (const portal::PortalUnavailable& unavailable) {
        logger.warning("RemoteDesktop portal not available (", unavailable.what(),
                       "); falling back to ", x11::FACILITY_NAME);
    } catch (const portal::PortalDeclined& refusal) {
        logger.warning("RemoteDesktop portal: ", refusal.what(), "; falling back to ",
                       x11::FACILITY_NAME);
        declined = refusal.by_user;
    }
    return nullptr;
}
#endif

#ifdef TANDREL_HAVE_WLROOTS
// The compositor's virtual pointer and keyboard, or nothing when it does not offer both or
// they cannot be made; the log says which and why.
std::unique_ptr<Backend> try_virtual_devices() {
    const log::Logger& logger = log::server_log();
    wlroots::Probe probe = wlroots::probe_compositor();
    const wlroots::Choice choice = wlroots::choose_way_in(probe.offered);
    if (choice.warn) {
        logger.warning(choice.reason);
    } else {
        logger.info(choice.reason);
    }
    if (choice.way != wlroots::WayIn::virtual_devices) return nullptr;
    try {
        return wlroots::make_wlroots_backend(std::move(probe.compositor));
    } catch (const std::exception& failure) {
        logger.warning(wlroots::FACILITY_NAME, " not available (", failure.what(),
                       "); trying the RemoteDesktop portal");
    }
    return nullptr;
}
#endif

std::unique_ptr<Backend> x11_backend() {
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') {
        throw FacilityInitFailed(real_facility_name(), "DISPLAY is not set");
    }
    auto backend = x11::make_x11_backend(display);
    log::server_log().info("Input backend: ", backend->facility, " on display ", display);
    return backend;
}

}  // namespace

std::string real_facility_name() {
    return x11::FACILITY_NAME;
}

std::string real_facility_hint() {
    return "  Linux: make sure you are in an X11 session (DISPLAY is set), or on a Wayland "
           "desktop that offers a virtual pointer and keyboard (sway and the other wlroots "
           "compositors) or grants remote-desktop input (GNOME, KDE Plasma).";
}

std::unique_ptr<Backend> make_real_backend(const std::string& state_file) {
    const log::Logger& logger = log::server_log();
    bool declined = false;
    if (permissions::detect_linux_session_type() == "wayland") {
#ifdef TANDREL_HAVE_WLROOTS
        if (auto backend = try_virtual_devices()) {
            logger.info("Input backend: ", backend->facility);
            return backend;
        }
#endif
#ifdef TANDREL_HAVE_PORTAL
        if (auto backend = try_portal(state_file, declined)) {
            logger.info("Input backend: ", backend->facility);
            return backend;
        }
#endif
    }
    (void)state_file;
    (void)logger;
    try {
        return x11_backend();
    } catch (const FacilityInitFailed& failed) {
        if (declined) throw InputDeclined(failed.facility, failed.what());
        throw;
    }
}

}  // namespace tandrel::input
