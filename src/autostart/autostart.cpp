// The three operations: the platform told apart by its identifier, failures turned into
// results.
#include "autostart/autostart.hpp"

#include <exception>

#include "autostart/formats.hpp"
#include "autostart/steps.hpp"
#include "platform/files.hpp"
#include "platform/system.hpp"

namespace tandrel::autostart {
namespace detail {
namespace {

enum class Kind { macos, linux_os, windows, other };

Kind kind_of(const std::string& platform) {
    if (platform == "darwin") return Kind::macos;
    if (platform.rfind("linux", 0) == 0) return Kind::linux_os;
    if (platform.rfind("win", 0) == 0) return Kind::windows;
    return Kind::other;
}

Result unsupported(const std::string& platform) {
    return {false, "unsupported platform: " + platform};
}

Result install_step(const Context& context, const std::vector<std::string>& command) {
    switch (kind_of(context.platform)) {
        case Kind::macos:
            return {true, "installed LaunchAgent at " + install_macos(context.home, command)};
        case Kind::linux_os:
            return {true, "installed " + install_linux(context.home, command)};
        case Kind::windows:
            return {true, "installed " + install_windows(context.run_key, command)};
        case Kind::other:
            break;
    }
    return unsupported(context.platform);
}

Result uninstall_step(const Context& context) {
    std::optional<std::string> removed;
    switch (kind_of(context.platform)) {
        case Kind::macos:
            removed = uninstall_macos(context.home);
            break;
        case Kind::linux_os:
            removed = uninstall_linux(context.home);
            break;
        case Kind::windows:
            removed = uninstall_windows(context.run_key);
            break;
        case Kind::other:
            return unsupported(context.platform);
    }
    if (!removed) return {true, "no autostart entry was installed"};
    return {true, "removed " + *removed};
}

std::optional<std::string> first_existing(const std::vector<std::string>& paths) {
    for (const auto& path : paths) {
        if (platform::path_exists(path)) return path;
    }
    return std::nullopt;
}

}  // namespace

Result install_autostart(const Context& context, const std::vector<std::string>& command) {
    try {
        return install_step(context, command);
    } catch (const std::exception& e) {
        return {false, std::string("install failed: ") + e.what()};
    }
}

Result uninstall_autostart(const Context& context) {
    try {
        return uninstall_step(context);
    } catch (const std::exception& e) {
        return {false, std::string("uninstall failed: ") + e.what()};
    }
}

Status autostart_status(const Context& context) {
    Status status;
    std::optional<std::string> found;
    switch (kind_of(context.platform)) {
        case Kind::macos:
            found = first_existing({macos_plist_path(context.home)});
            break;
        case Kind::linux_os:
            found = first_existing(
                {linux_systemd_path(context.home), linux_desktop_path(context.home)});
            break;
        case Kind::windows:
            if (context.run_key && context.run_key->has_value(WIN_RUN_VALUE)) {
                found = WIN_SHORT_LOCATION;
            }
            break;
        case Kind::other:
            break;
    }
    if (found) {
        status.installed = true;
        status.path = found;
    }
    return status;
}

}  // namespace detail

namespace {

// The context of this process. The Run key lives as long as the context that points to it.
struct NativeContext {
    std::unique_ptr<detail::RunKey> run_key = detail::native_run_key();
    detail::Context context{platform::platform_identifier(), platform::home_dir(), run_key.get()};
};

}  // namespace

std::vector<std::string> current_executable() {
    return {platform::executable_path()};
}

Result install_autostart() {
    try {
        std::vector<std::string> command = current_executable();
        NativeContext native;
        return detail::install_autostart(native.context, command);
    } catch (const std::exception& e) {
        return {false, std::string("install failed: ") + e.what()};
    }
}

Result uninstall_autostart() {
    try {
        NativeContext native;
        return detail::uninstall_autostart(native.context);
    } catch (const std::exception& e) {
        return {false, std::string("uninstall failed: ") + e.what()};
    }
}

Status autostart_status() {
    try {
        NativeContext native;
        return detail::autostart_status(native.context);
    } catch (const std::exception&) {
        return {};  // what cannot be read counts as not installed
    }
}

}  // namespace tandrel::autostart
