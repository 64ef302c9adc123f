// One control connection, from accept to close: newline-delimited JSON requests, the four
// connection-level messages, the token gate and the clean-up when the connection ends.
#include <algorithm>
#include <atomic>
#include <cmath>

#include "foundation/ascii.hpp"
#include "foundation/logging.hpp"
#include "foundation/secure.hpp"
#include "foundation/text_form.hpp"
#include "foundation/utf8.hpp"
#include "platform/system.hpp"
#include "protocol/reply.hpp"
#include "server/server.hpp"

namespace tandrel::server {
namespace {

const log::Logger& logger() {
    return log::server_log();
}

constexpr const char* SOURCE_NOT_ALLOWED = "{\"ok\": false, \"error\": \"source not allowed\"}\n";
constexpr const char* LINE_TOO_LONG = "{\"ok\": false, \"error\": \"line too long\"}\n";
constexpr std::size_t PREVIEW_CHARS = 40;
// A phone that stops reading for this long is treated as gone, as with its reads.
constexpr int SEND_TIMEOUT_MS = 1000;

void send_ignoring_failure(platform::Socket& socket, const char* text) {
    try {
        socket.send_all(text, std::char_traits<char>::length(text), SEND_TIMEOUT_MS);
    } catch (const platform::NetError&) {
        // The connection is closed next anyway.
    }
}

// The device name of a pair request: the text form of `device_name`, "unknown" when absent,
// cut to 64 characters.
std::string device_name_of(const json::Object& request) {
    const json::Value* name = request.find("device_name");
    return utf8::cut(name != nullptr ? text::text_form(*name) : "unknown", 64);
}

// The authenticated command as the debug line shows it: long strings cut to 40 characters.
std::string command_preview(const json::Object& command) {
    json::Object preview;
    for (const auto& [name, value] : command) {
        if (value.is_string() && utf8::length(value.as_string()) > PREVIEW_CHARS) {
            preview.set(name, utf8::cut(value.as_string(), PREVIEW_CHARS) + "\u2026");
        } else {
            preview.set(name, value);
        }
    }
    return text::text_form(preview);
}

}  // namespace

struct Server::Connection {
    platform::Socket socket;
    platform::Endpoint peer;
    std::string address;  // dotted text
    std::optional<std::string> auth_token;
    std::optional<std::string> udp_sid;
    commands::HeldInputs held;

    // Read by the accept thread when it has to make room; written by the connection's thread.
    double accepted_at = platform::monotonic_seconds();
    std::atomic<double> last_activity{accepted_at};
    std::atomic<bool> authenticated{false};
    std::atomic<bool> trusted{false};  // authenticated, or a request answered "ok"

