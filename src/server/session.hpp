// The served session: everything a start brings up to serve phones (the input backend, the
// cursor overlay, the permission check, the server and its hooks, the listeners beside it, the
// statistics logger) built and started by one function and ended by one ordered stop. The
// headless run and the tray are two fronts on it.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "foundation/logging.hpp"
#include "foundation/stop_event.hpp"
#include "overlay/overlay.hpp"
#include "permissions/permissions.hpp"
#include "server/command_line.hpp"
#include "server/server.hpp"

namespace tandrel::server {

// A component that serves beside the server: started once the server runs (its ports are
// known then), stopped before the server stops. The browser page's listener is one.
class SessionListener {
  public:
    virtual ~SessionListener() = default;
    // Throws when it cannot start; the session then stops what it started and ends the run.
    virtual void start(Server& server) = 0;
    // Idempotent; returns once nothing of the listener runs any more.
    virtual void stop() = 0;
};

// The optional desktop components this build carries. An empty member means the component is
// not part of the program; the run then does what it does without it.
struct OptionalComponents {
    using AutostartAction = std::function<std::pair<bool, std::string>()>;
    AutostartAction install_autostart;
    AutostartAction uninstall_autostart;
    std::string autostart_missing_reason = "run-at-login registration is not part of this build";

    // Logs the permission findings and returns them.
    std::function<permissions::Summary(const log::Logger&)> check_permissions;
    // The Accessibility probe behind "input_ready" (true granted, false denied, nullopt unknown).
    std::function<std::optional<bool>()> accessibility_probe;
    // Asks macOS for its own Accessibility prompt (the launcher's gate, before its dialog).
    std::function<void()> prompt_accessibility;
    // Opens the Accessibility page of System Settings (the launcher's gate, after its dialog).
    std::function<void()> open_accessibility_pane;
    // Shows the pairing code on the desktop (code, device name, device address); false when
    // the dialog held the request back (another one open, or the same code shown just now).
    std::function<bool(const std::string&, const std::string&, const std::string&)>
        show_pairing_code;
    // Closes the popup shown for a pair request from this address once that phone has paired.
    std::function<void(const std::string& device_ip)> close_pairing_code;
    // Ends any pairing dialog still open; the ordered stop calls it after the server stopped.
    std::function<void()> end_pairing_dialogs;
    // Gives the action that shows this copy to the user when a later start of the program asks
    // for it (the front gives it once its server runs). Empty: no later start can reach
    // this copy.
    std::function<void(std::function<void()> show)> on_show_request;
    // The cursor overlay controller, created with the real backend where one exists.
    std::function<std::shared_ptr<overlay::Overlay>()> make_overlay;
    // The listeners started after the server and stopped before it, made for each session in
    // this order (stopped in the reverse order). A new listener is added here and nowhere else.
    using ListenerFactory = std::function<std::unique_ptr<SessionListener>(const Options& options)>;
    std::vector<ListenerFactory> listeners;
};

// How a front's session speaks while it starts.
struct SessionStyle {
    const log::Logger* logger = &log::server_log();
    // The "desktop server starting" and host lines first.
    bool log_start_lines = true;
    // Appended to the fake-input warning.
    std::string fake_input_note;
    // Whether the permission check runs also with the recording backend.
    bool check_permissions_with_fake_input = false;
    // Whether -v also starts the statistics logger.
    bool stats_logger = true;
    // Called, beside closing the popup, when a phone has paired (device name, address).
    std::function<void(const std::string&, const std::string&)> on_paired;
    // A port that cannot be bound does not end the run: the session is returned without
    // listening, and retry_ports() tries again (the tray, whose icon stays meanwhile).
    bool wait_for_ports = false;
};

// What a session that waits for its ports says.
inline constexpr const char* PORTS_IN_USE =
    "the ports are in use by another program or by Tandrel of another signed-in user";

// The headless front's style: its logger, start lines and fake-input note.
SessionStyle headless_style();

// --fake-input, or TANDREL_FAKE_INPUT exactly "1".
bool fake_input_requested(const Options& options);
// The server's construction arguments from the flags; every other one keeps its default.
ServerConfig server_config(const Options& options, std::shared_ptr<overlay::Overlay> overlay,
                           const OptionalComponents& components);
// Unless --no-popup, and only with the popup component: shows the pairing code, read at each
// pair request, with the phone's name and address; a request shown opens its address's
// pairing window, and the popup closes when that phone has paired. `on_paired` is called as
// well when a phone has paired.
void install_pair_hook(Server& server, const Options& options, const OptionalComponents& components,
                       std::function<void(const std::string&, const std::string&)> on_paired = {});

// Logs the verbosity and format both fronts use.
void configure_logging(const Options& options);

class Session {
  public:
    // Builds and starts the session: installs the Ctrl-C handler, selects the input backend
    // (creating the overlay and checking the permissions with the real one), builds the server
    // with its pair hooks, applies --unpair-all, starts the server, then the listeners, then
    // (with -v, where the style asks for it) the statistics logger. Returns nullptr with
    // `exit_status` set when the run ends there: no input facility (its own status, the reason on
    // standard error) or a port that cannot be bound (1; with the style's wait_for_ports the
    // session is returned instead, not listening).
    static std::unique_ptr<Session> start(const Options& options,
                                          const OptionalComponents& components,
                                          const SessionStyle& style, int& exit_status);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    Server& server() { return *server_; }
    // Whether the server listens (false while a session that waits for its ports waits).
    bool listening() const { return listening_; }
    // While the session does not listen: tries to bind the ports again every
    // `interval_seconds` (the first time at once with `at_once`) on a thread of its own
    // ("port-retry") and, once they are bound, starts the listeners and calls `on_listening`
    // there. Ended by stop() and release_ports().
    void retry_ports(double interval_seconds, std::function<void()> on_listening,
                     bool at_once = false);
    // Gives the ports up (the listeners, then the server's own), so that the copy of the user
    // now at the screen can take them; the pairings, the code and the identity stay.
    // retry_ports() takes them back. Does nothing after stop().
    void release_ports();
    const Options& options() const { return options_; }
    const permissions::Summary& permissions() const { return permissions_; }
    const std::shared_ptr<overlay::Overlay>& overlay() const { return overlay_; }

