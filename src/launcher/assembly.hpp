// What a start of the program is made of on each platform: the optional desktop components and
// the tray's parts. Written once for all platforms and compiled everywhere, so that a test on
// any machine can check what a Linux, Windows or macOS start gets.
#pragma once

#include <optional>
#include <string>

#include "server/session.hpp"
#include "tray/run_mode.hpp"

namespace tandrel::launcher {

struct Assembly {
    std::string platform;  // the platform identifier: "linux", "win32" or "darwin"
    server::OptionalComponents components;
    // The tray's parts; absent when this build has no tray facility (the headless front then).
    std::optional<tray::TrayComponents> tray;
};

// The components a start on `platform` gets from this build: the autostart actions, the
// permission check, the pairing popup (show and close), the tray facility with its clipboard
// and run-at-login line; on macOS also the Accessibility probe, the system's Accessibility
// prompt, the Accessibility settings page and the cursor overlay.
Assembly assemble_components(const std::string& platform);

}  // namespace tandrel::launcher