    std::string peer_text() const { return peer_pair(address, peer.port); }
};

void Server::start_connection_thread(platform::Socket socket, const platform::Endpoint& peer) {
    auto connection = std::make_unique<Connection>();
    connection->socket = std::move(socket);
    connection->peer = peer;
    connection->address = peer.address();

    if (!enter_live_set(*connection)) {
        logger().limited(log_limits_.refused, log::Level::warning, "TCP: refusing ",
                         connection->peer_text(), " \u2014 ", MAX_TCP_CLIENTS,
                         " clients already connected");
        connection->socket.close();
        return;
    }
    ++counters_.tcp_clients_total;
    ++counters_.tcp_clients_active;

    std::thread([this, owned = std::move(connection)]() mutable {
        platform::set_current_thread_name("tcp-client-" + owned->address + ":" +
                                          std::to_string(owned->peer.port));
        handle_tcp_client(*owned);
        owned.reset();
        std::lock_guard lock(live_tcp_lock_);
        --running_handlers_;
        live_tcp_changed_.notify_all();
    }).detach();
}

bool Server::enter_live_set(Connection& connection) {
    std::string made_room;  // the peer of the connection closed to make room
    bool entered = false;
    {
        std::lock_guard lock(live_tcp_lock_);
        if (Connection* leaving = eviction_candidate(connection.peer.ipv4)) {
            std::erase(live_tcp_, leaving);
            // Its thread sees the end of the stream; the socket stays open until that thread
            // has left the live set, which it no longer is in.
            leaving->socket.shutdown_both();
            made_room = leaving->peer_text();
        }
        if (live_tcp_.size() < MAX_TCP_CLIENTS) {
            live_tcp_.push_back(&connection);
            ++running_handlers_;
            entered = true;
        }
    }
    if (!made_room.empty()) {
        logger().limited(log_limits_.evicted, log::Level::warning,
                         "TCP: closing idle unauthenticated ", made_room, " to make room for ",
                         connection.peer_text());
    }
    return entered;
}

Server::Connection* Server::eviction_candidate(std::uint32_t ipv4) {
    // Least recently active first, and a connection that never had a request answered "ok"
    // before one that did (a phone waiting for its user to type the code).
    const auto better = [](const Connection* a, const Connection* b) {
        const bool a_trusted = a->trusted, b_trusted = b->trusted;
        if (a_trusted != b_trusted) return !a_trusted;
        return a->last_activity.load() < b->last_activity.load();
    };
    Connection* same_address = nullptr;
    Connection* any = nullptr;
    std::size_t from_address = 0;
    for (Connection* live : live_tcp_) {
        if (live->authenticated) continue;
        if (live->peer.ipv4 == ipv4) {
            ++from_address;
            if (same_address == nullptr || better(live, same_address)) same_address = live;
        }
        if (any == nullptr || better(live, any)) any = live;
    }
    if (from_address >= MAX_UNAUTHENTICATED_PER_ADDRESS) return same_address;
    if (live_tcp_.size() >= MAX_TCP_CLIENTS) return any;
    return nullptr;
}

void Server::handle_tcp_client(Connection& connection) {
    logger().limited(log_limits_.connected, log::Level::info,
                     "TCP client connected: ", connection.address, ":", connection.peer.port);
    if (!is_allowed_source(connection.peer.ipv4)) {
        logger().limited(log_limits_.refused, log::Level::warning,
                         "TCP rejecting non-private source ", connection.address);
        send_ignoring_failure(connection.socket, SOURCE_NOT_ALLOWED);
        const bool now_empty = leave_live_set(connection);
        connection.socket.close();
        if (now_empty) deactivate_overlay();
        counters_.connection_ended();
        return;
    }
    try {
        serve_lines(connection);
    } catch (const std::exception& e) {
        counters_.set_last_error(std::string("tcp client: ") + e.what());
        logger().limited(log_limits_.dropped, log::Level::warning, "TCP socket error from ",
                         connection.peer_text(), ": ", e.what());
    }
    end_connection(connection);
}

void Server::serve_lines(Connection& connection) {
    char chunk[SOCKET_BUFFER];
    std::string buffer;
    std::size_t scanned = 0;  // bytes of `buffer` known to hold no line feed
    while (!stopping_) {
        int wait_ms = -1;
        if (!connection.trusted) {
            const double left = connection.accepted_at + untrusted_deadline_seconds_ -
                                platform::monotonic_seconds();
            if (left <= 0) {
                logger().limited(log_limits_.silent, log::Level::warning, "TCP client ",
                                 connection.peer_text(), " sent no valid request within ",
                                 text::fixed1(untrusted_deadline_seconds_), " s; closing");
                return;
            }
            wait_ms = static_cast<int>(std::ceil(left * 1000));
        }
        std::optional<std::size_t> received;
        try {
            received = connection.socket.receive(chunk, sizeof chunk);
        } catch (const platform::NetError& e) {
            if (e.kind() != platform::NetErrorKind::connection_reset) throw;
            logger().limited(log_limits_.dropped, log::Level::info, "TCP client ",
                             connection.peer_text(), " dropped: ", e.what());
            return;
        }
        if (!received) {
            if (platform::wait_readable(connection.socket, waker_.get(), wait_ms) ==
                platform::Readiness::woken) {
                return;
            }
            continue;
        }
        if (*received == 0) return;
        buffer.append(chunk, *received);

        if (buffer.size() > MAX_TCP_LINE_BYTES && buffer.find('\n', scanned) == std::string::npos) {
            logger().limited(log_limits_.too_long, log::Level::warning, "TCP line from ",
                             connection.peer_text(), " exceeded ", MAX_TCP_LINE_BYTES,
                             " bytes; dropping");
            send_ignoring_failure(connection.socket, LINE_TOO_LONG);
            return;
        }

        std::size_t line_start = 0;
        for (std::size_t end;
             (end = buffer.find('\n', std::max(line_start, scanned))) != std::string::npos;
             line_start = end + 1) {
            const std::string_view line =
                ascii::strip(std::string_view(buffer).substr(line_start, end - line_start));
            if (line.empty()) continue;
            const json::Object answer = handle_line(connection, line);
            connection.last_activity = platform::monotonic_seconds();
            if (const json::Value* ok = answer.find("ok");
                ok != nullptr && ok->is_bool() && ok->as_bool()) {
                connection.trusted = true;
            }
            const std::string reply = json::to_wire(answer) + "\n";
            try {
                connection.socket.send_all(reply.data(), reply.size(), SEND_TIMEOUT_MS);
            } catch (const platform::NetError& e) {
                logger().limited(log_limits_.dropped, log::Level::warning, "TCP send failed to ",
                                 connection.peer_text(), ": ", e.what());
                return;
            }
        }
        buffer.erase(0, line_start);
        scanned = buffer.size();
    }
}

json::Object Server::handle_line(Connection& connection, std::string_view line) {
    try {
        if (auto fault = utf8::validation_error(line)) throw std::runtime_error(*fault);
        json::Value request;
        try {
            request = json::parse(line);
        } catch (const json::ParseError& e) {
            ++counters_.tcp_malformed;
            return protocol::error_reply(std::string("invalid JSON: ") + e.what());
        }
        if (!request.is_object()) throw std::runtime_error("JSON payload must be an object");
        return dispatch(connection, std::move(request.as_object()));
    } catch (const std::exception& e) {
        ++counters_.tcp_malformed;
        return protocol::error_reply(e.what());
    }
}

std::optional<json::Object> Server::handle_control_line(std::string_view line,
                                                        const platform::Endpoint& peer,
                                                        std::optional<std::string> token) {
    const std::string_view stripped = ascii::strip(line);
    if (stripped.empty()) return std::nullopt;
    Connection connection;
    connection.peer = peer;
    connection.address = peer.address();
    connection.auth_token = std::move(token);
    json::Object reply = handle_line(connection, stripped);
    unregister_udp_session(connection.peer.ipv4, connection.udp_sid);
    commands_->release_held(connection.held);
    return reply;
}

json::Object Server::dispatch(Connection& connection, json::Object request) {
    const json::Value* type = request.find("type");
    const std::string* name = type != nullptr && type->is_string() ? &type->as_string() : nullptr;
    if (name != nullptr && *name == "ping") {
        ++counters_.tcp_commands_processed;
        json::Object reply = protocol::ok_reply();
        reply.set("pong", true);
        protocol::append_members(reply, handshake_extras());
        return reply;
    }
    if (name != nullptr && *name == "pair_request") {
        ++counters_.tcp_commands_processed;
        json::Object reply = protocol::ok_reply();
        reply.set("pairing_required", true);
        if (on_pair_request_) {
            try {
                on_pair_request_(device_name_of(request), connection.address);
            } catch (const std::exception& e) {
                logger().warning("on_pair_request hook failed: ", e.what());
            }
        }
        return reply;
    }
    if (name != nullptr && *name == "pair") {
        PairOutcome outcome = do_pair(request, connection.address);
        if (outcome.token && outcome.session_id) {
            replace_udp_session(connection, *outcome.token, *outcome.session_id);
        }
        return std::move(outcome.reply);
    }
    if (name != nullptr && *name == "auth") {
        AuthOutcome outcome = do_auth(request, connection.address);
        if (outcome.session_id) {
            const json::Value* token = request.find("token");
            replace_udp_session(connection, token != nullptr ? text::text_form(*token) : "",
                                *outcome.session_id);
        }
        return std::move(outcome.reply);
    }

    const json::Value* token = request.find("token");
    if (!connection.auth_token || token == nullptr || !token->is_string() ||
        !secure::constant_time_equals(token->as_string(), *connection.auth_token)) {
        ++counters_.tcp_unauthorized;
        return protocol::error_reply("auth required");
    }
    request.erase("token");
    if (logger().debug_enabled()) logger().debug("authed cmd ", command_preview(request));
    json::Object reply = commands_->handle_command(request, &connection.held);
    ++counters_.tcp_commands_processed;
    return reply;
}

void Server::replace_udp_session(Connection& connection, const std::string& token,
                                 const std::string& sid) {
    unregister_udp_session(connection.peer.ipv4, connection.udp_sid);
    connection.auth_token = token;
    connection.authenticated = true;
    connection.trusted = true;
    connection.udp_sid = sid;
    register_udp_session(connection.peer.ipv4, sid, token);
}

void Server::end_connection(Connection& connection) {
    unregister_udp_session(connection.peer.ipv4, connection.udp_sid);
    commands_->release_held(connection.held);
    const bool now_empty = leave_live_set(connection);
    counters_.connection_ended();
    if (now_empty) deactivate_overlay();
    connection.socket.close();
    logger().limited(log_limits_.disconnected, log::Level::info,
                     "TCP client disconnected: ", connection.address, ":", connection.peer.port);
}

bool Server::leave_live_set(Connection& connection) {
    std::lock_guard lock(live_tcp_lock_);
    std::erase(live_tcp_, &connection);
    return live_tcp_.empty();
}

void Server::deactivate_overlay() {
    if (!overlay_) return;
    try {
        overlay_->deactivate();
    } catch (const std::exception&) {
        // The overlay is best-effort.
    }
}

void Server::register_udp_session(std::uint32_t ipv4, const std::string& sid,
                                  const std::string& token) {
    std::lock_guard lock(udp_lock_);
    if (UdpSession* existing = find_session(ipv4, sid)) {
        *existing = UdpSession{ipv4, sid, token};
    } else {
        udp_sessions_.push_back(UdpSession{ipv4, sid, token});
    }
}

void Server::unregister_udp_session(std::uint32_t ipv4, const std::optional<std::string>& sid) {
    if (!sid) return;
    std::lock_guard lock(udp_lock_);
    std::erase_if(udp_sessions_,
                  [&](const UdpSession& s) { return s.ipv4 == ipv4 && s.sid == *sid; });
}

Server::UdpSession* Server::find_session(std::uint32_t ipv4, std::string_view sid) {
    for (UdpSession& session : udp_sessions_) {
        if (session.ipv4 == ipv4 && session.sid == sid) return &session;
    }
    return nullptr;
}

bool Server::input_ready() {
    if (!accessibility_probe_) return true;
    const double now = platform::monotonic_seconds();
    {
        std::lock_guard lock(input_ready_lock_);
        if (input_ready_cache_ && now - input_ready_at_ < INPUT_READY_TTL_SECONDS) {
            return *input_ready_cache_;
        }
    }
    const bool ready = accessibility_probe_().value_or(true);  // the probe runs without the lock
    std::lock_guard lock(input_ready_lock_);
    input_ready_cache_ = ready;
    input_ready_at_ = now;
    return ready;
}

json::Object Server::handshake_extras() {
    json::Object extras;
    extras.set("input_ready", input_ready());
    extras.set("os", os_name());
    return extras;
}

}  // namespace tandrel::server
