// The tray front: the served session under a tray icon whose menu shows the pairing code, the
// status and the address. Falls back to the headless front when the user asks for it or no
// tray can be shown.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/logging.hpp"
#include "server/command_line.hpp"
#include "server/session.hpp"
#include "tray/facility.hpp"
#include "tray/menu.hpp"

namespace tandrel::tray {

// What only the tray run mode uses, beside the components it shares with the headless run.
struct TrayComponents {
    // The tray-icon facility; nullptr when this build has none.
    std::shared_ptr<TrayFacility> facility;
    // The menu's outside parts. Its autostart actions and popup are filled from the shared
    // components where left empty.
    MenuComponents menu;
};

// The tray front on the served session, with the parsed options; returns the exit status.
// --headless, a missing facility, or no desktop to show the icon on hand over to the headless
// front before anything starts; an icon that still cannot be created leaves the started
// session to the headless front's wait for Ctrl-C.
int run_tray(const server::Options& options, const server::OptionalComponents& shared,
             const TrayComponents& tray);

}  // namespace tandrel::tray
