// The one object that owns the network side: both listeners, the persisted state, the
// pairing code, the UDP sessions, the pairing failure table and the live connections.
//
// Threads: "udp-server" carries discovery and the whole pointer and scroll stream;
// "tcp-server" accepts control connections and runs each (at most 16 live) on a thread named
// "tcp-client-<ip>:<port>" while it lasts, kept afterwards for the next one. Locks, each taken
// alone: the live connection set's lock, the UDP session lock, the pairing code's lock, the pairing
// gate's lock (pairing_gate.hpp), the state store's lock and the input-ready cache's lock; the
// address table's lock (rate_limits.hpp) is taken alone or inside the live connection set's.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "commands/command_set.hpp"
#include "foundation/json.hpp"
#include "foundation/logging.hpp"
#include "foundation/reused_threads.hpp"
#include "input/backend.hpp"
#include "overlay/overlay.hpp"
#include "platform/net.hpp"
#include "protocol/wire.hpp"
#include "server/command_line.hpp"
#include "server/pairing_gate.hpp"
#include "server/rate_limits.hpp"
#include "server/stats.hpp"
#include "state/server_state.hpp"

namespace tandrel::server {

inline constexpr std::size_t SOCKET_BUFFER = 1024;
// The datagram socket's receive buffer: room for a burst of datagrams from other senders
// without losing the phone's pointer datagrams behind them. The system may grant less.
inline constexpr int UDP_RECEIVE_BUFFER = 4 * 1024 * 1024;

// Called with (device name, source address) when a phone asks to pair.
using PairRequestHook = std::function<void(const std::string&, const std::string&)>;

// Called with (device name, source address) when a phone has paired; on the phone's
// connection thread, after the reply is decided and before it is sent.
using PairedHook = std::function<void(const std::string&, const std::string&)>;

// The Accessibility probe: true granted, false denied, std::nullopt undetermined.
using AccessibilityProbe = std::function<std::optional<bool>()>;

struct ServerConfig {
    long long udp_port = protocol::UDP_PORT;
    long long tcp_port = protocol::TCP_PORT;
    std::string host = BIND_HOST;
    std::string hostname;                     // empty: the machine's host name
    std::optional<state::ServerState> state;  // absent: loaded or created from state_file
    std::string state_file = default_state_file();
    std::string pairing_code;  // empty: a fresh code
    bool allow_any_source_ip = false;
    double backoff_max_seconds = 60.0;
    // However many addresses ask, at most this many pairing codes are compared per hour,
    // after a first burst; a code that matches gives its share back. 0: no such limit.
    double code_checks_per_hour = 1500.0;
    double code_checks_burst = 30.0;
    // The pairing window of the phone whose request the pairing dialog shows: its own few
    // comparisons, outside the shared budget and the per-address delay.
    PairingWindowLimits pairing_windows;
    // A control connection that has neither authenticated nor asked to pair within this time
    // is closed, however many requests it sent.
    double untrusted_deadline_seconds = 10.0;
    // A new control connection cannot be closed to make room until its first line has been
    // handled or this time has passed.
    double first_line_grace_seconds = 0.5;
    // A connection waiting for its user to type the code cannot be displaced by another one
    // asking to pair (from another address) for this long.
    double code_wait_seconds = 120.0;
    // Lines the unauthenticated connections of one source address get answered, all of them
    // together: this many a second after a first burst; the rest wait. 0: no limit.
    double unauthenticated_lines_per_second = 5.0;
    double unauthenticated_line_burst = 10.0;
    // Receive buffer asked for the datagram socket; 0 leaves the system's default.
    int udp_receive_buffer = UDP_RECEIVE_BUFFER;
    PairRequestHook on_pair_request;
    PairedHook on_paired;
    // Absent: the process-wide selection, looked up by start().
    std::shared_ptr<input::Backend> input;
    std::shared_ptr<overlay::Overlay> overlay;
    // Installed only where injected input can be silently dropped (macOS).
    AccessibilityProbe accessibility_probe;
    Stats* counters = nullptr;  // nullptr: the process-wide counters
};

// A port could not be bound; the log lines are written already. The run ends with status 1.
class FatalBindError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Outcome of a pair request: the reply, and on success the token and session id.
struct PairOutcome {
    json::Object reply;
    std::optional<std::string> token;
    std::optional<std::string> session_id;
};

struct AuthOutcome {
    json::Object reply;
    std::optional<std::string> session_id;
};

class Server {
  public:
    static constexpr std::size_t MAX_TCP_CLIENTS = 16;
    static constexpr int PAIR_LOCKOUT_FAILURES = PairingGate::LOCKOUT_FAILURES;
    static constexpr std::size_t MAX_PAIR_FAILURE_IPS = PairingGate::MAX_FAILURE_ADDRESSES;
    static constexpr double MAX_UDP_DELTA = 4096.0;
    static constexpr std::size_t MAX_TCP_LINE_BYTES = 65536;
    static constexpr double INPUT_READY_TTL_SECONDS = 3.0;
    // Unauthenticated connections one address may hold; a further one from the same address
    // takes the place of that address's least recently active one.
    static constexpr std::size_t MAX_UNAUTHENTICATED_PER_ADDRESS = 8;
    // Connections waiting for their user to type the code, in all and per address.
    static constexpr std::size_t MAX_WAITING_FOR_CODE = 8;
    // Connections the system queues before the accept thread takes them.
    static constexpr int LISTEN_BACKLOG = 128;
    // Accepted connections held by the accept thread while the live set has no room for
    // them; those whose first line has arrived go in first.
    static constexpr std::size_t MAX_ARRIVALS = 64;
    // Bounds of a control-channel line's JSON: its messages are flat.
    static constexpr json::ParseLimits CONTROL_JSON_LIMITS{32, 256};
    // TCP keep-alive on control connections: a phone that vanished without closing (out of
    // Wi-Fi, asleep) is found gone within KEEP_ALIVE_IDLE + KEEP_ALIVE_PROBES *
    // KEEP_ALIVE_INTERVAL seconds, and whatever it held is released.
    static constexpr int KEEP_ALIVE_IDLE_SECONDS = 10;
    static constexpr int KEEP_ALIVE_INTERVAL_SECONDS = 5;
    static constexpr int KEEP_ALIVE_PROBES = 3;

