#include "permissions/permissions.hpp"

#include "foundation/utf8.hpp"
#include "platform/system.hpp"

namespace tandrel::permissions {
namespace {

// The input-injection facility of each platform, as the texts name it.
constexpr const char* MACOS_FACILITY = "Quartz";
constexpr const char* LINUX_FACILITY = "XTest";

bool starts_with(const std::string& text, const char* prefix) {
    return text.rfind(prefix, 0) == 0;
}

json::Value accessibility_value(Accessibility result) {
    switch (result) {
        case Accessibility::granted:
            return true;
        case Accessibility::denied:
            return false;
        case Accessibility::undetermined:
            break;
    }
    return nullptr;
}

void check_macos(const log::Logger& logger, const detail::Facts& facts, Summary& summary) {
    Accessibility result = facts.probe_accessibility();
    summary.accessibility_granted = result;
    switch (result) {
        case Accessibility::denied:
            summary.warnings.push_back(accessibility_denied_text());
            logger.warning(summary.warnings.back());
            break;
        case Accessibility::granted:
            logger.info("macOS Accessibility: granted");
            break;
        case Accessibility::undetermined:
            logger.info("macOS Accessibility: status unknown");
            break;
    }
}

void check_linux(const log::Logger& logger, const detail::Facts& facts, Summary& summary) {
    std::string session = detail::detect_linux_session_type(facts.read_env);
    summary.session_type = session;
    if (session == "wayland" && !facts.wayland_native_input) {
        summary.warnings.push_back(wayland_text());
        logger.warning(summary.warnings.back());
    } else {
        logger.info("Linux session: ", session);
    }
}

}  // namespace

const char* const WINDOWS_TEXT =
    "Windows: input cannot be injected into elevated (UAC) windows from a non-elevated server. "
    "Run as administrator if you need to control Task Manager / installers.";

std::string accessibility_denied_text() {
    return std::string("macOS Accessibility permission is NOT granted \u2014 ") + MACOS_FACILITY +
           " will SILENTLY do nothing. Open: System Settings \u2192 Privacy & Security \u2192 "
           "Accessibility \u2192 enable this app.";
}

std::string wayland_text() {
    return std::string("Wayland session detected. ") + LINUX_FACILITY +
           "'s input injection is limited under Wayland (mouse moves work via /dev/uinput or "
           "libei, key injection often does not). For full functionality, log out and pick an "
           "X11 / 'Ubuntu on Xorg' session at login.";
}

json::Object Summary::to_json() const {
    json::Object object;
    object.set("platform", platform);
    json::Array warning_list;
    for (const auto& warning : warnings)
        warning_list.emplace_back(warning);
    object.set("warnings", std::move(warning_list));
    if (accessibility_granted) {
        object.set("accessibility_granted", accessibility_value(*accessibility_granted));
    }
    if (session_type) object.set("session_type", *session_type);
    if (info) object.set("info", *info);
    return object;
}

namespace detail {

std::string detect_linux_session_type(const EnvReader& read_env) {
    std::string declared =
        utf8::to_lower(utf8::decode_replacing_invalid(read_env("XDG_SESSION_TYPE").value_or("")));
    if (!declared.empty()) return declared;
    if (!read_env("WAYLAND_DISPLAY").value_or("").empty()) return "wayland";
    if (!read_env("DISPLAY").value_or("").empty()) return "x11";
    return "unknown";
}

Summary check_and_warn(const log::Logger& logger, const Facts& facts) {
    Summary summary;
    summary.platform = facts.platform;
    if (facts.platform == "darwin") {
        check_macos(logger, facts, summary);
    } else if (starts_with(facts.platform, "linux")) {
        check_linux(logger, facts, summary);
    } else if (starts_with(facts.platform, "win")) {
        summary.info = WINDOWS_TEXT;
        logger.info(WINDOWS_TEXT);
    }
    return summary;
}

}  // namespace detail

std::string detect_linux_session_type() {
    return detail::detect_linux_session_type(platform::get_env);
}

Summary check_and_warn(const log::Logger& logger, bool wayland_native_input) {
    detail::Facts facts;
    facts.wayland_native_input = wayland_native_input;
    facts.platform = platform::platform_identifier();
    facts.probe_accessibility = check_macos_accessibility;
    facts.read_env = platform::get_env;
    return detail::check_and_warn(logger, facts);
}

}  // namespace tandrel::permissions
