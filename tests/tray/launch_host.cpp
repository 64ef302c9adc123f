// The launcher with the components a macOS start assembles, in a process of its own, with the
// Accessibility grant denied: the gate's probe, the system's prompt and the settings page each
// print a line on standard output instead of reaching macOS. The pairing popup, the tray and
// the run-at-login registration are left out or replaced: this machine has none of macOS's.
#include <iostream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "launcher/assembly.hpp"
#include "launcher/launcher.hpp"

int main(int argc, char** argv) {
    using namespace tandrel;
    launcher::Assembly assembly = launcher::assemble_components("darwin");
    server::OptionalComponents& components = assembly.components;
    auto say = [](const char* line) { std::cout << line << "\n" << std::flush; };
    if (components.accessibility_probe) {
        components.accessibility_probe = [say] {
            say("gate: probe");
            return std::optional<bool>(false);
        };
    }
    if (components.prompt_accessibility) {
        components.prompt_accessibility = [say] { say("gate: prompt"); };
    }
    if (components.open_accessibility_pane) {
        components.open_accessibility_pane = [say] { say("gate: pane"); };
    }
    components.install_autostart = [] { return std::pair{true, std::string("registered")}; };
    components.uninstall_autostart = [] { return std::pair{true, std::string("removed")}; };
    components.show_pairing_code = nullptr;
    components.close_pairing_code = nullptr;
    components.make_overlay = nullptr;
    assembly.tray.reset();
    return launcher::run(std::vector<std::string>(argv + 1, argv + argc), assembly);
}