    // Loads or creates the state and draws the pairing code; opens no socket.
    explicit Server(ServerConfig config = {});
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Binds both ports, logs the start-up lines and starts both listeners.
    // Throws std::logic_error when no input backend is selected, FatalBindError on a bind failure.
    // After stop() it starts again (the pairings, the code and the identity stay), once every
    // thread of the previous run has ended; std::runtime_error when one has not within a few
    // seconds (the ports are then left alone).
    void start();
    // Wakes and waits for both listeners (each at most `timeout` seconds). Idempotent.
    void stop(double timeout = 2.0);
    // After stop(): waits until every connection thread has ended, each having let go of the
    // keys and buttons its phone held (they see the stop at once).
    void wait_for_connections();

    long long udp_port() const { return udp_port_; }
    long long tcp_port() const { return tcp_port_; }
    const std::string& host() const { return host_; }
    const std::string& hostname() const { return hostname_; }
    state::ServerState& state() { return state_; }
    Stats& counters() { return counters_; }
    std::string pairing_code() const;
    void set_on_pair_request(PairRequestHook hook);
    // Set before start(), like the pair-request hook.
    void set_on_paired(PairedHook hook);

    bool is_allowed_source(std::uint32_t ipv4) const;
    bool is_allowed_source(std::string_view ip) const;

    // Pairing and authentication.
    PairOutcome do_pair(const json::Object& cmd, const std::string& address);
    AuthOutcome do_auth(const json::Object& cmd, const std::string& address);
    std::optional<double> pair_retry_after(const std::string& address);  // inf: locked out
    // Rotates the code and lifts every lockout.
    std::string rotate_pairing_code();
    std::size_t unpair_all();
    // The user is being shown the pair request of `address` (the pairing dialog opened for
    // it): that address gets a pairing window. The pair-request hook calls it.
    void open_pairing_window(const std::string& address);

    // The UDP session table.
    void register_udp_session(std::uint32_t ipv4, const std::string& sid, const std::string& token);
    void unregister_udp_session(std::uint32_t ipv4, const std::optional<std::string>& sid);

    bool input_ready();
    json::Object handshake_extras();

    // One received datagram, whatever its source: refused when the source is not allowed,
    // otherwise discovery, pointer, scroll or malformed. The datagram thread calls it for
    // every non-empty datagram.
    void handle_datagram(std::string_view bytes, const platform::Endpoint& from);

    // One pointer ("M:") or scroll ("S:") datagram, already decoded and trimmed.
    void handle_stream_datagram(std::string_view text, const platform::Endpoint& from);

