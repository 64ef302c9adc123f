// The launcher with the tray front in a process of its own, for what ends only with Ctrl-C: the
// fall-backs to the headless run. The first argument picks the tray facility: "refusing" (creating
// the icon fails as without a display), "incomplete" (a part is missing) or "none" (no facility at
// all); the rest are the program's arguments.
#include <iostream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "launcher/launcher.hpp"
#include "platform/system.hpp"
#include "tray/fake_tray.hpp"

int main(int argc, char** argv) {
    using namespace tandrel;
    if (argc < 2) {
        std::cerr << "usage: " << argv[0] << " refusing|incomplete|none [ARGS...]\n";
        return 64;
    }
    const std::string mode = argv[1];
    auto facility = std::make_shared<testing::FakeFacility>();
    if (mode == "refusing") facility->refusal = "no display to show it on";
    if (mode == "incomplete") facility->missing_reason = "no status bar";

    launcher::Assembly assembly;
    assembly.platform = platform::platform_identifier();
    server::OptionalComponents& shared = assembly.components;
    shared.install_autostart = [] { return std::pair{true, std::string("registered at login")}; };
    shared.uninstall_autostart = [] {
        return std::pair{false, std::string("uninstall failed: nothing to remove")};
    };
    tray::TrayComponents tray;
    if (mode != "none") tray.facility = facility;
    tray.menu.autostart_installed = [] { return false; };
    assembly.tray = std::move(tray);
    return launcher::run(std::vector<std::string>(argv + 2, argv + argc), assembly);
}