    // What a later start of the program shows; replaced by each call, taken away by stop().
    // Does nothing where no later start can reach this copy.
    void on_show_request(std::function<void()> show);

    // The ordered stop: no more show requests, the statistics logger, the listeners (last
    // started first), the overlay, then the server, returning once every connection has ended
    // and let go of what its phone held, then any pairing dialog still open. Idempotent; the
    // destructor runs it too.
    void stop();

  private:
    Session(const Options& options, const OptionalComponents& components);
    // Starts the server, then the listeners and the statistics logger; false (nothing left
    // running) when a port cannot be bound; throws when a listener cannot start.
    bool serve(const SessionStyle& style);
    // Ends the retry thread, if any, and waits for it.
    void end_retry();

    Options options_;
    OptionalComponents components_;
    permissions::Summary permissions_;
    std::shared_ptr<overlay::Overlay> overlay_;
    std::unique_ptr<Server> server_;
    std::vector<std::unique_ptr<SessionListener>> listeners_;
    std::shared_ptr<StopEvent> stats_stop_ = std::make_shared<StopEvent>();
    SessionStyle style_;
    bool stats_started_ = false;
    std::atomic<bool> listening_{false};
    std::mutex mutex_;                       // serve() on the retry thread against stop()
    std::shared_ptr<StopEvent> retry_stop_;  // of the latest retry thread
    std::atomic<bool> retry_done_{true};
    std::thread retry_;
    bool stopped_ = false;
};

}  // namespace tandrel::server