    // One line of a control connection from `peer`, without its line feed, handled as the
    // connection's thread handles it: on a connection authenticated with `token` (absent:
    // not authenticated) that owns no UDP session yet. Returns the reply, or nothing for a
    // blank line. A UDP session opened by the line and any input it left held end with the
    // call, as they would with the connection. For tests and fuzzing; needs start().
    std::optional<json::Object> handle_control_line(std::string_view line,
                                                    const platform::Endpoint& peer,
                                                    std::optional<std::string> token = {});

    // A client of a listener other than the control channel (the browser page's WebSocket
    // sockets), kept by that listener for each of its sockets and handed to the calls below.
    struct Client {
        platform::Endpoint peer;
        std::optional<std::string> token;  // set by a successful pair or auth
        bool waiting_for_code = false;     // asked to pair and has not paired yet
        commands::HeldInputs held;
        double move_rem_x = 0, move_rem_y = 0;
        double scroll_rem_x = 0, scroll_rem_y = 0;
    };
    // One JSON request of `client`, handled as a control connection handles its line (the
    // same pairing gate, pair-request hook, state and command set), except that commands carry
    // no token (the client's own is used), replies carry no UDP session id (the client has
    // none) and an authenticated client may "rename" its device. Needs start().
    json::Object handle_client_request(Client& client, std::string_view text);
    // One pointer ("M:<dx>:<dy>") or scroll ("S:<dx>:<dy>") message of `client`, with the
    // datagrams' number fields, acceleration and carry. False when it was dropped: malformed,
    // or from a client that has not authenticated.
    bool handle_client_stream(Client& client, std::string_view text);
    // Lets go of everything the client holds; the listener calls it when the socket ends.
    void end_client(Client& client);

    // The listening addresses a phone can reach, for the start-up lines and the tray.
    static std::vector<std::string> local_ipv4_addresses();

  private:
    struct Connection;
    struct UdpSession {
        std::uint32_t ipv4;
        std::string sid;
        std::string token;
        double move_rem_x = 0, move_rem_y = 0;
        double scroll_rem_x = 0, scroll_rem_y = 0;
    };

    [[noreturn]] void fatal_bind_error(const char* proto, long long port,
                                       const platform::NetError& err);
    void log_startup_lines();
    void udp_loop();
    void accept_loop();
    void send_discovery_reply(const platform::Endpoint& to);
    // The accept thread's part: takes every connection waiting, then admits what fits.
    void take_arrivals();
    // Returns when to look at the arrivals again (0: none left).
    double admit_arrivals();
    // What waits to be read: nothing (or part of a line), a whole line, or the end.
    enum class Input { nothing, line, ended };
    static Input waiting_input(Connection& connection);
    void drop_ended_arrivals();
    // The arrival to drop when too many wait: the one from the address that opened the most
    // connections lately; one whose first line authenticates with a known token only when
    // every arrival's does.
    std::vector<std::shared_ptr<Connection>>::iterator arrival_to_drop(double now);
    // Whether the arrival's first line has come and is `auth` with a known token (looked at
    // once, when the line is there).
    bool opens_with_known_token(Connection& connection);
    void start_connection_thread(std::shared_ptr<Connection> connection);
    void handle_tcp_client(Connection& connection);
    void serve_lines(Connection& connection);
    json::Object handle_line(Connection& connection, std::string_view line);
    json::Object dispatch(Connection& connection, json::Object request);
    // The "rename" request of the device with `token`.
    json::Object rename_device(const json::Object& request, const std::string& token);
    // Applies a decoded stream delta: acceleration (pointer) or sensitivity (scroll), the
    // carry through the remainders; gives the whole steps to inject.
    static void move_with_carry(bool pointer, std::pair<double, double> delta, double& rem_x,
                                double& rem_y, int& dx, int& dy);
    // Injects whole steps of the stream; a backend failure is counted and logged.
    void inject_stream(bool pointer, int dx, int dy, const platform::Endpoint& from);
    void replace_udp_session(Connection& connection, const std::string& token,
                             const std::string& sid);
    void end_connection(Connection& connection);
    enum class Admission { entered, wait, refused };
    // Adds the connection to the live set, making room by closing an unauthenticated one when
    // the set is full or the address holds its share. `wait` when the set is full and only
    // connections still in their first-line grace could make room (`retry_at` says when one
    // can); `refused` when only authenticated or code-waiting connections are left, or ones
    // of addresses that opened fewer connections lately than this one's.
    Admission enter_live_set(Connection& connection, double& retry_at);
    // Under live_tcp_lock_: the connection to close so that one from `ipv4` fits, if any, and
    // the earliest end of a grace period that could make one available. `trusted`: the
    // newcomer authenticates with a known token, and any unauthenticated one may make room.
    Connection* eviction_candidate(std::uint32_t ipv4, bool trusted, double now,
                                   double& grace_ends);
    bool evictable(Connection& live, double now) const;
    // Under live_tcp_lock_: removes `leaving` from the set and ends its stream.
    static void close_to_make_room(std::vector<Connection*>& live, Connection* leaving);
    // After a pair request: the connection waits for its user's code, protected from being
    // closed to make room, unless the waiting places are taken by connections that have not
    // waited `code_wait_seconds` yet.
    void enter_code_wait(Connection& connection);
    void note_first_line(Connection& connection);
    // Waits until an unauthenticated connection may have its next line answered; false when
    // the server stops meanwhile.
    bool wait_for_line_turn(Connection& connection);
    // Removes the connection from the live set; true when the set is empty afterwards.
    // Every connection leaves the set before its socket is closed.
    bool leave_live_set(Connection& connection);
    void deactivate_overlay();
    // Under live_tcp_lock_: tells the backend when the live set became non-empty or empty.
    void tell_phone_presence(bool was_empty);
    UdpSession* find_session(std::uint32_t ipv4, std::string_view sid);  // under udp_lock_
    std::optional<PairOutcome> refusal_of(const PairingGate::Admission& admission,
                                          const std::string& address);
    // Runs the paired hook; its failure becomes a log line and never touches the pairing.
    void tell_paired(const std::string& device, const std::string& address);

