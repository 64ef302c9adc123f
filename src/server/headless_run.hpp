// The headless run: the server without a tray icon, logging to the console until Ctrl-C.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "foundation/logging.hpp"
#include "overlay/overlay.hpp"

namespace tandrel::server {

struct Options;
class Server;

// The optional desktop components this build carries. An empty member means the component is
// not part of the program; the run then does what it does without it.
struct OptionalComponents {
    using AutostartAction = std::function<std::pair<bool, std::string>()>;
    AutostartAction install_autostart;
    AutostartAction uninstall_autostart;
    std::string autostart_missing_reason = "run-at-login registration is not part of this build";

    // Logs the permission findings.
    std::function<void(const log::Logger&)> check_permissions;
    // The Accessibility probe behind "input_ready" (true granted, false denied, nullopt unknown).
    std::function<std::optional<bool>()> accessibility_probe;
    // Opens the Accessibility page of System Settings (the launcher's gate, after its dialog).
    std::function<void()> open_accessibility_pane;
    // Shows the pairing code on the desktop (code, device name, device address); false when
    // the dialog held the request back (another one open, or the same code shown just now).
    std::function<bool(const std::string&, const std::string&, const std::string&)>
        show_pairing_code;
    // Closes the popup shown for a pair request from this address once that phone has paired.
    std::function<void(const std::string& device_ip)> close_pairing_code;
    // Gives the action that shows this copy to the user when a later start of the program asks
    // for it (the run mode gives it once its server runs). Empty: no later start can reach
    // this copy.
    std::function<void(std::function<void()> show)> on_show_request;
    // Starts the listeners that run beside the server (the browser page) once the server has
    // started; the action it returns stops them, before the server stops.
    std::function<std::function<void()>(Server&, const Options&)> start_listeners;
    // The cursor overlay controller, created with the real backend where one exists.
    std::function<std::shared_ptr<overlay::Overlay>()> make_overlay;
};

// Pieces the tray run mode shares with the headless run.
struct ServerConfig;
// --fake-input, or TANDREL_FAKE_INPUT exactly "1".
bool fake_input_requested(const Options& options);
// The server's construction arguments from the flags; every other one keeps its default.
ServerConfig server_config(const Options& options, std::shared_ptr<overlay::Overlay> overlay,
                           const OptionalComponents& components);
// Unless --no-popup, and only with the popup component: shows the pairing code, read at each
// pair request, with the phone's name and address; a request shown opens its address's
// pairing window, and the popup closes when that phone has paired.
void install_pair_hook(Server& server, const Options& options,
                       const OptionalComponents& components);

// What the running copy does when a later start asks for it: a log line with the pairing code
// and the address, and the popup with the code where the popup is part of the program.
void show_running_copy(Server& server, const OptionalComponents& components);

// Runs the headless server with `args` (without the program name) and returns the exit status.
int run_headless(const std::vector<std::string>& args, const OptionalComponents& components = {});

}  // namespace tandrel::server
