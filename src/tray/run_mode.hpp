// The tray run mode: the same server as the headless run, under a tray icon whose menu shows
// the pairing code, the status and the address. Falls back to the headless run when the user
// asks for it or no tray can be shown.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/logging.hpp"
#include "permissions/permissions.hpp"
#include "server/headless_run.hpp"
#include "tray/facility.hpp"
#include "tray/menu.hpp"

namespace tandrel::tray {

// What only the tray run mode uses, beside the components it shares with the headless run.
struct TrayComponents {
    // The tray-icon facility; nullptr when this build has none.
    std::shared_ptr<TrayFacility> facility;
    // Logs the permission findings and returns them; empty when the permission component is
    // not part of the program (the summary is then empty).
    std::function<permissions::Summary(const log::Logger&)> check_permissions;
    // The menu's outside parts. Its autostart actions and popup are filled from the shared
    // components where left empty.
    MenuComponents menu;
};

// Runs the tray mode with `args` (without the program name) and returns the exit status. The
// shared components serve the handed-over headless run, the popup hook and the overlay.
int run_tray(const std::vector<std::string>& args, const server::OptionalComponents& shared,
             const TrayComponents& tray);

}  // namespace tandrel::tray