    long long udp_port_;
    long long tcp_port_;
    std::string host_;
    std::string hostname_;
    PairRequestHook on_pair_request_;
    PairedHook on_paired_;
    state::ServerState state_;
    std::string pairing_code_;
    bool allow_any_source_ip_;
    double untrusted_deadline_seconds_;
    double first_line_grace_seconds_;
    double code_wait_seconds_;
    int udp_receive_buffer_;
    std::shared_ptr<input::Backend> input_;
    std::shared_ptr<overlay::Overlay> overlay_;
    AccessibilityProbe accessibility_probe_;
    Stats& counters_;
    std::unique_ptr<commands::CommandSet> commands_;

    std::mutex udp_lock_;
    std::vector<UdpSession> udp_sessions_;

    mutable std::mutex code_lock_;  // of pairing_code_
    PairingGate pairing_gate_;

    // Lines that anyone on the network can cause, each kind under its own limit.
    struct LogLimits {
        log::LineLimit connected, disconnected, refused, evicted, silent, dropped, too_long;
        log::LineLimit pair_refused, bad_code, unknown_token, discovery, ignored_datagram;
        log::LineLimit pairing_window;
        log::LineLimit unauthorized_datagram, input_error, receive_error;
    };
    LogLimits log_limits_;

    std::mutex live_tcp_lock_;
    std::vector<Connection*> live_tcp_;
    std::condition_variable live_tcp_changed_;
    std::size_t running_handlers_ = 0;    // under live_tcp_lock_
    std::size_t connection_threads_ = 0;  // under live_tcp_lock_: started and not yet ended

    std::mutex input_ready_lock_;
    std::optional<bool> input_ready_cache_;
    double input_ready_at_ = 0;

    std::atomic<bool> stopping_{false};
    std::unique_ptr<platform::Waker> waker_;
    platform::Socket udp_sock_;
    platform::Socket tcp_sock_;
    std::string discovery_reply_;
    DiscoveryLimit discovery_limit_;  // used by the datagram thread only
    AddressActivity activity_;
    std::vector<std::shared_ptr<Connection>> arrivals_;  // accept thread only
    struct Listener;
    std::unique_ptr<Listener> udp_thread_;
    std::unique_ptr<Listener> tcp_thread_;
    bool listeners_ended_ = true;  // whether the last stop() saw both listeners end
    // The connections' threads: last, so that they have ended before anything they use goes.
    ReusedThreads connection_runners_{std::chrono::seconds(20)};
};

// A fresh six-digit code, drawn uniformly below 10^6 with leading zeros kept.
std::string generate_pairing_code();

// The platform's name in handshakes: "macos", "windows" or "linux".
std::string os_name();

}  // namespace tandrel::server
